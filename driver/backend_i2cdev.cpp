// The real card: its EEPROM reached through Linux i2c-dev (/dev/i2c-N).
//
// The risk this file exists to contain: address 0x50 is where a 24C02-class
// card EEPROM answers, and it is also where a PC's memory modules keep their
// SPD EEPROMs, on the SMBus host. A stray write there can leave a computer
// unable to boot. So the bus is identified from sysfs, never guessed: only an
// adapter that a TV capture driver registered on its own PCI device is used,
// and every refusal happens before the device node is even opened.
//
// One attempt per call; the library core waits out the part's write cycle by
// retrying while a transfer answers Nak.

#include "driver/backend.h"
#include "driver/backend_i2cdev.h"
#include "driver/eeprom_part.h"

#if defined(__linux__)

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "driver/i2c_cards.h"
#include "driver/i2c_sys.h"
#include "driver/settings.h"

// The card EEPROM is the only device this back-end talks to.
using korin::kEepromAddress;

// From a PCI device's "class" file, 0xCCSSPP: class, subclass, interface.
static constexpr unsigned kPciSubclassSmbus = 0x0c05;  // CCSS: serial bus, SMBus

// The adapter tables and the verdicts are this file's own.
namespace {

// The cards it knows, shared with the udev rule that grants access to them.
using korin::i2c_cards::CardFamilies;
using korin::i2c_cards::CardFamily;
using korin::i2c_cards::kPciClassMultimedia;

// An adapter's name is at most this long: the kernel keeps it in 48 bytes,
// the last a NUL. A longer one is no adapter's, and is never matched.
constexpr std::size_t kMaxAdapterName = 47;

// A character device's number, as sysfs gives it ("89:3").
struct DevNumber {
    unsigned major = 0, minor = 0;
    bool operator==(const DevNumber &) const = default;
};

// What sysfs says about one adapter, and the verdict on it.
struct Adapter {
    int bus = -1;
    std::string name;
    std::optional<DevNumber> dev;  // the i2c-dev node's number
    std::string parent;            // the device that registered the adapter
    std::string pci;               // its PCI address (0000:01:06.0); empty when not on PCI
    const CardFamily *family = nullptr;  // set only when accepted
    std::string refusal;                 // why it is not a TV card's bus
};

// The bus in use. Nothing in it needs destroying, so unloading the library
// can still close the bus whatever order this file's statics go in.
struct OpenBus {
    int fd = -1;
    int bus = -1;
    bool eio_means_nak = false;
    bool acks_checked = true;
};
static_assert(std::is_trivially_destructible_v<OpenBus>);
OpenBus g_open;

}  // namespace

static std::string DevicePath(int bus) { return "/dev/i2c-" + std::to_string(bus); }

// The only way an adapter's name goes into a message. Every message here
// is made of printable parts (a value from sysfs or a setting escaped where
// it goes in), so what shows one escapes nothing twice.
static std::string Describe(const Adapter &a) { return korin::i2cdev::DescribeAdapter(a.bus, a.name); }

std::string korin::i2cdev::DescribeAdapter(int bus, const std::string &name) {
    // A name too long to be real is shown cut, so it cannot swamp a message.
    const bool cut = name.size() > kMaxAdapterName;
    const std::string quoted = korin::Quoted(cut ? name.substr(0, kMaxAdapterName) : name);
    return "i2c-" + std::to_string(bus) + " " + (cut ? quoted.substr(0, quoted.size() - 1) + "...\"" : quoted);
}

// A decimal number as the kernel writes one: digits only, no sign, no
// leading zero (but "0" itself), at most `most` digits.
static std::optional<unsigned> ParseDecimal(const std::string &digits, std::size_t most) {
    if (digits.empty() || digits.size() > most || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    unsigned v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + unsigned(c - '0');
    }
    return v;
}

// "N" or "i2c-N", N in the kernel's own form; "i2c-03" names no bus.
static std::optional<int> ParseBusNumber(const std::string &text) {
    std::optional<unsigned> n = ParseDecimal(text.rfind("i2c-", 0) == 0 ? text.substr(4) : text, 6);
    if (!n) return std::nullopt;
    return static_cast<int>(*n);
}

// A sysfs number as the kernel writes it ("0x%x"): "0x" and one to eight
// hexadecimal digits, nothing else. A sign, spaces or a missing prefix mean
// the file is not what it claims to be.
static std::optional<unsigned> ReadHex(const std::string &path) {
    auto line = korin::i2c_sys::ReadFirstLine(path);
    if (!line || line->size() < 3 || line->size() > 10 || line->compare(0, 2, "0x") != 0) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 2; i < line->size(); ++i) {
        const char c = (*line)[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + unsigned(d);
    }
    return v;
}

