// The TV capture cards whose I2C bus the i2c-dev back-end may write to, in
// one table for the two places that must agree on it: the back-end's
// judgement of a bus, and the udev rule that lets the user at the seat open
// those cards' buses and no other. Both match adapter names with the same
// patterns, the way udev matches them, so the rule cannot grant a bus of an
// adapter the back-end refuses.
#ifndef KORIN_I2C_CARDS_H
#define KORIN_I2C_CARDS_H

#include <string>
#include <vector>

namespace korin::i2c_cards {

// The PCI base class of the device that registers a card's bus (from its
// "class" file, 0xCCSSPP).
inline constexpr unsigned kPciClassMultimedia = 0x04;

// Each entry pairs the adapter names a capture driver registers with the
// PCI drivers that can own the adapter's parent device and the PCI vendor
// of the chip family, so a bus is accepted only when name, driver and
// device all agree.
struct CardFamily {
    const char *label;
    // The whole adapter name, as udev matches it: shell patterns separated
    // by '|'. Card numbers have one or two digits; the drivers allow at
    // most a few dozen cards.
    const char *name_globs;
    std::vector<const char *> drivers;
    unsigned vendor;
    // Drivers that run the bus with their own hardware master report a part
    // that does not acknowledge (an EEPROM in its write cycle) as EIO; the
    // bit-banging ones report it as ENXIO and keep EIO for real faults.
    bool eio_means_nak;
    // Whether the adapter reports a missing acknowledge on data transfers.
    // Where it does not, acknowledge polling cannot see a write cycle end.
    bool acks_checked = true;
    // Whether the card registers several buses on one PCI device with its
    // EEPROM on the first of them (the lowest-numbered).
    bool eeprom_on_first_bus = false;
};

const std::vector<CardFamily> &CardFamilies();

// What loads the capture driver of a PCI device (from its "class",
// "vendor" and "device" files), or nullptr when it is no TV capture device
// of the table's: a multimedia device of a chip the table's drivers drive,
// or a multimedia video device (class 0x0400) of one of the table's vendors.
const char *CaptureModule(unsigned pci_class, unsigned vendor, unsigned device);

// Whether an adapter name matches a family's patterns, with udev's rules:
// any one alternative, matched whole by fnmatch with no flags, against the
// name without trailing white space.
bool NameMatches(const CardFamily &family, const std::string &name);

// The udev rules file that gives the user at the seat read and write access
// to the /dev/i2c-N nodes of these cards' buses, and to no other, and loads
// i2c-dev when such a card's adapter appears. It runs no program: udev
// would run it as root.
std::string UdevRules();

}  // namespace korin::i2c_cards

#endif
