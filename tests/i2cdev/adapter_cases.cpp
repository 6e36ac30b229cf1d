#include "tests/i2cdev/adapter_cases.h"

namespace fake {

const std::vector<FakeAdapter> &TvCardAdapters() {
    static const std::vector<FakeAdapter> cases = {
        Bt878(3, 0, "sw"), Bt878(3, 1, "hw"),
        FakeAdapter{3, "bt848 #0 [sw]", "pci", "bttv", 0x040000, 0x109e},
        FakeAdapter{3, "bt879 #2 [hw]", "pci", "bttv", 0x040000, 0x109e},
        Bt878(3, 10, "hw"), FakeAdapter{3, "bt849 #99 [hw]", "pci", "bttv", 0x040000, 0x109e}, Bt878(3, 99, "sw"),
        Saa7134(3),
        FakeAdapter{3, "saa7133[1]", "pci", "saa7134", 0x048000, 0x1131},
        FakeAdapter{3, "saa7130[0]", "pci", "saa7134", 0x048000, 0x1131},
        FakeAdapter{3, "cx88[0]", "pci", "cx8800", 0x040000, 0x14f1},
        FakeAdapter{3, "cx88[1]", "pci", "cx8802", 0x048000, 0x14f1},
        FakeAdapter{3, "cx88[0]", "pci", "cx88_audio", 0x040100, 0x14f1},
        FakeAdapter{3, "cx23885[0]", "pci", "cx23885", 0x040000, 0x14f1}};
    return cases;
}

const std::vector<Named> &SmbusHostCases() {
    // Settings come in three spellings: the whole name, the bare number and i2c-N. Bus 7 must stay
    // free, since the refusal test puts a real card there.
    static const std::vector<Named> cases = {
        Named{SmbusI801(0), "SMBus I801 adapter at f000"}, Named{SmbusI801(0), "0"},
        Named{SmbusI801(0), "i2c-0"},
        Named{SmbusPiix4(1), "SMBus PIIX4 adapter port 0 at 0b00"},
        Named{{2, "SMBus nForce2 adapter at 4d00", "pci", "nForce2_smbus", 0x0c0500, 0x10de},
              "2"},
        Named{{2, "SiS96x SMBus adapter at 0x0c00", "platform", "sis96x_smbus"}, "i2c-2"},
        // An SMBus controller stays one whatever its adapter is called.
        Named{{2, "bt878 #0 [sw]", "pci", "bttv", 0x0c0500, 0x109e}, "i2c-2"},
        // And so does an adapter calling itself an SMBus, wherever it sits.
        Named{{2, "SMBus adapter", "platform", "i2c-virt"}, "SMBus adapter"}};
    return cases;
}

const std::vector<NotACard> &OtherAdapterCases() {
    // The reasons are compared whole, so a reworded message must be changed here too. Entries
    // named like a card differ from a real one in subsystem, driver, class or vendor.
    static const std::vector<NotACard> cases = {
        NotACard{{2, "i915 gmbus dpb", "pci", "i915", 0x030000, 0x8086},
                 "it is not a known TV capture card adapter"},
        NotACard{{2, "em28xx #0", "usb", "em28xx"}, "it is not a known TV capture card adapter"},
        NotACard{{2, "bt878 #0 [xx]", "pci", "bttv", 0x040000, 0x109e},
                 "it is not a known TV capture card adapter"},
        NotACard{{2, "cx23885[0] bus 1", "pci", "cx23885", 0x040000, 0x14f1},
                 "it is not a known TV capture card adapter"},
        NotACard{{2, "bt878 #0 [sw]", "platform", "i2c-gpio"},
                 "it is named like a bttv card's bus, but it does not sit on a PCI device"},
        NotACard{{2, "cx88[0]", "pci", "snd_hda_intel", 0x040300, 0x14f1},
                 "it is named like a cx88 card's bus, but its PCI device is driven by "
                 "snd_hda_intel"},
        NotACard{{2, "saa7134[0]", "pci", "", 0x048000, 0x1131},
                 "it is named like a saa7134 card's bus, but its PCI device has no driver"},
        NotACard{{2, "saa7134[0]", "pci", "saa7134", 0x030000, 0x1131},
                 "it is named like a saa7134 card's bus, but its PCI device is not a "
                 "multimedia device (class 0x030000)"},
        NotACard{{2, "bt878 #0 [sw]", "pci", "bttv", 0x040000, 0x8086},
                 "it is named like a bttv card's bus, but its PCI vendor is 0x8086, not "
                 "0x109e"}};
    return cases;
}

const std::string &OddName() {
    static const std::string name = "a\"b\\c\x1b" + std::string(300, 'x');
    return name;
}

const std::string &OddNameShown() {
    static const std::string shown = "\"a\\\"b\\\\c\\x1B" + std::string(41, 'x') + "...\"";
    return shown;
}

FakeAdapter Bt878EndingInControl() {
    FakeAdapter a = Bt878(3);
    a.name += "\r";
    return a;
}

const std::string &Bt878EndingInControlShown() {
    static const std::string shown = "\"bt878 #0 [sw]\\x0D\"";
    return shown;
}

std::vector<FakeAdapter> Cx23885Card(const std::vector<int> &buses, int card, const std::string &slot) {
    std::vector<FakeAdapter> adapters;
    // The shared slot is what makes these buses one card: {4, 6, 8} with card 0 gives three
    // adapters named cx23885[0].
    for (int bus : buses)
        adapters.push_back({bus, "cx23885[" + std::to_string(card) + "]", "pci", "cx23885", 0x040000, 0x14f1, slot});
    return adapters;
}

}  // namespace fake