// A class device's "dev" file: "MAJOR:MINOR" in decimal.
static std::optional<DevNumber> ReadDevNumber(const std::string &path) {
    auto line = korin::i2c_sys::ReadFirstLine(path);
    if (!line) return std::nullopt;
    const std::size_t colon = line->find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::optional<unsigned> major = ParseDecimal(line->substr(0, colon), 10);
    std::optional<unsigned> minor = ParseDecimal(line->substr(colon + 1), 10);
    if (!major || !minor) return std::nullopt;
    return DevNumber{*major, *minor};
}

static std::string Hex(unsigned v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*x", width, v);
    return buf;
}

// A PCI address as sysfs names the device, "0000:01:06.0", or as lspci
// shows it, without the domain ("01:06.0"), in either case; the result is
// sysfs's form. nullopt for anything else.
static std::optional<std::string> ParsePciAddress(const std::string &text) {
    const std::string full = text.size() == 7 ? "0000:" + text : text;
    if (full.size() != 12) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < full.size(); ++i) {
        const char c = full[i];
        const char sep = i == 4 || i == 7 ? ':' : i == 10 ? '.' : 0;
        if (sep) {
            if (c != sep) return std::nullopt;
            out += c;
            continue;
        }
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        // The function is one octal digit: 0 to 7.
        if (!hex || (i == 11 && (c < '0' || c > '7'))) return std::nullopt;
        out += (c >= 'A' && c <= 'F') ? char(c - 'A' + 'a') : c;
    }
    return out;
}

// Sets a.family, or a.refusal to a reason a user can read. adapter_link
// leads to the adapter's directory under /devices; class_dir is its i2c-dev
// class device, or empty when i2c-dev is not loaded: then every test but
// the node's is made, for a report, and nothing is accepted for a run.
static void Judge(Adapter &a, const std::string &adapter_link, const std::string &class_dir) {
    using namespace korin::i2c_sys;
    const std::string smbus_host =
        "it is a PC's SMBus host, where memory modules keep their SPD EEPROMs at 0x50-0x57";
    // Before any pattern sees it: no adapter has a longer name.
    if (a.name.size() > kMaxAdapterName) {
        a.refusal = "its name is longer than the kernel allows an adapter's name to be";
        return;
    }
    // Most host drivers start the name with "SMBus"; a few put the chip first.
    if (a.name.find("SMBus") != std::string::npos) {
        a.refusal = smbus_host;
        return;
    }

    // The class device's "device" link leads to the adapter; the adapter's
    // parent is the device whose driver registered it.
    std::optional<std::string> adapter_dir = Resolve(adapter_link);
    std::string parent;
    bool on_pci = false;
    if (adapter_dir) {
        parent = std::filesystem::path(*adapter_dir).parent_path().string();
        a.parent = parent;
        on_pci = LinkTargetName(parent + "/subsystem").value_or("") == "pci";
        // A PCI device's directory is named by its address, which stays
        // while the card stays in its slot: bus numbers may not.
        const std::string address = std::filesystem::path(parent).filename().string();
        if (on_pci && ParsePciAddress(address)) a.pci = *ParsePciAddress(address);
    }
    std::optional<unsigned> pci_class;
    if (on_pci) pci_class = ReadHex(parent + "/class");
    if (pci_class && (*pci_class >> 8) == kPciSubclassSmbus) {
        a.refusal = smbus_host;
        return;
    }

    const CardFamily *family = nullptr;
    for (const CardFamily &f : CardFamilies())
        if (korin::i2c_cards::NameMatches(f, a.name)) {
            family = &f;
            break;
        }
    if (!family) {
        a.refusal = "it is not a known TV capture card adapter";
        return;
    }

    std::string looks = "it is named like a " + std::string(family->label) + " card's bus, but ";
    if (!on_pci) {
        a.refusal = looks + "it does not sit on a PCI device";
        return;
    }
    std::string driver = LinkTargetName(parent + "/driver").value_or("");
    bool driver_ok = false;
    for (const char *d : family->drivers) driver_ok = driver_ok || driver == d;
    if (!driver_ok) {
        a.refusal = looks + (driver.empty() ? "its PCI device has no driver"
                                            : "its PCI device is driven by " + korin::Printable(driver));
        return;
    }
    const unsigned class_code = pci_class.value_or(0);
    if (!pci_class || (class_code >> 16) != kPciClassMultimedia) {
        a.refusal = looks + "its PCI device is not a multimedia device (class " +
                    (pci_class ? Hex(class_code, 6) : std::string("unknown")) + ")";
        return;
    }
    std::optional<unsigned> vendor = ReadHex(parent + "/vendor");
    if (!vendor || *vendor != family->vendor) {
        a.refusal = looks + "its PCI vendor is " +
                    (vendor ? Hex(*vendor, 4) : std::string("unknown")) + ", not " +
                    Hex(family->vendor, 4);
        return;
    }
    if (class_dir.empty()) {
        a.family = family;
        return;
    }
    // The node opened later must be this adapter's; without its number
    // there is nothing to tie the two together.
    a.dev = ReadDevNumber(class_dir + "/dev");
    if (!a.dev) {
        a.refusal = looks + "sysfs does not give the device number of its i2c-dev node";
        return;
    }
    a.family = family;
}

