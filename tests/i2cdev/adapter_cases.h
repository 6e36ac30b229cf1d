// The adapters the i2c-dev back-end's tests judge, in one place, so that
// the tests of the udev rule that grants access to card buses judge the
// very same ones.
#ifndef KORIN_TESTS_ADAPTER_CASES_H
#define KORIN_TESTS_ADAPTER_CASES_H

#include <ostream>
#include <string>
#include <vector>

#include "tests/i2cdev/fake_sysfs.h"

namespace fake {

// TV cards' buses, each on bus 3.
const std::vector<FakeAdapter> &TvCardAdapters();

// SMBus hosts, each with a KORIN_I2C_BUS setting that names it.
struct Named {
    FakeAdapter adapter;
    std::string setting;
};

inline void PrintTo(const Named &p, std::ostream *os) {
    PrintTo(p.adapter, os);
    *os << " chosen as \"" << p.setting << "\"";
}

const std::vector<Named> &SmbusHostCases();

// Other adapters, and why the back-end refuses each.
struct NotACard {
    FakeAdapter adapter;
    std::string reason;
};

inline void PrintTo(const NotACard &p, std::ostream *os) { PrintTo(p.adapter, os); }

const std::vector<NotACard> &OtherAdapterCases();

// A name as hostile as a driver may give one: a '"', a backslash, a
// control character, and far longer than an adapter's. Every message shows
// it cut at the kernel's limit and escaped once: OddNameShown, quotes and
// all, as it follows "i2c-N ".
const std::string &OddName();
const std::string &OddNameShown();

// A TV card's bus that the back-end accepts although its name ends in a
// control character (udev's trailing white space), on bus 3, and the name
// as every message shows it.
FakeAdapter Bt878EndingInControl();
const std::string &Bt878EndingInControlShown();

// A cx23885 card: three buses under one name on one PCI device, in bus
// order. Only the first holds the EEPROM, so only it is a card's bus.
std::vector<FakeAdapter> Cx23885Card(const std::vector<int> &buses, int card, const std::string &slot);

}  // namespace fake

#endif
