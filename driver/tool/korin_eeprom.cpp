// korin-eeprom: shows what a card's EEPROM holds, from a backup file, from
// the emulated card, or from the card itself, so a user can see the card
// before and after programming.
#include "catalogue/card_catalogue.h"
#include "driver/korin_core.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int Usage(FILE *out) {
    std::fprintf(out,
                 "usage: korin-eeprom show [FILE]   an image file: a backup, or by default the emulated card\n"
                 "       korin-eeprom read          the card, through the back-end KORIN_BACKEND chooses\n"
                 "       korin-eeprom --help\n");
    return out == stdout ? 0 : 2;
}

void Print(const std::vector<uint8_t> &image, const std::string &source) {
    std::printf("%s\n\n", source.c_str());
    for (size_t row = 0; row < image.size(); row += 16) {
        std::printf("%02zX:", row);
        for (size_t i = row; i < row + 16 && i < image.size(); ++i) std::printf(" %02X", image[i]);
        std::printf("\n");
    }
    CARD_ENTRY entry = {"??", image[0x41], image[0x42], image[0xFD]};
    CARD_FIELDS f = DecodeCardFields(entry);
    std::printf("\nConfiguration\n");
    std::printf("  0x41=%02X 0x42=%02X 0xFC=%02X 0xFD=%02X 0xFE=%02X 0xFF=%02X\n", image[0x41], image[0x42],
                image[0xFC], image[0xFD], image[0xFE], image[0xFF]);
    std::printf("  ProductLine %u, SoundPath %u, TunerModule %u, TunerStyle %u, TunerBrand %u,\n"
                "  TunerSystem %u, SoundType %u, Remote %u\n",
                f.ProductLine, f.SoundPath, f.TunerModule, f.TunerStyle, f.TunerBrand, f.TunerSystem,
                f.SoundType, f.Remote);
    bool maker = image[0xFE] == (kMakerId >> 8) && image[0xFF] == (kMakerId & 0xFF);
    std::printf("  Maker identifier %02X %02X: %s\n", image[0xFE], image[0xFF],
                maker ? "present" : "absent (not programmed, or not this maker's card)");
    std::vector<std::string> matches;
    for (size_t i = 0; i < kCardCount; ++i) {
        const CARD_ENTRY &r = g_cardTable[i];
        if (r.byte41 == image[0x41] && r.byte42 == image[0x42] && r.byteFD == image[0xFD])
            matches.push_back(std::string(r.code) + " (row " + std::to_string(i) + ")");
    }
    std::printf("  Codes with these bytes: ");
    if (matches.empty()) std::printf("none");
    for (size_t i = 0; i < matches.size(); ++i) std::printf("%s%s", i ? ", " : "", matches[i].c_str());
    std::printf("\n");
}

int Show(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "korin-eeprom: cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() != 256) {
        std::fprintf(stderr, "korin-eeprom: %s holds %zu bytes; a card image holds 256\n", path.c_str(),
                     image.size());
        return 1;
    }
    Print(image, path);
    return 0;
}

int Read() {
    std::string why;
    if (!korin::CoreInit(&why)) {
        std::fprintf(stderr, "korin-eeprom: cannot reach the card: %s\n", why.c_str());
        return 1;
    }
    std::vector<uint8_t> image;
    bool ok = korin::CoreReadAll(&image);
    korin::CoreFree();
    if (!ok) {
        std::fprintf(stderr, "korin-eeprom: the card's EEPROM did not answer\n");
        return 1;
    }
    std::string backend = korin::Setting("KORIN_BACKEND");
    Print(image, "card (" + (backend.empty() ? std::string("emulated") : backend) + " back-end)");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return Usage(stderr);
    std::string command = argv[1];
    if (command == "--help" || command == "-h") return Usage(stdout);
    if (command == "show" && argc <= 3) return Show(argc == 3 ? argv[2] : korin::EmulatedImagePath());
    if (command == "read" && argc == 2) return Read();
    return Usage(stderr);
}