static std::string ListSeen(const std::vector<Adapter> &adapters) {
    std::string s;
    for (const Adapter &a : adapters) {
        if (!s.empty()) s += "; ";
        s += Describe(a) + (a.family ? " (TV card)" : " (" + a.refusal + ")");
    }
    return s;
}

static bool Fail(std::string *why, const std::string &reason) {
    korin::TracePrintable("# i2c-dev: %s", reason.c_str());
    if (why) *why = reason;
    return false;
}

// Every adapter i2c-dev offers, judged, in bus order; nullopt when the
// module is not loaded. With i2c_dev false, the adapters the kernel has
// whether or not i2c-dev is loaded (its I2C bus devices), judged without
// their nodes: for a report only, never for a run.
static std::optional<std::vector<Adapter>> SurveyAdapters(bool i2c_dev = true) {
    using namespace korin::i2c_sys;
    const std::string root = SysfsRoot() + (i2c_dev ? "/class/i2c-dev" : "/bus/i2c/devices");
    std::optional<std::vector<std::string>> entries = ListDir(root);
    if (!entries) return std::nullopt;
    std::vector<Adapter> adapters;
    for (const std::string &entry : *entries) {
        std::optional<int> bus = entry.rfind("i2c-", 0) == 0 ? ParseBusNumber(entry) : std::nullopt;
        if (!bus) continue;
        const std::string dir = root + "/" + entry;
        Adapter a;
        a.bus = *bus;
        a.name = ReadFirstLine(dir + "/name").value_or("");
        if (i2c_dev)
            Judge(a, dir + "/device", dir);
        else
            Judge(a, dir, "");
        if (i2c_dev)
            korin::TracePrintable("# i2c-dev: %s: %s", Describe(a).c_str(),
                         a.family ? "a TV card's bus" : ("refused, " + a.refusal).c_str());
        adapters.push_back(a);
    }
    std::sort(adapters.begin(), adapters.end(),
              [](const Adapter &x, const Adapter &y) { return x.bus < y.bus; });
    // A card that registers several buses under one device keeps its EEPROM
    // on the first; the others are refused, whatever number is asked for.
    for (Adapter &a : adapters) {
        if (!a.family || !a.family->eeprom_on_first_bus) continue;
        for (const Adapter &b : adapters) {
            if (b.bus >= a.bus) break;
            if (b.family == a.family && b.parent == a.parent) {
                a.refusal = "it is a later bus of a " + std::string(a.family->label) +
                            " card, whose EEPROM is on its first bus, i2c-" + std::to_string(b.bus);
                a.family = nullptr;
                if (i2c_dev)
                    korin::TracePrintable("# i2c-dev: %s: refused, %s", Describe(a).c_str(), a.refusal.c_str());
                break;
            }
        }
    }
    return adapters;
}

static std::string BusList(const std::vector<const Adapter *> &adapters) {
    std::string buses;
    for (const Adapter *a : adapters)
        buses += (buses.empty() ? "i2c-" : ", i2c-") + std::to_string(a->bus) +
                 (a->pci.empty() ? "" : " on PCI device " + a->pci);
    return buses;
}

// The adapter the user named in KORIN_I2C_BUS, if it is a TV card's: by
// its number, its PCI device or its name. A name or a PCI device chooses
// among the buses that would be accepted: a cx23885 card registers three
// under one name and one device, of which one is its card's bus.
static bool ChooseNamed(const std::vector<Adapter> &adapters, const std::string &wanted,
                        Adapter *chosen, std::string *why) {
    std::optional<int> number = ParseBusNumber(wanted);
    std::optional<std::string> pci = number ? std::nullopt : ParsePciAddress(wanted);
    std::vector<const Adapter *> matches, accepted;
    for (const Adapter &a : adapters)
        if (number ? a.bus == *number : pci ? a.pci == *pci : a.name == wanted) {
            matches.push_back(&a);
            if (a.family) accepted.push_back(&a);
        }
    if (matches.empty())
        return Fail(why, "KORIN_I2C_BUS=" + korin::Quoted(wanted) +
                             " matches no I2C adapter; seen: " + ListSeen(adapters));
    if (accepted.size() > 1)
        return Fail(why, "KORIN_I2C_BUS=" + korin::Quoted(wanted) + " names several TV card buses (" +
                             BusList(accepted) +
                             "); set it to one's PCI device instead (a bus number may change at the next "
                             "boot)");
    if (accepted.empty()) {
        if (matches.size() == 1)
            return Fail(why, "refusing " + Describe(*matches[0]) + ": " + matches[0]->refusal);
        std::string refusals;
        for (const Adapter *a : matches) refusals += (refusals.empty() ? "" : "; ") + Describe(*a) + ": " + a->refusal;
        return Fail(why, "KORIN_I2C_BUS=" + korin::Quoted(wanted) + " names no TV card bus; refusing " + refusals);
    }
    *chosen = *accepted[0];
    return true;
}

