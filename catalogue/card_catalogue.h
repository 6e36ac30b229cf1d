// What the program knows: for each identification code printed on the back of
// a card, the bytes that belong in the card's EEPROM, and how the two
// configuration bytes split into named fields.
#ifndef DALCREST_CARD_CATALOGUE_H
#define DALCREST_CARD_CATALOGUE_H

#include <array>
#include <cstddef>
#include <cstdint>

struct CARD_ENTRY {
    char code[3];    // two characters and a NUL; the text shown in the list
    uint8_t byte41;  // configuration byte A, EEPROM offset 0x41
    uint8_t byte42;  // configuration byte B, EEPROM offset 0x42
    uint8_t byteFD;  // product line, EEPROM offset 0xFD
};

struct CARD_FIELDS {
    unsigned ProductLine;  // byteFD
    unsigned SoundPath;    // byte41 bit 7
    unsigned TunerModule;  // byte41 bits 6-5
    unsigned TunerStyle;   // byte41 bits 4-3
    unsigned TunerBrand;   // byte41 bits 2-0
    unsigned TunerSystem;  // byte42 bits 7-4
    unsigned SoundType;    // byte42 bits 3-1
    unsigned Remote;       // byte42 bit 0
};

// Rows are addressed by index, never by code: codes repeat.
inline constexpr size_t kCardCount = 172;
extern const CARD_ENTRY g_cardTable[kCardCount];

// The dialog keeps the selected row in 8 bits, with 255 meaning "none".
static_assert(kCardCount < 255, "row indices must fit below the no-selection value");

CARD_FIELDS DecodeCardFields(const CARD_ENTRY &row);

// The card EEPROM's bus address, in 8-bit form.
inline constexpr uint8_t kEepromDevice = 0xA0;
// The card maker's identifier, stored high byte first at 0xFE and 0xFF.
inline constexpr uint16_t kMakerId = 0x3A5C;

// One byte a programming run writes into the card's EEPROM.
struct EEPROM_BYTE {
    uint8_t offset;
    uint8_t value;
};
inline constexpr size_t kProgrammedByteCount = 6;
// The bytes a programming run writes for a row, in the order they are
// written: the configuration bytes, the product identifier, then the
// maker's identifier.
std::array<EEPROM_BYTE, kProgrammedByteCount> ProgrammedBytes(const CARD_ENTRY &row);

// A row whose three bytes are all 0xFF: the EEPROM's erased state.
inline bool IsBlankRow(const CARD_ENTRY &row) {
    return row.byte41 == 0xFF && row.byte42 == 0xFF && row.byteFD == 0xFF;
}

#endif
