// A card image file: the 256 bytes of an EEPROM, as the emulated card keeps
// them and as backups hold them.
#ifndef KORIN_IMAGE_FILE_H
#define KORIN_IMAGE_FILE_H

#include "driver/files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korin {

enum class ImageRead {
    Read,     // *image holds the 256 bytes
    Missing,  // no such file; *why says so
    Refused,  // not a card image, or unreadable; *why says why
};

// Reads path only if it is a regular file of exactly 256 bytes. The open
// never blocks and nothing is read before the size is known, so a
// directory, FIFO, device or huge file is refused at once. *why begins with
// the path or with "cannot read <path>", for the caller to prefix.
// With files::Links::Refuse a link at path is refused, not followed.
ImageRead ReadImageFile(const std::string &path, std::vector<uint8_t> *image, std::string *why,
                        files::Links links = files::Links::Follow);

}  // namespace korin

#endif
