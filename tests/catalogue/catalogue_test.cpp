/*
 * Checks the card table and the decoding of its rows against values written out here. The table
 * tests walk or sample g_cardTable, which they only read, so they can run in any order. They hold
 * a row's position as firmly as its bytes, because a code can stand in two rows and the position
 * is what tells them apart. DecodeCardFields is then checked on a few worked rows and, by putting
 * the fields together again, on every byte value.
 */
#include "catalogue/card_catalogue.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Builds a string so that codes compare by content. It reads up to the terminator, which the first
// test checks.
std::string Code(size_t i) { return g_cardTable[i].code; }

TEST(Catalogue, EveryCodeIsTwoDigitsOrCapitalsWithATerminator) {
    for (size_t i = 0; i < kCardCount; ++i) {
        const CARD_ENTRY &row = g_cardTable[i];
        EXPECT_EQ(row.code[2], '\0') << "row " << i;
        for (int c = 0; c < 2; ++c) {
            // Unsigned, because isdigit and isupper are undefined for negative values other than
            // EOF.
            unsigned char ch = row.code[c];
            EXPECT_TRUE(std::isdigit(ch) || std::isupper(ch)) << "row " << i;
        }
    }
}

// Sorts the rows by IsBlankRow and compares the codes found with the list, so a blank row too many
// fails as well as one too few.
TEST(Catalogue, BlankRowsAreExactlyTheErasedOnesAndOtherRowsHaveAProductLine) {
    const std::set<std::string> blank = {"E4", "EC", "ED", "EF", "EL", "EP", "F2",
                                         "F4", "F5", "FE", "FF", "FM", "FR", "FX"};
    std::set<std::string> seen;
    for (size_t i = 0; i < kCardCount; ++i) {
        const CARD_ENTRY &row = g_cardTable[i];
        if (IsBlankRow(row)) {
            seen.insert(row.code);
        } else {
            EXPECT_GE(row.byteFD, 1) << Code(i);
            EXPECT_LE(row.byteFD, 4) << Code(i);
            // Only blank rows hold 0xFF: a card never gets a half-erased row.
            EXPECT_FALSE(row.byte41 == 0xFF || row.byte42 == 0xFF || row.byteFD == 0xFF) << Code(i);
        }
    }
    EXPECT_EQ(seen, blank);
}

TEST(Catalogue, DuplicateCodesAreExactlyTheKnownPairs) {
    std::map<std::string, std::vector<size_t>> rows;
    // Rows are visited in rising order, so each list of positions is sorted and can be compared
    // directly with the expected pairs.
    for (size_t i = 0; i < kCardCount; ++i) rows[Code(i)].push_back(i);
    std::map<std::string, std::vector<size_t>> duplicates;
    for (auto &[code, where] : rows)
        if (where.size() > 1) duplicates[code] = where;
    const std::map<std::string, std::vector<size_t>> expected = {
        {"EJ", {30, 57}}, {"H7", {91, 100}}, {"K9", {92, 136}}, {"KZ", {93, 149}}};
    // Comparing whole maps also catches a new duplicate or a third row under a known code.
    EXPECT_EQ(duplicates, expected);

    // The two "EJ" rows are different cards; the other pairs repeat their bytes.
    auto bytes = [](size_t i) {
        const CARD_ENTRY &r = g_cardTable[i];
        return std::vector<int>{r.byte41, r.byte42, r.byteFD};
    };
    EXPECT_EQ(bytes(30), (std::vector<int>{0x40, 0x89, 0x02}));
    EXPECT_EQ(bytes(57), (std::vector<int>{0x02, 0x29, 0x02}));
    EXPECT_EQ(bytes(91), bytes(100));
    EXPECT_EQ(bytes(92), bytes(136));
    EXPECT_EQ(bytes(93), bytes(149));
}

TEST(Catalogue, CodesStandAtTheirFixedPositionsNotAlphabetical) {
    EXPECT_EQ(Code(0), "AB");
    EXPECT_EQ(Code(56), "FH");
    EXPECT_EQ(Code(57), "EJ");
    EXPECT_EQ(Code(58), "FK");
    EXPECT_EQ(Code(85), "GZ");
    const std::vector<std::string> middle = {"H3", "H5", "KK", "KL", "HZ", "H7",
                                             "K9", "KZ", "K5", "LL", "JH"};
    // Covers rows 86 to 96. It puts "H7", "K9" and "KZ" at 91, 92 and 93, the first rows of their
    // pairs above.
    for (size_t i = 0; i < middle.size(); ++i) EXPECT_EQ(Code(86 + i), middle[i]) << 86 + i;
    EXPECT_EQ(Code(97), "H2");
    EXPECT_EQ(Code(171), "NN");
}

