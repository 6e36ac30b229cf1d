// Where the library keeps what outlives a run: the emulated card's image
// and the backups.
#ifndef KORIN_STATE_DIR_H
#define KORIN_STATE_DIR_H

#include <string>

namespace korin {

// KORIN_STATE_DIR, which must be an absolute path, or the system's default
// (files::DefaultStateDirectory); created when missing and refused when
// someone else could change what is in it. False with *why on failure.
bool StateDir(std::string *dir, std::string *why);
// StateDir for a command that only reads, which makes nothing: the same
// directory, refused for the same reasons when it is there; when it is not
// (*exists false), *dir is where it would be.
bool FindStateDir(std::string *dir, bool *exists, std::string *why);

// KORIN_EEPROM_IMAGE, which must be an absolute path, or card-eeprom.bin
// in the state directory.
bool EmulatedImagePath(std::string *path, std::string *why);
// The same path without making the state directory: the image is then
// missing where the directory is.
bool FindEmulatedImagePath(std::string *path, std::string *why);

}  // namespace korin

#endif
