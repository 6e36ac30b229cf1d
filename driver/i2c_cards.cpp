#include "driver/i2c_cards.h"

#include <fnmatch.h>

#include <cstdio>

namespace korin::i2c_cards {

const std::vector<CardFamily> &CardFamilies() {
    static const std::vector<CardFamily> families = {
        // bttv names its bus after the chip (848, 849, 878, 879), the card
        // number and whether it bit-bangs ([sw]) or uses the chip's master.
        {"bttv", R"(bt8[47][89] #[0-9] \[sw\]|bt8[47][89] #[0-9][0-9] \[sw\])", {"bttv"}, 0x109e, false},
        {"bttv", R"(bt8[47][89] #[0-9] \[hw\]|bt8[47][89] #[0-9][0-9] \[hw\])", {"bttv"}, 0x109e, true},
        // saa7134 drives the saa7130, saa7133 and saa7134 and names the bus
        // after the chip's PCI device ID.
        {"saa7134", R"(saa713[0-9]\[[0-9]\]|saa713[0-9]\[[0-9][0-9]\])", {"saa7134"}, 0x1131, true},
        // The cx88 core is created by whichever function of the chip probes
        // first: video (cx8800), MPEG (cx8802) or audio (cx88_audio).
        {"cx88", R"(cx88\[[0-9]\]|cx88\[[0-9][0-9]\])", {"cx8800", "cx8802", "cx88_audio"}, 0x14f1, false},
        // cx23885 registers three buses under the same name, the EEPROM on
        // the first; only that one is used. Its bus master does not check
        // the acknowledge of data bytes.
        {"cx23885", R"(cx23885\[[0-9]\]|cx23885\[[0-9][0-9]\])", {"cx23885"}, 0x14f1, true, false, true},
    };
    return families;
}

bool NameMatches(const CardFamily &family, const std::string &name) {
    std::string value = name;
    // udev's own set of trailing white space.
    while (!value.empty() && std::string(" \t\n\r").find(value.back()) != std::string::npos) value.pop_back();
    const std::string globs = family.name_globs;
    for (size_t start = 0;;) {
        size_t bar = globs.find('|', start);
        std::string glob = globs.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (fnmatch(glob.c_str(), value.c_str(), 0) == 0) return true;
        if (bar == std::string::npos) return false;
        start = bar + 1;
    }
}

bool UsableInRule(const std::string &program) {
    if (program.empty() || program[0] != '/') return false;
    for (char c : program)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || std::string("\"'%$\\").find(c) != std::string::npos)
            return false;
    return true;
}

std::string UdevRules(const std::string &bus_check) {
    char pci_class[16];
    std::snprintf(pci_class, sizeof pci_class, "0x%02x????", kPciClassMultimedia);
    std::string rules =
        "# Gives the user at the seat read and write access to the I2C bus of a TV\n"
        "# capture card, so that the card's EEPROM can be programmed without root,\n"
        "# and to no other I2C bus: never a PC's SMBus, where memory modules keep\n"
        "# their SPD EEPROMs. A bus qualifies as the i2c-dev back-end of the\n"
        "# Dalcrest driver library judges it: by the adapter's name, and by the PCI\n"
        "# device that registered the adapter (its driver, its multimedia class\n"
        "# and its vendor). Where one device registers several buses under one\n"
        "# name, the back-end's own judgement of the bus decides, asked through\n"
        "# the program that PROGRAM names. Generated from the back-end's own table.\n";
    for (const CardFamily &f : CardFamilies()) {
        std::string drivers;
        for (const char *d : f.drivers) {
            if (!drivers.empty()) drivers += '|';
            drivers += d;
        }
        char vendor[16];
        std::snprintf(vendor, sizeof vendor, "0x%04x", f.vendor);
        rules += "\n# " + std::string(f.label) + "\n";
        // ATTR{device/../...} reads the adapter's own parent; the ATTRS keys
        // must all hold for one device up the chain, which also names its
        // driver and bus.
        rules += "SUBSYSTEM==\"i2c-dev\", KERNEL==\"i2c-[0-9]*\", ATTR{name}==\"" + std::string(f.name_globs) +
                 "\", ATTR{device/../class}==\"" + pci_class + "\", ATTR{device/../vendor}==\"" + vendor +
                 "\", SUBSYSTEMS==\"pci\", DRIVERS==\"" + drivers + "\", ATTRS{class}==\"" + pci_class +
                 "\", ATTRS{vendor}==\"" + vendor + "\", " +
                 // Last, so that it runs only for a bus that matched all else.
                 (f.eeprom_on_first_bus ? "PROGRAM==\"" + bus_check + " %k\", " : std::string()) +
                 "TAG+=\"uaccess\"\n";
    }
    return rules;
}

}  // namespace korin::i2c_cards