// The machine's only TV card bus; with none or several, the user must act.
static bool ChooseOnlyCard(const std::vector<Adapter> &adapters, Adapter *chosen,
                           std::string *why) {
    std::vector<const Adapter *> cards;
    for (const Adapter &a : adapters)
        if (a.family) cards.push_back(&a);
    if (cards.empty())
        return Fail(why, "no TV card I2C bus found; seen: " + ListSeen(adapters));
    if (cards.size() > 1) {
        std::string list;
        for (const Adapter *a : cards) list += (list.empty() ? "" : ", ") + Describe(*a) + " on PCI device " + a->pci;
        return Fail(why, "more than one TV card I2C bus (" + list +
                             "); set KORIN_I2C_BUS to the PCI device, adapter name or bus number of "
                             "the card to program");
    }
    *chosen = *cards[0];
    return true;
}

// The one bus of a survey this run may write to, by KORIN_I2C_BUS or as
// the only card, without touching any device.
static bool Choose(const std::optional<std::vector<Adapter>> &adapters, Adapter *chosen, std::string *why) {
    if (!adapters)
        return Fail(why, "the i2c-dev module is not loaded (" +
                             korin::i2c_sys::AsRoot("try", {"modprobe i2c-dev"}) + ")");
    if (adapters->empty())
        return Fail(why, "no TV card I2C bus found: no I2C adapters are registered");
    std::string setting, refused;
    if (!korin::ReadSetting("KORIN_I2C_BUS", &setting, &refused)) return Fail(why, refused);
    if (!setting.empty()) return ChooseNamed(*adapters, setting, chosen, why);
    return ChooseOnlyCard(*adapters, chosen, why);
}

static bool Identify(Adapter *chosen, std::string *why) { return Choose(SurveyAdapters(), chosen, why); }

static void Release(OpenBus &open) {
    const korin::i2c_sys::Ops &sys = korin::i2c_sys::Sys();
    if (open.fd >= 0) {
        sys.flock(open.fd, LOCK_UN);
        sys.close(open.fd);
    }
    open = {};
}

static void Release() { Release(g_open); }

// How far the set-up of a chosen bus got before it stopped.
enum class Step { Open, Node, Lock, Functions, Address };

struct SetupFailure {
    Step step = Step::Open;
    int err = 0;
    std::string reason;  // what stopped it, one sentence
    std::string remedy;  // what the user can do about it; may be empty
};

// The message a run fails with: the reason, then the way out.
static std::string Sentence(const SetupFailure &f) {
    return f.remedy.empty() ? f.reason : f.reason + "; " + f.remedy;
}

static bool Stop(SetupFailure *f, Step step, int err, std::string reason, std::string remedy = "") {
    *f = {step, err, std::move(reason), std::move(remedy)};
    return false;
}

// Whether the node's POSIX ACL gives this user read and write, as logind's
// uaccess grant does ("user:NAME:rw-"), the mask allowing.
static bool AclGrantsReadWrite(const std::string &dev, uid_t uid) {
    unsigned char buf[sizeof(posix_acl_xattr_header) + 64 * sizeof(posix_acl_xattr_entry)];
    const ssize_t n = korin::i2c_sys::Sys().getxattr(dev.c_str(), "system.posix_acl_access", buf, sizeof buf);
    const std::size_t head = sizeof(posix_acl_xattr_header), each = sizeof(posix_acl_xattr_entry);
    if (n < static_cast<ssize_t>(head) || (static_cast<std::size_t>(n) - head) % each != 0) return false;
    auto le16 = [&](std::size_t at) { return unsigned(buf[at]) | unsigned(buf[at + 1]) << 8; };
    auto le32 = [&](std::size_t at) { return unsigned(le16(at)) | unsigned(le16(at + 2)) << 16; };
    if (le32(0) != POSIX_ACL_XATTR_VERSION) return false;
    std::optional<unsigned> user;
    unsigned mask = ACL_READ | ACL_WRITE | ACL_EXECUTE;
    for (std::size_t at = head; at + each <= static_cast<std::size_t>(n); at += each) {
        const unsigned tag = le16(at), perm = le16(at + 2), id = le32(at + 4);
        if (tag == ACL_USER && id == uid) user = perm;
        if (tag == ACL_MASK) mask = perm;
    }
    const unsigned rw = ACL_READ | ACL_WRITE;
    return user && (*user & mask & rw) == rw;
}

static std::string Octal(unsigned mode) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", mode & 07777);
    return buf;
}

