// The card's EEPROM as every part of the library sees it: where it answers,
// how large it is, how long it may take to store a byte.
#ifndef KORIN_EEPROM_PART_H
#define KORIN_EEPROM_PART_H

#include "catalogue/card_catalogue.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace korin {

// The 7-bit form the back-ends take of the card EEPROM's bus address.
inline constexpr uint8_t kEepromAddress = kEepromDevice >> 1;
// A 24C02-class part: 256 bytes, one byte address.
inline constexpr std::size_t kEepromSize = 256;
// The longest a part may take to store a byte: 24C02 parts allow 5 ms, some
// parts 20 ms. Acknowledge polling gives up after it (past it the bus or the
// part is stuck, and the caller must hear about it rather than wait for
// ever); a bus on which polling cannot see a write cycle end waits it out.
inline constexpr std::chrono::milliseconds kWriteCycleLimit{25};

}  // namespace korin

#endif
