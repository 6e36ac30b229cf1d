// How the commands put a card image into words: the bytes, the
// configuration they decode to, the catalogue rows they match, and how two
// images differ.
#ifndef KORIN_EEPROM_IMAGE_REPORT_H
#define KORIN_EEPROM_IMAGE_REPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace korin {
class JsonWriter;
}

namespace korin_tool {

constexpr std::size_t kImageSize = 256;

std::string Hex(uint8_t v);          // "0A"
std::string Offset(std::size_t offset);  // "0x41"

// The catalogue rows whose six programmed bytes an image holds. An erased
// part (the six bytes all 0xFF) matches the blank rows, which leave it so.
struct Matches {
    std::vector<std::size_t> rows;
    bool erased = false;
};
Matches MatchCatalogue(const std::vector<uint8_t> &image);
// "matches BG, row 7; GF, row 76", "matches no catalogue row", "erased;
// matches the blank rows E4, row 19; ...".
std::string MatchWords(const Matches &matches);

// The JSON forms, as korin-eeprom(1) documents them: "eeprom" (the six
// bytes by offset, "0x41"...) and "fields" (the decoded fields) of a row or
// an image, "matches" (an array of {"row", "code"}).
void WriteSixBytesJson(korin::JsonWriter &json, const uint8_t bytes[6]);
void WriteFieldsJson(korin::JsonWriter &json, uint8_t byte41, uint8_t byte42, uint8_t byteFD);
void WriteMatchesJson(korin::JsonWriter &json, const Matches &matches);
// An image's document: "source", "image" (256 numbers), "eeprom",
// "fields", "maker_id", "erased", "matches"; the caller opens and closes
// the object.
void WriteImageJson(korin::JsonWriter &json, const std::vector<uint8_t> &image, const std::string &source);

// The six bytes, their fields, the maker identifier and the matches.
void PrintConfiguration(FILE *out, const std::vector<uint8_t> &image);
// source (already printable), then the 256 bytes, then the configuration.
void PrintImage(FILE *out, const std::vector<uint8_t> &image, const std::string &source);

std::vector<std::size_t> Differences(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

// One image and what to call it: a short tag for the table of bytes, the
// whole name (already printable) once above it, unless it is empty (the
// caller named it already).
struct Side {
    std::string tag;
    std::string name;
    std::vector<uint8_t> image;
};
void PrintDifferences(FILE *out, const Side &a, const Side &b, const std::vector<std::size_t> &offsets);

}  // namespace korin_tool

#endif