// Why this user may not open dev read-write, and what would let it: the
// uaccess grant the package's udev rule asks for (given only to the user at
// the machine's own seat), and the node's group.
static bool NoAccess(const std::string &dev, int err, SetupFailure *f) {
    const korin::i2c_sys::Ops &sys = korin::i2c_sys::Sys();
    const bool at_seat = sys.at_seat();
    const bool granted = AclGrantsReadWrite(dev, sys.getuid());
    std::vector<std::string> causes;
    if (!at_seat)
        causes.push_back("this session is not at the machine's own seat, the only place udev's uaccess grant goes");
    else if (!granted)
        causes.push_back("it has no uaccess grant for this user");
    struct stat st {};
    std::string group;
    bool group_may = false, in_group = false;
    if (sys.stat(dev.c_str(), &st) == 0) {
        const std::string name = sys.group_name(st.st_gid);
        group = name.empty() ? std::to_string(st.st_gid) : korin::Printable(name);
        group_may = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
        for (gid_t g : sys.groups()) in_group = in_group || g == st.st_gid;
        if (group_may && !in_group)
            causes.push_back("its group " + group + " may open it, and this user is not in that group");
        else if (!group_may)
            causes.push_back("its group " + group + " may not open it either (mode " + Octal(st.st_mode) + ")");
    }
    std::string reason = "no permission to open " + dev + " read-write";
    for (std::size_t i = 0; i < causes.size(); ++i) reason += (i ? "; " : " (") + causes[i];
    if (!causes.empty()) reason += ")";

    using korin::i2c_sys::AsRoot;
    const std::string replay = "udevadm trigger --action=change --subsystem-match=i2c-dev";
    std::string remedy;
    if (at_seat && !granted && sys.udev_rule_installed())
        remedy = AsRoot("apply the package's udev rule, which grants the node to the user at the seat, to the node",
                        {replay});
    else if (at_seat && !granted)
        remedy = AsRoot("install the package's udev rule, which grants the node to the user at the seat, and apply it",
                        {replay});
    else if (group_may && !in_group)
        remedy = "log in at the machine's own seat, or join group " + group + " (" +
                 AsRoot("", {"usermod -aG " + group + " $USER"}) + ", then log in again)";
    else if (sys.group_exists("i2c"))
        remedy = "the package's udev rule grants it to the user logged in at the machine's own seat; otherwise "
                 "add your user to the i2c group (" + AsRoot("", {"usermod -aG i2c $USER"}) +
                 ", then log in again) or " + AsRoot("run", {"chgrp i2c " + dev, "chmod g+rw " + dev});
    else
        // Only the i2c-tools package makes a group i2c; a fresh system has
        // none, so advice naming it would fail.
        remedy = "the package's udev rule grants it to the user logged in at the machine's own seat; otherwise, " +
                 AsRoot("until the next boot, give it to your user", {"chown $USER " + dev});
    return Stop(f, Step::Open, err, reason, remedy);
}

// The transfer mechanism's set-up on a bus already chosen: open and lock the
// node, check that the adapter does byte-data transfers, address the EEPROM.
// Whether the bus may be written at all is not this function's question.
// expected, when known, is the device number sysfs gave for the adapter
// that was judged: the node is used only if it is that adapter's. On
// success *fd is the node, locked and addressed.
static bool SetUpNode(int bus, const std::string &which, const std::optional<DevNumber> &expected, int *fd_out,
                      SetupFailure *f) {
    const korin::i2c_sys::Ops &sys = korin::i2c_sys::Sys();
    const std::string dev = DevicePath(bus);
    int fd = sys.open(dev.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == EACCES || err == EPERM) return NoAccess(dev, err, f);
        if (err == ENOENT)
            return Stop(f, Step::Open, err, dev + " does not exist although sysfs lists " + which + " (is udev running?)");
        return Stop(f, Step::Open, err, "cannot open " + dev + ": " + std::strerror(err));
    }

    // A node under /dev is only a name: whoever could put another device
    // there would have it written to. The open node must be the character
    // device sysfs gave for the adapter that was checked.
    if (expected) {
        struct stat st {};
        if (sys.fstat(fd, &st) != 0) {
            int err = errno;
            sys.close(fd);
            return Stop(f, Step::Node, err, "cannot examine " + dev + ": " + std::strerror(err));
        }
        const DevNumber got{major(st.st_rdev), minor(st.st_rdev)};
        if (!S_ISCHR(st.st_mode) || !(got == *expected)) {
            sys.close(fd);
            const std::string want = std::to_string(expected->major) + ":" + std::to_string(expected->minor);
            return Stop(f, Step::Node, 0,
                        "refusing " + dev + ": it is not the i2c-dev node of " + which + " (" +
                            (S_ISCHR(st.st_mode) ? "device " + std::to_string(got.major) + ":" +
                                                       std::to_string(got.minor)
                                                 : std::string("not a character device")) +
                            ", where sysfs gives " + want + ")");
        }
    }

    // Stops two programs from interleaving transfers on the card for the
    // whole run, not just one byte.
    if (sys.flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        sys.close(fd);
        if (err == EWOULDBLOCK)
            return Stop(f, Step::Lock, err, "another program is using " + dev,
                        "let it finish, or close it, and try again");
        return Stop(f, Step::Lock, err, "cannot lock " + dev + ": " + std::strerror(err));
    }

    auto give_up = [&](Step step, int err, const std::string &reason, const std::string &remedy = "") {
        sys.flock(fd, LOCK_UN);
        sys.close(fd);
        return Stop(f, step, err, reason, remedy);
    };

    unsigned long funcs = 0;
    if (sys.ioctl(fd, I2C_FUNCS, reinterpret_cast<unsigned long>(&funcs)) != 0) {
        int err = errno;
        return give_up(Step::Functions, err, "cannot ask " + which + " what it supports: " + std::strerror(err));
    }
    // Several capture chips offer only SMBus emulation; byte-data transfers
    // are what this back-end needs, and all of them provide those.
    const unsigned long needed = I2C_FUNC_SMBUS_READ_BYTE_DATA | I2C_FUNC_SMBUS_WRITE_BYTE_DATA;
    if ((funcs & needed) != needed)
        return give_up(Step::Functions, 0,
                       which + " cannot do SMBus byte-data reads and writes (functionality " +
                           Hex(static_cast<unsigned>(funcs), 8) + ")");

    // Plain I2C_SLAVE, so a kernel driver that owns the address keeps it.
    if (sys.ioctl(fd, I2C_SLAVE, kEepromAddress) != 0) {
        int err = errno;
        if (err == EBUSY) {
            const std::string client = std::to_string(bus) + "-0050";
            const std::optional<std::string> driver = korin::i2c_sys::LinkTargetName(
                korin::i2c_sys::SysfsRoot() + "/bus/i2c/devices/" + client + "/driver");
            return give_up(Step::Address, err,
                           "a kernel driver" + (driver ? " (" + korin::Printable(*driver) + ")" : std::string()) +
                               " owns address 0x50 on " + which,
                           korin::i2c_sys::AsRoot("unbind it first",
                                                  {"tee /sys/bus/i2c/devices/" + client + "/driver/unbind"},
                                                  "echo " + client));
        }
        return give_up(Step::Address, err,
                       "cannot address the EEPROM at 0x50 on " + which + ": " + std::strerror(err));
    }

    *fd_out = fd;
    return true;
}