TEST(Catalogue, SpotRowsHoldTheseBytes) {
    struct Case {
        size_t row;
        const char *code;
        int b41, b42, bFD;
    } cases[] = {
        {0, "AB", 0x0A, 0x03, 0x01},   {7, "BG", 0x0A, 0x97, 0x01},  {19, "E4", 0xFF, 0xFF, 0xFF},
        {86, "H3", 0x40, 0x71, 0x04},  {123, "JE", 0x28, 0x97, 0x04}, {143, "KP", 0x40, 0x30, 0x02},
        {168, "NF", 0x04, 0x91, 0x04}, {171, "NN", 0x40, 0x21, 0x04},
    };
    for (const Case &c : cases) {
        const CARD_ENTRY &r = g_cardTable[c.row];
        EXPECT_EQ(Code(c.row), c.code);
        EXPECT_EQ(r.byte41, c.b41) << c.code;
        EXPECT_EQ(r.byte42, c.b42) << c.code;
        EXPECT_EQ(r.byteFD, c.bFD) << c.code;
    }
}

// For "BG", 0x0A is 0 00 01 010 in bits: SoundPath 0, TunerModule 0, TunerStyle 1, TunerBrand 2.
// 0x97 is 1001 011 1: TunerSystem 9, SoundType 3, Remote 1.
TEST(DecodeCardFields, WorkedExamples) {
    struct Case {
        size_t row;
        CARD_FIELDS f;
    } cases[] = {
        // ProductLine, SoundPath, TunerModule, TunerStyle, TunerBrand, TunerSystem, SoundType, Remote
        {7, {1, 0, 0, 1, 2, 9, 3, 1}},         // "BG"
        {0, {1, 0, 0, 1, 2, 0, 1, 1}},         // "AB"
        {19, {255, 1, 3, 3, 7, 15, 7, 1}},     // blank "E4"
        {4, {2, 0, 1, 0, 1, 1, 0, 1}},         // "AF": 0x21 sets the module's low bit
        {143, {2, 0, 2, 0, 0, 3, 0, 0}},       // "KP": Remote 0
    };
    for (const Case &c : cases) {
        CARD_FIELDS f = DecodeCardFields(g_cardTable[c.row]);
        SCOPED_TRACE(Code(c.row));
        EXPECT_EQ(f.ProductLine, c.f.ProductLine);
        EXPECT_EQ(f.SoundPath, c.f.SoundPath);
        EXPECT_EQ(f.TunerModule, c.f.TunerModule);
        EXPECT_EQ(f.TunerStyle, c.f.TunerStyle);
        EXPECT_EQ(f.TunerBrand, c.f.TunerBrand);
        EXPECT_EQ(f.TunerSystem, c.f.TunerSystem);
        EXPECT_EQ(f.SoundType, c.f.SoundType);
        EXPECT_EQ(f.Remote, c.f.Remote);
    }
}

// The fields use every bit exactly once, so re-assembling them must give the
// bytes back for every possible byte value.
TEST(DecodeCardFields, FieldsRecomposeEveryByteValue) {
    for (int v = 0; v < 256; ++v) {
        // The second byte is the complement of the first. Both run through all 256 values and are
        // never equal, so a field taken from the wrong byte shows.
        CARD_ENTRY row = {"ZZ", (uint8_t)v, (uint8_t)(255 - v), (uint8_t)v};
        CARD_FIELDS f = DecodeCardFields(row);
        // With v = 151 the fields 1, 0, 2 and 7 give 128 + 0 + 16 + 7 = 151; the second byte, 104,
        // comes back as 6 * 16 + 4 * 2 + 0.
        EXPECT_EQ(f.SoundPath * 128 + f.TunerModule * 32 + f.TunerStyle * 8 + f.TunerBrand, (unsigned)v);
        EXPECT_EQ(f.TunerSystem * 16 + f.SoundType * 2 + f.Remote, (unsigned)(255 - v));
        EXPECT_EQ(f.ProductLine, (unsigned)v);
        // The sums alone would accept a field that spills over: TunerBrand 8 with TunerStyle 0
        // adds up to the same as 0 with 1. These limits rule that out.
        EXPECT_LE(f.SoundPath, 1u);
        EXPECT_LE(f.TunerModule, 3u);
        EXPECT_LE(f.TunerStyle, 3u);
        EXPECT_LE(f.TunerBrand, 7u);
        EXPECT_LE(f.TunerSystem, 15u);
        EXPECT_LE(f.SoundType, 7u);
        EXPECT_LE(f.Remote, 1u);
    }
}

}  // namespace
