#include "tool/image_report.h"

#include "catalogue/card_catalogue.h"
#include "driver/json.h"

namespace korin_tool {

std::string Hex(uint8_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

std::string Offset(std::size_t offset) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02zX", offset);
    return buf;
}

Matches MatchCatalogue(const std::vector<uint8_t> &image) {
    Matches m;
    if (image.size() != kImageSize) return m;
    bool allErased = true;
    for (const EEPROM_BYTE &b : ProgrammedBytes(g_cardTable[0])) allErased = allErased && image[b.offset] == 0xFF;
    for (std::size_t i = 0; i < kCardCount; ++i) {
        const CARD_ENTRY &row = g_cardTable[i];
        bool holds = true;
        for (const EEPROM_BYTE &b : ProgrammedBytes(row)) holds = holds && image[b.offset] == b.value;
        if (holds || (allErased && IsBlankRow(row))) m.rows.push_back(i);
    }
    m.erased = allErased;
    return m;
}

std::string MatchWords(const Matches &matches) {
    if (matches.rows.empty()) return "matches no catalogue row";
    std::string rows;
    for (std::size_t i : matches.rows)
        rows += (rows.empty() ? "" : "; ") + std::string(g_cardTable[i].code) + ", row " + std::to_string(i);
    if (matches.erased) return "erased; matches the blank rows " + rows;
    if (IsBlankRow(g_cardTable[matches.rows[0]])) return "matches the blank rows " + rows;
    return "matches " + rows;
}

namespace {
// The offsets of the six programmed bytes, as ProgrammedBytes orders them.
constexpr uint8_t kSixOffsets[6] = {0x41, 0x42, 0xFC, 0xFD, 0xFE, 0xFF};
}  // namespace

void WriteSixBytesJson(korin::JsonWriter &json, const uint8_t bytes[6]) {
    json.BeginObject();
    for (int i = 0; i < 6; ++i) json.Key("0x" + Hex(kSixOffsets[i])).Number(bytes[i]);
    json.EndObject();
}

void WriteFieldsJson(korin::JsonWriter &json, uint8_t byte41, uint8_t byte42, uint8_t byteFD) {
    const CARD_FIELDS f = DecodeCardFields(CARD_ENTRY{"??", byte41, byte42, byteFD});
    json.BeginObject()
        .Key("PRODUCTLINE").Number(f.ProductLine)
        .Key("SoundPath").Number(f.SoundPath)
        .Key("TunerModule").Number(f.TunerModule)
        .Key("TunerStyle").Number(f.TunerStyle)
        .Key("TunerBrand").Number(f.TunerBrand)
        .Key("TunerSystem").Number(f.TunerSystem)
        .Key("SoundType").Number(f.SoundType)
        .Key("Remote").Number(f.Remote)
        .EndObject();
}

void WriteMatchesJson(korin::JsonWriter &json, const Matches &matches) {
    json.BeginArray();
    for (std::size_t row : matches.rows)
        json.BeginObject().Key("row").Number((std::int64_t)row).Key("code").String(g_cardTable[row].code).EndObject();
    json.EndArray();
}

void WriteImageJson(korin::JsonWriter &json, const std::vector<uint8_t> &image, const std::string &source) {
    json.Key("source").String(source);
    json.Key("image").BeginArray();
    for (uint8_t b : image) json.Number(b);
    json.EndArray();
    uint8_t six[6];
    for (int i = 0; i < 6; ++i) six[i] = image[kSixOffsets[i]];
    json.Key("eeprom");
    WriteSixBytesJson(json, six);
    json.Key("fields");
    WriteFieldsJson(json, image[0x41], image[0x42], image[0xFD]);
    json.Key("maker_id").Bool(image[0xFE] == (kMakerId >> 8) && image[0xFF] == (kMakerId & 0xFF));
    const Matches matches = MatchCatalogue(image);
    json.Key("erased").Bool(matches.erased);
    json.Key("matches");
    WriteMatchesJson(json, matches);
}

void PrintConfiguration(FILE *out, const std::vector<uint8_t> &image) {
    CARD_ENTRY entry = {"??", image[0x41], image[0x42], image[0xFD]};
    CARD_FIELDS f = DecodeCardFields(entry);
    std::fprintf(out, "  0x41=%02X 0x42=%02X 0xFC=%02X 0xFD=%02X 0xFE=%02X 0xFF=%02X\n", image[0x41],
                 image[0x42], image[0xFC], image[0xFD], image[0xFE], image[0xFF]);
    std::fprintf(out,
                 "  ProductLine %u, SoundPath %u, TunerModule %u, TunerStyle %u, TunerBrand %u,\n"
                 "  TunerSystem %u, SoundType %u, Remote %u\n",
                 f.ProductLine, f.SoundPath, f.TunerModule, f.TunerStyle, f.TunerBrand, f.TunerSystem,
                 f.SoundType, f.Remote);
    bool maker = image[0xFE] == (kMakerId >> 8) && image[0xFF] == (kMakerId & 0xFF);
    std::fprintf(out, "  Maker identifier %02X %02X: %s\n", image[0xFE], image[0xFF],
                 maker ? "present" : "absent (not programmed, or not this maker's card)");
    std::fprintf(out, "  Catalogue: %s\n", MatchWords(MatchCatalogue(image)).c_str());
}

void PrintImage(FILE *out, const std::vector<uint8_t> &image, const std::string &source) {
    std::fprintf(out, "%s\n\n", source.c_str());
    for (std::size_t row = 0; row < image.size(); row += 16) {
        std::fprintf(out, "%02zX:", row);
        for (std::size_t i = row; i < row + 16 && i < image.size(); ++i) std::fprintf(out, " %02X", image[i]);
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "\nConfiguration\n");
    PrintConfiguration(out, image);
}

std::vector<std::size_t> Differences(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < kImageSize; ++i)
        if (a[i] != b[i]) offsets.push_back(i);
    return offsets;
}

void PrintDifferences(FILE *out, const Side &a, const Side &b, const std::vector<std::size_t> &offsets) {
    for (const Side *s : {&a, &b})
        if (!s->name.empty()) std::fprintf(out, "%s: %s\n", s->tag.c_str(), s->name.c_str());
    std::fprintf(out, "%zu byte%s differ%s:\n", offsets.size(), offsets.size() == 1 ? "" : "s",
                 offsets.size() == 1 ? "s" : "");
    for (std::size_t offset : offsets)
        std::fprintf(out, "  %s: %s %s, %s %s\n", Offset(offset).c_str(), a.tag.c_str(), Hex(a.image[offset]).c_str(),
                     b.tag.c_str(), Hex(b.image[offset]).c_str());
    for (const Side *s : {&a, &b}) {
        std::fprintf(out, "%s:\n", s->tag.c_str());
        PrintConfiguration(out, s->image);
    }
}

}  // namespace korin_tool