// The set-up of a bus the policy accepted, as every run and every report
// makes it.
static bool SetUpCard(const Adapter &a, OpenBus *open, SetupFailure *f) {
    int fd = -1;
    if (!SetUpNode(a.bus, Describe(a), a.dev, &fd, f)) return false;
    *open = {fd, a.bus, a.family->eio_means_nak, a.family->acks_checked};
    return true;
}

// How the card comes to use bytes written to its EEPROM: its capture
// driver reads them when it binds to the card, so until the driver is
// reloaded the card keeps the identity it had. A chip of several PCI
// functions (cx88) has a module for each, all holding the part that read
// the EEPROM: they go out together and come back together.
static std::string ReloadAdvice(const Adapter &a) {
    using namespace korin::i2c_sys;
    const std::filesystem::path device(a.parent);
    const std::string name = device.filename().string();
    const std::size_t dot = name.rfind('.');
    std::vector<std::string> drivers, modules;
    bool built_in = false;
    for (const std::string &function : ListDir(device.parent_path().string()).value_or(std::vector<std::string>{})) {
        if (function != name && (dot == std::string::npos || function.compare(0, dot + 1, name, 0, dot + 1) != 0))
            continue;
        const std::string dir = (device.parent_path() / function).string();
        const std::string driver = LinkTargetName(dir + "/driver").value_or("");
        if (std::find(a.family->drivers.begin(), a.family->drivers.end(), driver) == a.family->drivers.end())
            continue;
        drivers.push_back(driver);
        const std::optional<std::string> module = LinkTargetName(dir + "/driver/module");
        if (module)
            modules.push_back(korin::Printable(*module));
        else
            built_in = true;
    }
    if (drivers.empty()) return "";
    std::string named;
    for (std::size_t i = 0; i < drivers.size(); ++i)
        named += (i == 0 ? "" : i + 1 == drivers.size() ? " and " : ", ") + drivers[i];
    const bool one = drivers.size() == 1;
    if (built_in)
        return named + ", built into the kernel, " + (one ? "reads" : "read") +
               " the card's EEPROM only when binding to the card: until the machine restarts, the card keeps its "
               "old identity.";
    std::string remove = "modprobe -r", load = one ? "modprobe" : "modprobe -a";
    for (const std::string &m : modules) remove += " " + m;
    for (auto m = modules.rbegin(); m != modules.rend(); ++m) load += " " + *m;
    return named + (one ? " reads" : " read") + " the card's EEPROM only when binding to the card: until " +
           (one ? "it is" : "they are") + " reloaded (" + AsRoot("", {remove, load}) +
           ") or the machine restarts, the card keeps its old identity.";
}

