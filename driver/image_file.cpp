/*
 * Asks files::ReadRegular for at most one EEPROM's worth of bytes and turns its outcome into read,
 * missing or refused, with a message for each failure.
 */
#include "driver/image_file.h"

#include "driver/eeprom_part.h"
#include "driver/files.h"

namespace korin {

ImageRead ReadImageFile(const std::string &path, std::vector<uint8_t> *image, std::string *why, files::Links links) {
    std::uint64_t size = 0;
    std::string failure;
    switch (files::ReadRegular(path, kEepromSize, image, &size, &failure, links)) {
    case files::Outcome::Done:
        if (size == kEepromSize) return ImageRead::Read;
        // A file of 100 bytes is within the limit and arrives here as Done; its bytes are dropped
        // so that no partial image is left with the caller.
        image->clear();
        break;
    case files::Outcome::TooLarge:
        break;
    case files::Outcome::Missing:
        *why = "cannot read " + path + ": there is no such file";
        return ImageRead::Missing;
    case files::Outcome::NotRegular:
        *why = failure == "a directory" ? path + " is a directory, not a card image"
                                        : path + " is not a regular file (" + failure + "), not a card image";
        return ImageRead::Refused;
    // failure already says what went wrong in full, so it goes out unchanged.
    default:
        *why = failure;
        return ImageRead::Refused;
    }
    // Too short or too long, the answer is the same: how large it is.
    *why = path + " holds " + std::to_string(size) + " bytes; a card image holds " + std::to_string(kEepromSize);
    return ImageRead::Refused;
}

}  // namespace korin
