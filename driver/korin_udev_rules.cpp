// Writes the udev rule for TV card I2C buses, from the same table the
// i2c-dev back-end judges buses with.
#include "driver/i2c_cards.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korin-udev-rules OUTPUT\n");
        return 2;
    }
    const std::string rules = korin::i2c_cards::UdevRules();
    FILE *out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(rules.data(), 1, rules.size(), out) != rules.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "korin-udev-rules: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