static bool I2cOpen(std::string *why) {
    Release();
    Adapter a;
    if (!Identify(&a, why)) return false;
    korin::NameCard("I2C adapter " + Describe(a) + ", " + DevicePath(a.bus) + ", PCI device " + a.pci);
    korin::NameReload(ReloadAdvice(a));
    // The PCI device and the name: the bus number may change at the next
    // boot, and the name alone is the same for two cards alike.
    korin::IdentifyCard("pci " + a.pci + " " + a.name);
    SetupFailure f;
    if (!SetUpCard(a, &g_open, &f)) return Fail(why, Sentence(f));
    korin::TracePrintable("# i2c-dev: using %s (%s driver) through %s, EEPROM at 0x50", Describe(a).c_str(),
                 a.family->label, DevicePath(a.bus).c_str());
    return true;
}

// The bus the test-only mechanism drives; see backend_i2cdev_testing.h.
static int g_unjudged_bus = -1;

static bool UnjudgedOpen(std::string *why) {
    Release();
    Adapter a;
    a.bus = g_unjudged_bus;
    a.name = korin::i2c_sys::ReadFirstLine(korin::i2c_sys::SysfsRoot() + "/class/i2c-dev/i2c-" +
                                           std::to_string(a.bus) + "/name")
                 .value_or("");
    const std::string which = Describe(a);
    const std::optional<DevNumber> dev = ReadDevNumber(korin::i2c_sys::SysfsRoot() + "/class/i2c-dev/i2c-" +
                                                       std::to_string(a.bus) + "/dev");
    int fd = -1;
    SetupFailure f;
    if (!SetUpNode(a.bus, which, dev, &fd, &f)) return Fail(why, Sentence(f));
    g_open = {fd, a.bus, /*eio_means_nak=*/false, /*acks_checked=*/true};
    korin::TracePrintable("# i2c-dev: testing the transfers on %s, not judged", which.c_str());
    return true;
}

static bool Usable(uint8_t device, const char *what) {
    if (g_open.fd < 0) {
        korin::TracePrintable("# i2c-dev: %s refused: the bus is not open", what);
        return false;
    }
    if (device != kEepromAddress) {
        korin::TracePrintable("# i2c-dev: %s refused: device 0x%02X is not the card EEPROM at 0x50",
                     what, device);
        return false;
    }
    return true;
}

// *error, when given, gets the errno of a failed bus.
static korin::BusResult Transfer(const OpenBus &open, uint8_t read_write, uint8_t offset, i2c_smbus_data *data,
                                 const char *what, int *error = nullptr) {
    i2c_smbus_ioctl_data args{};
    args.read_write = read_write;
    args.command = offset;
    args.size = I2C_SMBUS_BYTE_DATA;
    args.data = data;
    if (korin::i2c_sys::Sys().ioctl(open.fd, I2C_SMBUS, reinterpret_cast<unsigned long>(&args)) == 0)
        return korin::BusResult::Ack;
    int err = errno;
    // A part that does not acknowledge: busy in its write cycle, or absent.
    if (err == ENXIO || err == EREMOTEIO || err == EAGAIN || (err == EIO && open.eio_means_nak))
        return korin::BusResult::Nak;
    korin::TracePrintable("# i2c-dev: %s at 0x%02X on i2c-%d failed: %s", what, offset, open.bus, std::strerror(err));
    if (error) *error = err;
    return korin::BusResult::Error;
}

static korin::BusResult Transfer(uint8_t read_write, uint8_t offset, i2c_smbus_data *data, const char *what) {
    return Transfer(g_open, read_write, offset, data, what);
}

// One adapter as a run would meet it: the verdict, then for a card's bus
// the run's own set-up and one read of one byte, released at once.
static korin::i2cdev::AdapterCheck Check(const Adapter &a) {
    korin::i2cdev::AdapterCheck c;
    c.bus = a.bus;
    c.name = a.name;
    c.node = DevicePath(a.bus);
    c.pci = a.pci;
    c.accepted = a.family != nullptr;
    if (!a.family) {
        c.reason = a.refusal;
        return c;
    }
    OpenBus probe;
    SetupFailure f;
    if (!SetUpCard(a, &probe, &f)) {
        c.openable = f.step != Step::Open;
        if (f.step == Step::Address && f.err == EBUSY) c.driver_at_0x50 = true;
        c.reason = f.reason;
        c.remedy = f.remedy;
        return c;
    }
    c.openable = true;
    c.driver_at_0x50 = false;
    i2c_smbus_data data{};
    int err = 0;
    const korin::BusResult r = Transfer(probe, I2C_SMBUS_READ, 0x00, &data, "read", &err);
    Release(probe);
    c.eeprom_answers = r == korin::BusResult::Ack;
    c.ready = r == korin::BusResult::Ack;
    if (r == korin::BusResult::Nak) {
        c.reason = "the EEPROM at 0x50 on " + Describe(a) + " does not answer a one-byte read";
        c.remedy = "the card may have no EEPROM there; nothing can be programmed on this bus";
    } else if (r == korin::BusResult::Error) {
        c.reason = "a one-byte read at 0x00 on " + Describe(a) + " failed: " + std::strerror(err);
    }
    return c;
}

