// The card and image files as the commands reach them: each failure said
// on the error stream in the tool's words.
#ifndef KORIN_EEPROM_CARD_ACCESS_H
#define KORIN_EEPROM_CARD_ACCESS_H

#include "tool/eeprom_tool.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korin_tool {

// The back-end a run uses: KORIN_BACKEND's, or the core's default.
std::string ChosenBackend();
bool EmulatedCardChosen();

// Which card the run reached, as program's "Card:" line names it ("the
// emulated card, image PATH", an I2C adapter with its node and PCI device),
// printable; once the card has been opened. A library that cannot say gets
// "the card (emulated back-end)".
std::string CardDescription();
// The card's identity, which its backups are labelled with (backup_card.h);
// empty when the library cannot say.
std::string CardIdentity();

// Brings the card's bus up; the caller releases it with korin::CoreFree.
bool OpenCard(const Io &io);
bool ReadCard(const Io &io, std::vector<uint8_t> *image);
// The whole card, read through a bus brought up and released for it.
bool ReadWholeCard(const Io &io, std::vector<uint8_t> *image);
bool ReadImageOrSay(const Io &io, const std::string &path, std::vector<uint8_t> *image);

}  // namespace korin_tool

#endif
