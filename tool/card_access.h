// The card and image files as the commands reach them: each failure said
// on the error stream in the tool's words. The card is reached only through
// the driver library (driver_card.h), one per command: loaded when the
// command first opens the card, unloaded when the command is done.
#ifndef KORIN_EEPROM_CARD_ACCESS_H
#define KORIN_EEPROM_CARD_ACCESS_H

#include "tool/command.h"
#include "tool/driver_card.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korin_tool {

// The command's driver library; loaded by OpenCard.
DriverCard &Card();

// Which card the run reached, as program's "Card:" line names it ("the
// emulated card, image PATH", an I2C adapter with its node and PCI device),
// printable; once the card has been opened. A library that cannot say gets
// "the card (emulated back-end)", or with a maker's "the card (through
// FILE)".
std::string CardDescription();
// The card's identity, which its backups are labelled with (backup_card.h);
// empty when the library cannot say.
std::string CardIdentity();

// Loads the driver library, when the command has not yet, and brings the
// card's bus up; CloseCard releases the bus. command names the command in
// a refusal, needs what it needs of the driver (kNeedsRead...).
bool OpenCard(const Context &context, const char *command, unsigned needs);
void CloseCard();
bool ReadCard(const Io &io, std::vector<uint8_t> *image);
// The whole card, read through a bus brought up and released for it.
bool ReadWholeCard(const Context &context, const char *command, std::vector<uint8_t> *image);
// Where the command's driver library keeps its backups, as the library
// says (KORIN_DESCRIBE_BACKUP_DIR), loaded when the command has not yet:
// never a directory of the tool's own choosing, which would be the
// stand-in's whatever card the library reaches. The directory is judged as
// the state directory is: one someone else could change is refused; *exists
// is false for one not made yet. NoneKept: the library keeps none (a
// maker's). Failed: no library loads, or the directory is refused; said on
// io.err unless quiet.
enum class BackupPlace { Kept, NoneKept, Failed };
BackupPlace DriverBackupDir(const Context &context, const char *command, bool quiet, std::string *dir,
                            bool *exists);
// DriverBackupDir for given (latest, or a backup's bare name): false when
// there is no directory to look in, said on io.err; a library that keeps
// no backups is named, with what to give instead, before anything else is
// looked at. verb says what the command would do with the backup.
bool BackupDirFor(const Context &context, const char *command, const char *verb, const std::string &given,
                  std::string *dir, bool *exists);

// Unloads the command's driver library; the front end calls it once the
// command is done.
void ReleaseCard();

bool ReadImageOrSay(const Io &io, const std::string &path, std::vector<uint8_t> *image);

}  // namespace korin_tool

#endif
