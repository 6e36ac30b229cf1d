// detect: what this machine offers for reaching a real card, and what to do
// next. Every adapter with the i2c-dev back-end's verdict; for each card's
// bus the run's own set-up and a read of one byte. Nothing is written.
#include "driver/backend_i2cdev.h"
#include "driver/settings.h"
#include "tool/command.h"
#include "driver/json.h"
#if defined(__linux__)
#include "driver/i2c_sys.h"
#endif

#include <cstdio>

namespace korin_tool {

extern const Command kDetectCommand;

namespace {

#if defined(__linux__)

using korin::Printable;
using korin::PrintableAlready;
using korin::i2c_sys::AsRoot;
using korin::i2cdev::AdapterCheck;
using korin::i2cdev::CaptureDevice;
using korin::i2cdev::Diagnosis;

// A --bus value a shell takes back as it stands.
std::string ShellWord(const std::string &text) {
    bool plain = !text.empty();
    for (char c : text)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.' || c == ':');
    if (plain) return text;
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// How --bus names an adapter: by its name when that is the only card's bus
// of that name and prints as it is, otherwise by its PCI device (both
// outlive a renumbering of the buses at boot), and by its number only when
// it has neither.
std::string BusArgument(const Diagnosis &d, const AdapterCheck &a) {
    int same = 0;
    for (const AdapterCheck &b : d.adapters) same += b.accepted && b.name == a.name;
    if (same == 1 && !a.name.empty() && Printable(a.name) == a.name) return ShellWord(a.name);
    if (!a.pci.empty()) return a.pci;
    return std::to_string(a.bus);
}

std::string DescribeDevice(const CaptureDevice &c) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", c.vendor & 0xffff, c.device & 0xffff);
    return Printable(c.address) + " (" + ids + ")";
}

// As the back-end's own messages name it, cut and escaped the same way.
std::string Describe(const AdapterCheck &a) { return korin::i2cdev::DescribeAdapter(a.bus, a.name); }

// The one line saying what to do next. Like the back-end's reasons it is
// made of printable parts (a --bus value a shell word, its controls escaped
// as it is shown), so that nothing in it is escaped twice.
std::string NextStep(const Diagnosis &d, const Options &options) {
    bool card_bus = false;
    for (const AdapterCheck &a : d.adapters) card_bus = card_bus || a.accepted;
    // Without its capture driver a card has no I2C adapter at all, so
    // nothing about i2c-dev can help until that driver is there.
    if (!card_bus)
        for (const CaptureDevice &c : d.capture_devices)
            if (c.driver.empty())
                return AsRoot("load the capture driver of the TV card at " + DescribeDevice(c),
                              {"modprobe " + c.module});
    if (!card_bus && d.capture_devices.empty())
        return "no TV card is on this machine's PCI bus (no multimedia device of a chip the back-end knows): "
               "there is nothing here to program";
    if (!d.i2c_dev_loaded)
        return AsRoot("load i2c-dev", {"modprobe i2c-dev"}) +
               " (the package's udev rule loads it for a TV card; for a card already there, " +
               AsRoot("replay its events", {"udevadm trigger --action=add --subsystem-match=i2c"}) + ")";
    if (d.chosen) {
        const AdapterCheck &a = d.adapters[*d.chosen];
        if (a.ready) {
            const std::string bus = options.bus.empty() ? "" : " --bus " + ShellWord(options.bus);
            return "program the card on " + Describe(a) + ": korin-eeprom" + bus +
                   " program CODE (korin-eeprom codes lists the codes)";
        }
        return a.remedy.empty() ? Describe(a) + " cannot be programmed: " + a.reason : a.remedy;
    }
    std::vector<const AdapterCheck *> cards;
    for (const AdapterCheck &a : d.adapters)
        if (a.accepted) cards.push_back(&a);
    // With one card, only a setting (one naming another bus, or one refused)
    // keeps a run from it.
    if (!d.setting.empty() || cards.size() == 1) return d.choice_failure + "; choose a TV card's bus with --bus";
    if (cards.size() > 1) {
        std::string list;
        for (std::size_t i = 0; i < cards.size(); ++i)
            list += std::string(i == 0 ? "" : i + 1 == cards.size() ? " or " : ", ") + "--bus " +
                    BusArgument(d, *cards[i]);
        return "choose the card with " + list + ", as in: korin-eeprom --bus " + BusArgument(d, *cards[0]) +
               " detect";
    }
    std::string drivers;
    for (std::size_t i = 0; i < d.capture_drivers.size(); ++i)
        drivers += (i == 0 ? "" : i + 1 == d.capture_drivers.size() ? " or " : ", ") + d.capture_drivers[i];
    return "no TV card's bus is here: load the card's capture driver (" + AsRoot("", {"modprobe " + drivers}) +
           "), or check that the card is one the back-end knows";
}

std::string YesNo(const std::optional<bool> &v) { return !v ? "not checked" : *v ? "yes" : "no"; }

void PrintHuman(FILE *out, const Diagnosis &d, const std::string &next) {
    if (d.capture_devices.empty()) std::fprintf(out, "TV capture devices on PCI: none\n");
    for (const CaptureDevice &c : d.capture_devices)
        std::fprintf(out, "TV capture device %s: %s\n", DescribeDevice(c).c_str(),
                     c.driver.empty() ? ("no driver bound (" + c.module + " drives it)").c_str()
                                      : ("driven by " + Printable(c.driver)).c_str());
    std::fprintf(out, "i2c-dev: %s\n", d.i2c_dev_loaded ? "loaded" : "not loaded (no /dev/i2c-N nodes)");
    if (d.adapters.empty()) std::fprintf(out, "I2C adapters: none\n");
    for (std::size_t i = 0; i < d.adapters.size(); ++i) {
        const AdapterCheck &a = d.adapters[i];
        // The PCI device, as program's "Card:" line names a real card.
        std::fprintf(out, "%s  %s%s\n", Describe(a).c_str(), a.node.c_str(),
                     a.pci.empty() ? "" : ("  PCI device " + a.pci).c_str());
        if (!a.accepted) {
            std::fprintf(out, "  refused: %s\n", PrintableAlready(a.reason).c_str());
            continue;
        }
        std::fprintf(out, "  accepted: a TV card's bus\n");
        std::fprintf(out, "  may open %s read-write: %s\n", a.node.c_str(), YesNo(a.openable).c_str());
        std::fprintf(out, "  a kernel driver holds 0x50: %s\n", YesNo(a.driver_at_0x50).c_str());
        std::fprintf(out, "  the EEPROM answers a one-byte read: %s\n", YesNo(a.eeprom_answers).c_str());
        if (a.ready)
            std::fprintf(out, "  ready to program%s\n",
                         d.chosen && *d.chosen == i ? ": a run uses this card" : ", once chosen with --bus");
        else
            std::fprintf(out, "  not ready: %s\n", PrintableAlready(a.reason).c_str());
    }
    std::fprintf(out, "Next: %s\n", PrintableAlready(next).c_str());
}

void Optional(korin::JsonWriter &json, const char *key, const std::optional<bool> &v) {
    json.Key(key);
    if (v)
        json.Bool(*v);
    else
        json.Null();
}

void PrintJson(FILE *out, const Diagnosis &d, const std::string &next) {
    korin::JsonWriter json;
    json.BeginObject().Key("capture_devices").BeginArray();
    for (const CaptureDevice &c : d.capture_devices) {
        json.BeginObject().Key("address").String(c.address).Key("vendor").Number(c.vendor);
        json.Key("device").Number(c.device).Key("driver");
        if (c.driver.empty())
            json.Null();
        else
            json.String(c.driver);
        json.Key("module").String(c.module).EndObject();
    }
    json.EndArray().Key("i2c_dev_loaded").Bool(d.i2c_dev_loaded).Key("adapters").BeginArray();
    for (std::size_t i = 0; i < d.adapters.size(); ++i) {
        const AdapterCheck &a = d.adapters[i];
        json.BeginObject().Key("bus").Number(a.bus).Key("name").String(a.name).Key("accepted").Bool(a.accepted);
        json.Key("reason");
        if (a.reason.empty())
            json.Null();
        else
            json.String(a.reason);
        json.Key("node").String(a.node);
        json.Key("pci");
        if (a.pci.empty())
            json.Null();
        else
            json.String(a.pci);
        Optional(json, "openable", a.openable);
        Optional(json, "driver_at_0x50", a.driver_at_0x50);
        Optional(json, "eeprom_answers", a.eeprom_answers);
        json.Key("remedy");
        if (a.remedy.empty())
            json.Null();
        else
            json.String(a.remedy);
        json.Key("ready").Bool(a.ready).Key("chosen").Bool(d.chosen && *d.chosen == i).EndObject();
    }
    json.EndArray().Key("ready").Bool(d.Ready()).Key("next_step").String(next).EndObject();
    std::fprintf(out, "%s\n", json.Text().c_str());
}

int Detect(Context &context, const std::vector<std::string> &args) {
    int status = 0;
    if (!ParseArguments(context, kDetectCommand, args, {}, 0, 0, &status)) return status;
    const Diagnosis d = korin::i2cdev::Diagnose();
    const std::string next = NextStep(d, context.options);
    if (context.options.json)
        PrintJson(context.io.out, d, next);
    else
        PrintHuman(context.io.out, d, next);
    return d.Ready() ? 0 : 1;
}

#else

}  // namespace

// detect_windows.cpp: the driver search, as a run makes it.
int DetectDriverSearch(const Context &context);

namespace {

int Detect(Context &context, const std::vector<std::string> &args) {
    int status = 0;
    if (!ParseArguments(context, kDetectCommand, args, {}, 0, 0, &status)) return status;
    return DetectDriverSearch(context);
}

#endif

}  // namespace

const Command kDetectCommand = {
    "detect", "", "what the machine offers for a real card, and what to do next",
    "Lists the TV capture devices on PCI with the driver bound to each, says\n"
    "whether i2c-dev is loaded and lists every I2C adapter with its node, its\n"
    "PCI device (which --bus takes, and which the next boot keeps) and\n"
    "the i2c-dev back-end's verdict on it. On each TV card's bus it makes the set-up\n"
    "a programming run makes (may this user open the node, does a kernel driver\n"
    "hold 0x50) and reads one byte of the EEPROM; it never writes. The last line\n"
    "says what to do next.\n"
    "\n"
    "On Windows it reports the driver search instead: each place looked in, in\n"
    "order, with the driver libraries there; the library a run loads, its variant\n"
    "and the entry points it exports; where the profile is written and whether\n"
    "this user may write it.\n"
    "\n"
    "Exit status: 0 when the card a run would use is ready to program (on Windows:\n"
    "when a run finds a driver with every entry point it needs), 1 otherwise.\n",
    nullptr, true, Detect,
};

}  // namespace korin_tool
