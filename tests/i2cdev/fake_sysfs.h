// A sysfs tree in a scratch directory, laid out as the kernel lays out the
// parts the i2c-dev back-end and udev read: /class/i2c-dev/i2c-N links into
// /devices, where each adapter sits below the device that registered it.
#ifndef KORIN_TESTS_FAKE_SYSFS_H
#define KORIN_TESTS_FAKE_SYSFS_H

#include <ostream>
#include <string>

namespace fake {

struct FakeAdapter {
    int bus = -1;
    std::string name{};
    // The device that registered the adapter.
    std::string parent_bus = "pci";  // "pci", "usb", "platform"
    std::string driver{};            // empty: no driver bound
    unsigned pci_class = 0x040000;
    unsigned vendor = 0;
    // Adapters given the same slot share one PCI device.
    std::string slot{};  // empty: one of its own
    unsigned device = 0x0001;
    // The module of the driver, as its "module" link names it; empty: the
    // driver is built into the kernel.
    std::string module = "same as driver";
};

// Test parameters print as the adapter they describe.
inline void PrintTo(const FakeAdapter &a, std::ostream *os) {
    *os << "i2c-" << a.bus << " \"" << a.name << "\" on " << a.parent_bus << " ("
        << (a.driver.empty() ? "no driver" : a.driver) << ")";
}

class Sysfs {
public:
    explicit Sysfs(std::string root);
    const std::string &root() const { return root_; }

    // /sys/class/i2c-dev exists once the module is loaded, even with no
    // adapters.
    void LoadI2cDev();
    void Add(const FakeAdapter &a);
    // A PCI device with no I2C adapter under it: a capture card whose
    // driver is not bound, a sound card, another function of a card's
    // chip, ... Its driver is a module of the same name.
    void AddPciDevice(const std::string &slot, unsigned pci_class, unsigned vendor, unsigned device,
                      const std::string &driver = "");
    // A kernel driver bound to the client at 0x50 on a bus (at24, say), as
    // /sys/bus/i2c/devices/N-0050 shows it.
    void AddEepromDriver(int bus, const std::string &driver);
    // i2c-dev unloaded: its class goes, the adapters stay.
    void UnloadI2cDev();

private:
    std::string root_;
};

// Machines as they are commonly found.
FakeAdapter SmbusI801(int bus);   // "SMBus I801 adapter at f000"
FakeAdapter SmbusPiix4(int bus);  // "SMBus PIIX4 adapter port 0 at 0b00"
FakeAdapter Bt878(int bus, int card = 0, const char *mode = "sw");
FakeAdapter Saa7134(int bus, int card = 0);

}  // namespace fake

#endif
