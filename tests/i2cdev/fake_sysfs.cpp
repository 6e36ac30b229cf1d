#include "tests/i2cdev/fake_sysfs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace fake {

static void Write(const fs::path &file, const std::string &line) {
    std::ofstream(file) << line << "\n";
}

static void Link(const fs::path &link, const fs::path &target) {
    // Adapters that share a bus, driver or slot ask for the same link again; the first one stays,
    // because creating it twice would throw.
    if (fs::is_symlink(link)) return;
    fs::create_directories(target);
    // A relative target keeps the links inside the tree when it is mounted elsewhere, as the udev
    // test does by binding it on /sys.
    fs::create_directory_symlink(fs::relative(target, link.parent_path()), link);
}

static std::string Hex(unsigned v, int width) {
    char buf[16];
    // The width counts digits without the prefix: 0x40000 at width 6 gives 0x040000.
    std::snprintf(buf, sizeof buf, "0x%0*x", width, v);
    return buf;
}

Sysfs::Sysfs(std::string root) : root_(std::move(root)) {}

void Sysfs::LoadI2cDev() { fs::create_directories(fs::path(root_) / "class" / "i2c-dev"); }

void Sysfs::Add(const FakeAdapter &a) {
    LoadI2cDev();
    const fs::path root(root_);
    const std::string n = std::to_string(a.bus);

    fs::path parent;
    if (a.parent_bus == "pci") {
        char slot[32];
        std::snprintf(slot, sizeof slot, "0000:%02x:00.0", a.bus + 1);
        parent = root / "devices" / "pci0000:00" / (a.slot.empty() ? slot : a.slot);
        fs::create_directories(parent);
        Write(parent / "class", Hex(a.pci_class, 6));
        Write(parent / "vendor", Hex(a.vendor, 4));
        Write(parent / "device", Hex(a.device, 4));
        fs::create_directories(root / "bus" / "pci" / "devices");
        Link(root / "bus" / "pci" / "devices" / parent.filename(), parent);
    } else {
        parent = root / "devices" / a.parent_bus / (a.parent_bus + "-dev." + n);
        fs::create_directories(parent);
    }
    // udev takes a directory under /devices for a device only when it has
    // a uevent file.
    Write(parent / "uevent", a.driver.empty() ? std::string() : "DRIVER=" + a.driver);
    Link(parent / "subsystem", root / "bus" / a.parent_bus);
    if (!a.driver.empty()) {
        const fs::path driver = root / "bus" / a.parent_bus / "drivers" / a.driver;
        Link(parent / "driver", driver);
        const std::string module = a.module == "same as driver" ? a.driver : a.module;
        if (!module.empty()) Link(driver / "module", root / "module" / module);
    }

    const fs::path adapter = parent / ("i2c-" + n);
    fs::create_directories(adapter);
    Write(adapter / "name", a.name);
    Write(adapter / "uevent", "DEVTYPE=i2c_adapter");
    Link(adapter / "subsystem", root / "bus" / "i2c");

    const fs::path cls = adapter / "i2c-dev" / ("i2c-" + n);
    fs::create_directories(cls);
    Write(cls / "name", a.name);
    Write(cls / "dev", "89:" + n);
    Write(cls / "uevent", "MAJOR=89\nMINOR=" + n + "\nDEVNAME=i2c-" + n);
    Link(cls / "device", adapter);
    Link(cls / "subsystem", root / "class" / "i2c-dev");
    Link(root / "class" / "i2c-dev" / ("i2c-" + n), cls);
    fs::create_directories(root / "bus" / "i2c" / "devices");
    Link(root / "bus" / "i2c" / "devices" / ("i2c-" + n), adapter);
}

void Sysfs::AddPciDevice(const std::string &slot, unsigned pci_class, unsigned vendor, unsigned device,
                         const std::string &driver) {
    const fs::path root(root_);
    const fs::path dir = root / "devices" / "pci0000:00" / slot;
    fs::create_directories(dir);
    Write(dir / "class", Hex(pci_class, 6));
    Write(dir / "vendor", Hex(vendor, 4));
    Write(dir / "device", Hex(device, 4));
    Write(dir / "uevent", driver.empty() ? std::string() : "DRIVER=" + driver);
    Link(dir / "subsystem", root / "bus" / "pci");
    if (!driver.empty()) {
        Link(dir / "driver", root / "bus" / "pci" / "drivers" / driver);
        Link(root / "bus" / "pci" / "drivers" / driver / "module", root / "module" / driver);
    }
    fs::create_directories(root / "bus" / "pci" / "devices");
    Link(root / "bus" / "pci" / "devices" / slot, dir);
}

void Sysfs::AddEepromDriver(int bus, const std::string &driver) {
    const fs::path root(root_);
    const std::string client = std::to_string(bus) + "-0050";
    const fs::path dir = root / "devices" / "virtual" / "i2c-clients" / client;
    fs::create_directories(dir);
    Write(dir / "name", "24c02");
    fs::create_directories(root / "bus" / "i2c" / "devices");
    Link(root / "bus" / "i2c" / "devices" / client, dir);
    Link(dir / "driver", root / "bus" / "i2c" / "drivers" / driver);
}

void Sysfs::UnloadI2cDev() {
    const fs::path root(root_);
    std::error_code ec;
    fs::remove_all(root / "class" / "i2c-dev", ec);
}

FakeAdapter SmbusI801(int bus) {
    return {.bus = bus,
            .name = "SMBus I801 adapter at f000",
            .driver = "i801_smbus",
            .pci_class = 0x0c0500,
            .vendor = 0x8086};
}

FakeAdapter SmbusPiix4(int bus) {
    return {.bus = bus,
            .name = "SMBus PIIX4 adapter port 0 at 0b00",
            .driver = "piix4_smbus",
            .pci_class = 0x0c0500,
            .vendor = 0x1022};
}

FakeAdapter Bt878(int bus, int card, const char *mode) {
    return {.bus = bus,
            .name = "bt878 #" + std::to_string(card) + " [" + mode + "]",
            .driver = "bttv",
            .pci_class = 0x040000,
            .vendor = 0x109e,
            .device = 0x036e};
}

FakeAdapter Saa7134(int bus, int card) {
    return {.bus = bus,
            .name = "saa7134[" + std::to_string(card) + "]",
            .driver = "saa7134",
            .pci_class = 0x048000,
            .vendor = 0x1131,
            .device = 0x7134};
}

}  // namespace fake
