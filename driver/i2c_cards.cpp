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

const char *CaptureModule(unsigned pci_class, unsigned vendor, unsigned device) {
    if ((pci_class >> 16) != kPciClassMultimedia) return nullptr;
    // The capture functions of the chips, each with the module that drives
    // it. A chip's other functions (bttv's and cx88's audio, cx88's MPEG)
    // are driven by modules of their own, once the capture one is there.
    struct Chip {
        unsigned vendor, device;
        const char *module;
    };
    static const Chip chips[] = {
        {0x109e, 0x0350, "bttv"},    {0x109e, 0x0351, "bttv"},    {0x109e, 0x036e, "bttv"},
        {0x109e, 0x036f, "bttv"},    {0x1131, 0x7130, "saa7134"}, {0x1131, 0x7133, "saa7134"},
        {0x1131, 0x7134, "saa7134"}, {0x14f1, 0x8800, "cx8800"},  {0x14f1, 0x8852, "cx23885"},
        {0x14f1, 0x8880, "cx23885"},
    };
    for (const Chip &c : chips)
        if (c.vendor == vendor && c.device == device) return c.module;
    if ((pci_class >> 8) != (kPciClassMultimedia << 8)) return nullptr;
    for (const CardFamily &f : CardFamilies())
        if (f.vendor == vendor) return f.drivers[0];
    return nullptr;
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

std::string UdevRules() {
    char pci_class[16];
    std::snprintf(pci_class, sizeof pci_class, "0x%02x????", kPciClassMultimedia);
    std::string rules =
        "# Gives the user at the seat read and write access to the I2C buses of a\n"
        "# TV capture card, so that the card's EEPROM can be programmed without\n"
        "# root, and to no other I2C bus: never a PC's SMBus, where memory modules\n"
        "# keep their SPD EEPROMs, nor a graphics card's DDC bus. A bus qualifies\n"
        "# as the i2c-dev back-end of the Dalcrest driver library judges it: by the\n"
        "# adapter's name, and by the PCI device that registered the adapter, its\n"
        "# own parent and no device further up (its driver, its multimedia class\n"
        "# and its vendor). A card that registers\n"
        "# several buses has them all granted; the back-end writes only to the one\n"
        "# that holds the EEPROM.\n"
        "#\n"
        "# The same adapters, when they appear, have udev load the i2c-dev module\n"
        "# (its own built-in kmod, no program), which makes their /dev/i2c-N nodes:\n"
        "# on a machine without such a card, i2c-dev is left as it was.\n"
        "# Generated from the back-end's own table.\n";
    for (const CardFamily &f : CardFamilies()) {
        std::string drivers;
        for (const char *d : f.drivers) {
            if (!drivers.empty()) drivers += '|';
            drivers += d;
        }
        char vendor[16];
        std::snprintf(vendor, sizeof vendor, "0x%04x", f.vendor);
        // What makes an adapter a card's. The keys that look up the chain
        // (SUBSYSTEMS, DRIVERS, ATTRS) must all hold for one device, and
        // ATTRS{%k/name} pins that device to the adapter's own parent: only
        // it has the adapter (named as the node and the adapter both are,
        // i2c-N) right below it. A capture driver further up, with the
        // adapter's own device driven by another driver or by none, is no
        // card's, as the back-end judges it.
        auto card = [&] {
            std::string keys;
            for (const char *part : {"ATTR{name}==\"", f.name_globs, "\", SUBSYSTEMS==\"pci\", DRIVERS==\"",
                                     drivers.c_str(), "\", ATTRS{%k/name}==\"", f.name_globs, "\", ATTRS{class}==\"",
                                     static_cast<const char *>(pci_class), "\", ATTRS{vendor}==\"",
                                     static_cast<const char *>(vendor), "\", "})
                keys.append(part);
            return keys;
        };
        rules += "\n# " + std::string(f.label) + "\n";
        // The adapter's i2c-dev node: its parent is the adapter.
        rules += "SUBSYSTEM==\"i2c-dev\", KERNEL==\"i2c-[0-9]*\", " + card() + "TAG+=\"uaccess\"\n";
        // The adapter itself, as its driver registers it.
        rules += "ACTION==\"add\", SUBSYSTEM==\"i2c\", ENV{DEVTYPE}==\"i2c_adapter\", KERNEL==\"i2c-[0-9]*\", " + card() +
                 "RUN{builtin}+=\"kmod load i2c-dev\"\n";
    }
    return rules;
}

}  // namespace korin::i2c_cards
