// What the i2c-dev back-end makes of this machine, for a user asking why a
// card cannot be reached: every adapter with the back-end's verdict, and
// for each one it would accept, the same set-up a programming run does
// (open, node check, lock, functionality, address) followed by one read of
// one byte. Nothing is ever written. The real run and this report share the
// code that judges and sets up a bus, so they cannot disagree.
#ifndef KORIN_BACKEND_I2CDEV_H
#define KORIN_BACKEND_I2CDEV_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace korin::i2cdev {

struct AdapterCheck {
    int bus = -1;
    // As sysfs gives it, not escaped.
    std::string name;
    // "/dev/i2c-N"
    std::string node;
    // The PCI device that registered it, as "0000:01:06.0" (its directory
    // under /sys/bus/pci/devices); empty when it is not on PCI.
    std::string pci;
    // Whether the back-end takes it for a TV card's bus.
    bool accepted = false;
    // Why the adapter cannot be programmed: the refusal of one not
    // accepted, or the first check an accepted one failed; empty when it is
    // ready. Printable as it stands, the adapter named by DescribeAdapter.
    std::string reason;
    // What the user can do about reason, when anything; printable too.
    std::string remedy;
    // The checks made on an accepted adapter; nullopt where the check was
    // not reached (or the adapter is refused).
    std::optional<bool> openable;        // this user may open the node read-write
    std::optional<bool> driver_at_0x50;  // a kernel driver owns the EEPROM's address
    std::optional<bool> eeprom_answers;  // a one-byte read was acknowledged
    bool ready = false;
};

// A TV capture device on PCI, whether or not its capture driver is bound:
// without that driver it registers no I2C adapter.
struct CaptureDevice {
    std::string address;  // domain:bus:device.function
    unsigned vendor = 0, device = 0;
    std::string driver;  // bound now, as sysfs names it; empty: none
    std::string module;  // what loads its capture driver
};

struct Diagnosis {
    // False where there is no i2c-dev at all (every system but Linux).
    bool supported = false;
    bool i2c_dev_loaded = false;
    // In bus order. Without i2c-dev, the adapters the kernel has anyway,
    // judged as far as can be without their nodes.
    std::vector<AdapterCheck> adapters;
    // KORIN_I2C_BUS as it stands; empty when unset.
    std::string setting;
    // The adapter a programming run would use now (an index into adapters),
    // chosen by the run's own rules; when none, choice_failure is the run's
    // own message, printable as it stands.
    std::optional<std::size_t> chosen;
    std::string choice_failure;
    // The TV capture devices on PCI, in address order.
    std::vector<CaptureDevice> capture_devices;
    // The capture drivers whose cards the back-end knows, by the name that
    // loads each ("bttv", "cx8800", ...).
    std::vector<std::string> capture_drivers;

    // Whether a programming run would find its card and reach its EEPROM.
    bool Ready() const { return chosen && adapters[*chosen].ready; }
};

Diagnosis Diagnose();

// An adapter as every message names it: i2c-N "NAME", a name too long to
// be real cut short with "...", then escaped once (korin::Quoted). What
// shows a message holding it must not escape it again (PrintableAlready).
std::string DescribeAdapter(int bus, const std::string &name);

}  // namespace korin::i2cdev

#endif
