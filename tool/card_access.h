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
// Whether the driver library a run loads keeps no backups (a maker's);
// said on io.err, naming it, when so. False when none loads: the backups,
// if any, are then only files.
bool DriverKeepsNoBackups(const Context &context, const char *command);
// Whether given (latest, or a backup's bare name) names nothing because the
// driver library keeps no backups: said on io.err, naming the library and
// what to give instead, before anything else is looked at, so that no
// backup of another driver's card (the stand-in's folder) can be taken for
// one of this card. verb says what the command would do with the backup.
bool NoBackupToTake(const Context &context, const char *command, const char *verb, const std::string &given);

// Unloads the command's driver library; the front end calls it once the
// command is done.
void ReleaseCard();

bool ReadImageOrSay(const Io &io, const std::string &path, std::vector<uint8_t> *image);

}  // namespace korin_tool

#endif
