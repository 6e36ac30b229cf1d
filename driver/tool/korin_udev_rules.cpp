// Writes the udev rule for TV card I2C buses, from the same table the
// i2c-dev back-end judges buses with. BUS_CHECK is where korin-i2c-bus-check
// is, or will be once installed: the rule names it.
#include "driver/i2c_cards.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: korin-udev-rules OUTPUT BUS_CHECK\n");
        return 2;
    }
    if (!korin::i2c_cards::UsableInRule(argv[2])) {
        std::fprintf(stderr,
                     "korin-udev-rules: udev cannot run %s from a rule: it must be an absolute path without "
                     "white space, quotes, '%%' or '$'\n",
                     argv[2]);
        return 1;
    }
    const std::string rules = korin::i2c_cards::UdevRules(argv[2]);
    FILE *out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(rules.data(), 1, rules.size(), out) != rules.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "korin-udev-rules: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
