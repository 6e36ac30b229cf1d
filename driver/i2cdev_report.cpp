#include "driver/i2cdev_report.h"

#include "driver/i2c_sys.h"
#include "driver/json.h"
#include "driver/settings.h"

#include <cstdio>

namespace korin::i2cdev {

namespace {

using i2c_sys::AsRoot;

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
std::string Describe(const AdapterCheck &a) { return DescribeAdapter(a.bus, a.name); }

// The one line saying what to do next. Like the back-end's reasons it is
// made of printable parts (a --bus value a shell word, its controls escaped
// as it is shown), so that nothing in it is escaped twice.
std::string NextStep(const Diagnosis &d) {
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
            // The setting chose the card (korin-eeprom's --bus is that
            // setting), so the command to run chooses it too.
            const std::string bus = d.setting.empty() ? "" : " --bus " + ShellWord(d.setting);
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

std::string Words(const Diagnosis &d, const std::string &next) {
    std::string out;
    if (d.capture_devices.empty()) out += "TV capture devices on PCI: none\n";
    for (const CaptureDevice &c : d.capture_devices)
        out += "TV capture device " + DescribeDevice(c) + ": " +
               (c.driver.empty() ? "no driver bound (" + c.module + " drives it)" : "driven by " + Printable(c.driver)) +
               "\n";
    out += std::string("i2c-dev: ") + (d.i2c_dev_loaded ? "loaded" : "not loaded (no /dev/i2c-N nodes)") + "\n";
    if (d.adapters.empty()) out += "I2C adapters: none\n";
    for (std::size_t i = 0; i < d.adapters.size(); ++i) {
        const AdapterCheck &a = d.adapters[i];
        // The PCI device, as program's "Card:" line names a real card.
        out += Describe(a) + "  " + a.node + (a.pci.empty() ? "" : "  PCI device " + a.pci) + "\n";
        if (!a.accepted) {
            out += "  refused: " + PrintableAlready(a.reason) + "\n";
            continue;
        }
        out += "  accepted: a TV card's bus\n";
        out += "  may open " + a.node + " read-write: " + YesNo(a.openable) + "\n";
        out += "  a kernel driver holds 0x50: " + YesNo(a.driver_at_0x50) + "\n";
        out += "  the EEPROM answers a one-byte read: " + YesNo(a.eeprom_answers) + "\n";
        if (a.ready)
            out += std::string("  ready to program") +
                   (d.chosen && *d.chosen == i ? ": a run uses this card" : ", once chosen with --bus") + "\n";
        else
            out += "  not ready: " + PrintableAlready(a.reason) + "\n";
    }
    return out + "Next: " + PrintableAlready(next) + "\n";
}

void Optional(JsonWriter &json, const char *key, const std::optional<bool> &v) {
    json.Key(key);
    if (v)
        json.Bool(*v);
    else
        json.Null();
}

// A string, or null where there is none.
void StringOrNull(JsonWriter &json, const char *key, const std::string &text) {
    json.Key(key);
    if (text.empty())
        json.Null();
    else
        json.String(text);
}

std::string Json(const Diagnosis &d, const std::string &next) {
    JsonWriter json;
    json.BeginObject().Key("capture_devices").BeginArray();
    for (const CaptureDevice &c : d.capture_devices) {
        json.BeginObject().Key("address").String(c.address).Key("vendor").Number(c.vendor);
        json.Key("device").Number(c.device);
        StringOrNull(json, "driver", c.driver);
        json.Key("module").String(c.module).EndObject();
    }
    json.EndArray().Key("i2c_dev_loaded").Bool(d.i2c_dev_loaded).Key("adapters").BeginArray();
    for (std::size_t i = 0; i < d.adapters.size(); ++i) {
        const AdapterCheck &a = d.adapters[i];
        json.BeginObject().Key("bus").Number(a.bus).Key("name").String(a.name).Key("accepted").Bool(a.accepted);
        StringOrNull(json, "reason", a.reason);
        json.Key("node").String(a.node);
        StringOrNull(json, "pci", a.pci);
        Optional(json, "openable", a.openable);
        Optional(json, "driver_at_0x50", a.driver_at_0x50);
        Optional(json, "eeprom_answers", a.eeprom_answers);
        StringOrNull(json, "remedy", a.remedy);
        json.Key("ready").Bool(a.ready).Key("chosen").Bool(d.chosen && *d.chosen == i).EndObject();
    }
    json.EndArray().Key("ready").Bool(d.Ready()).Key("next_step").String(next).EndObject();
    return json.Text() + "\n";
}

}  // namespace

std::string Report(const Diagnosis &d, ReportForm form) {
    const std::string next = NextStep(d);
    return form == ReportForm::Json ? Json(d, next) : Words(d, next);
}

}  // namespace korin::i2cdev