namespace korin::i2cdev {

Diagnosis Diagnose() {
    Diagnosis d;
    d.supported = true;
    for (const CardFamily &f : CardFamilies())
        if (std::find(d.capture_drivers.begin(), d.capture_drivers.end(), f.drivers[0]) == d.capture_drivers.end())
            d.capture_drivers.push_back(f.drivers[0]);
    const std::string pci = korin::i2c_sys::SysfsRoot() + "/bus/pci/devices";
    for (const std::string &address : korin::i2c_sys::ListDir(pci).value_or(std::vector<std::string>{})) {
        const std::string dir = pci + "/" + address;
        const std::optional<unsigned> pci_class = ReadHex(dir + "/class"), vendor = ReadHex(dir + "/vendor"),
                                      device = ReadHex(dir + "/device");
        if (!pci_class || !vendor || !device) continue;
        const char *module = korin::i2c_cards::CaptureModule(*pci_class, *vendor, *device);
        if (!module) continue;
        d.capture_devices.push_back(
            {address, *vendor, *device, korin::i2c_sys::LinkTargetName(dir + "/driver").value_or(""), module});
    }
    const std::optional<std::vector<Adapter>> adapters = SurveyAdapters();
    d.i2c_dev_loaded = adapters.has_value();
    std::string refused;
    if (!ReadSetting("KORIN_I2C_BUS", &d.setting, &refused)) d.setting.clear();
    if (adapters) {
        for (const Adapter &a : *adapters) d.adapters.push_back(Check(a));
    } else if (std::optional<std::vector<Adapter>> seen = SurveyAdapters(false)) {
        // No node to open, so nothing is accepted; the verdict is said.
        for (const Adapter &a : *seen) {
            AdapterCheck c;
            c.bus = a.bus;
            c.name = a.name;
            c.node = DevicePath(a.bus);
            c.pci = a.pci;
            c.reason = a.family ? "it is a " + std::string(a.family->label) +
                                      " card's bus, with no node while i2c-dev is not loaded"
                                : a.refusal;
            d.adapters.push_back(c);
        }
    }
    Adapter chosen;
    if (Choose(adapters, &chosen, &d.choice_failure)) {
        for (std::size_t i = 0; i < d.adapters.size(); ++i)
            if (d.adapters[i].bus == chosen.bus) d.chosen = i;
    }
    return d;
}

}  // namespace korin::i2cdev

static korin::BusResult I2cWriteByte(uint8_t device, uint8_t offset, uint8_t value) {
    if (!Usable(device, "write")) return korin::BusResult::Error;
    i2c_smbus_data data{};
    data.byte = value;
    korin::BusResult r = Transfer(I2C_SMBUS_WRITE, offset, &data, "write");
    // Without acknowledges the next transfer could land inside the write
    // cycle unseen; wait out the longest one before anything else goes on
    // the bus.
    if (r == korin::BusResult::Ack && !g_open.acks_checked) std::this_thread::sleep_for(korin::kWriteCycleLimit);
    return r;
}

static korin::BusResult I2cReadByte(uint8_t device, uint8_t offset, uint8_t *value) {
    if (!Usable(device, "read")) return korin::BusResult::Error;
    i2c_smbus_data data{};
    korin::BusResult r = Transfer(I2C_SMBUS_READ, offset, &data, "read");
    if (r == korin::BusResult::Ack && value) *value = data.byte;
    return r;
}

static void I2cClose() {
    if (g_open.fd >= 0) korin::TracePrintable("# i2c-dev: released %s", DevicePath(g_open.bus).c_str());
    Release();
}

#else  // not Linux

static bool I2cOpen(std::string *why) {
    korin::TracePrintable("# i2c-dev: real hardware is supported on Linux only");
    if (why) *why = "real hardware is supported on Linux only";
    return false;
}
static korin::BusResult I2cWriteByte(uint8_t, uint8_t, uint8_t) {
    return korin::BusResult::Error;
}
static korin::BusResult I2cReadByte(uint8_t, uint8_t, uint8_t *) {
    return korin::BusResult::Error;
}
static void I2cClose() {}

namespace korin::i2cdev {

Diagnosis Diagnose() { return {}; }

}  // namespace korin::i2cdev

#endif

namespace korin {

const Backend kI2cDevBackend = {
    .name = "i2c-dev",
    .open = I2cOpen,
    .write_byte = I2cWriteByte,
    .read_byte = I2cReadByte,
    .close = I2cClose,
    // About every millisecond, as the kernel's EEPROM driver polls a part
    // in its write cycle.
    .poll_interval_us = 1000,
    // Nothing to free: the open bus is a plain value.
    .release = nullptr,
};

}  // namespace korin

#if defined(__linux__)

#include "driver/backend_i2cdev_testing.h"

namespace korin {

const Backend &I2cDevMechanismForTesting(int bus) {
    static const Backend mechanism = [] {
        Backend b = kI2cDevBackend;
        b.name = "i2c-dev transfers, bus not judged";
        b.open = UnjudgedOpen;
        return b;
    }();
    g_unjudged_bus = bus;
    return mechanism;
}

}  // namespace korin

#endif
