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

// "card (emulated back-end)", as `read` heads its dump; CardName is "the
// card (...)".
std::string CardSource();
std::string CardName();

// Brings the card's bus up; the caller releases it with korin::CoreFree.
bool OpenCard(const Io &io);
bool ReadCard(const Io &io, std::vector<uint8_t> *image);
// The whole card, read through a bus brought up and released for it.
bool ReadWholeCard(const Io &io, std::vector<uint8_t> *image);
bool ReadImageOrSay(const Io &io, const std::string &path, std::vector<uint8_t> *image);

}  // namespace korin_tool

#endif
