// The udev rule that grants the user at the seat access to TV card buses,
// against the back-end that judges them: over one table of adapters, both
// must accept and refuse the same ones. The rule is judged by udev itself
// (udevadm test, over the fake sysfs tree mounted on /sys in a private
// mount namespace), the back-end by its own open().
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "driver/backend.h"
#include "driver/backend_i2cdev.h"
#include "driver/i2c_cards.h"
#include "driver/i2c_sys.h"
#include "tests/i2cdev/adapter_cases.h"
#include "tests/i2cdev/fake_bus.h"
#include "tests/i2cdev/fake_sysfs.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;
using fake::FakeAdapter;

struct Case {
    FakeAdapter adapter;
    bool card;            // whether it is a TV card's bus
};

FakeAdapter Pci(const std::string &name, const std::string &driver, unsigned pci_class, unsigned vendor) {
    return {0, name, "pci", driver, pci_class, vendor};
}

// The adapters of the back-end's own tests, and names at the edges of the
// patterns.
std::vector<Case> Table() {
    std::vector<Case> cases;
    for (const FakeAdapter &a : fake::TvCardAdapters()) cases.push_back({a, true});
    for (const fake::Named &n : fake::SmbusHostCases()) cases.push_back({n.adapter, false});
    for (const fake::NotACard &n : fake::OtherAdapterCases()) cases.push_back({n.adapter, false});
    const std::vector<Case> edges = {
        {Pci("bt878 #12 [sw]", "bttv", 0x040000, 0x109e), true},
        {Pci("saa7134[31]", "saa7134", 0x048000, 0x1131), true},
        // udev drops trailing white space before it matches; so does the
        // back-end.
        {Pci("bt878 #0 [sw] ", "bttv", 0x040000, 0x109e), true},
        {Pci("cx88[0]", "cx23885", 0x040000, 0x14f1), false},
        {Pci("saa7134[0]", "saa7134", 0x048000, 0x14f1), false},
        {Pci("bt878 #100 [sw]", "bttv", 0x040000, 0x109e), false},
        {Pci("bt868 #0 [sw]", "bttv", 0x040000, 0x109e), false},
        {Pci("bt878 #0  [sw]", "bttv", 0x040000, 0x109e), false},
        {Pci("BT878 #0 [sw]", "bttv", 0x040000, 0x109e), false},
        {Pci("bt878 # [sw]", "bttv", 0x040000, 0x109e), false},
        {Pci("saa7134[a]", "saa7134", 0x048000, 0x1131), false},
        {Pci("cx88[]", "cx8800", 0x040000, 0x14f1), false},
        {Pci(" cx88[0]", "cx8800", 0x040000, 0x14f1), false},
    };
    cases.insert(cases.end(), edges.begin(), edges.end());
    // One tree holds them all, each on a bus and PCI slot of its own.
    for (size_t i = 0; i < cases.size(); ++i) {
        cases[i].adapter.bus = static_cast<int>(i) + 1;
        cases[i].adapter.slot.clear();
    }
    // cx23885 cards register three buses each under one name, and only the
    // first holds the EEPROM: a name and a PCI parent alone cannot tell
    // them apart. One card on buses that follow each other, then two cards
    // whose buses interleave, as cards probed at the same time can get.
    const int next = static_cast<int>(cases.size()) + 1;
    for (const auto &[buses, card, slot] :
         std::vector<std::tuple<std::vector<int>, int, std::string>>{
             {{next, next + 1, next + 2}, 0, "0000:c0:00.0"},
             {{next + 3, next + 5, next + 7}, 1, "0000:c1:00.0"},
             {{next + 4, next + 6, next + 8}, 2, "0000:c2:00.0"}}) {
        const std::vector<FakeAdapter> adapters = fake::Cx23885Card(buses, card, slot);
        for (size_t i = 0; i < adapters.size(); ++i) cases.push_back({adapters[i], i == 0});
    }
    return cases;
}

std::string Describe(const Case &c) {
    std::ostringstream os;
    fake::PrintTo(c.adapter, &os);
    return os.str();
}

class UdevRule : public ::testing::Test {
protected:
    void SetUp() override {
        for (const Case &c : table) sysfs.Add(c.adapter);
        korin::i2c_sys::SetSysfsRootForTesting(sysfs.root());
    }
    void TearDown() override {
        korin::i2c_sys::SetSysfsRootForTesting("");
        ts::UnsetEnv("KORIN_I2C_BUS");
    }

    // Whether the back-end would program a card on this bus.
    bool BackEndAccepts(const Case &c) {
        fake::Bus bus;
        ts::SetEnv("KORIN_I2C_BUS", std::to_string(c.adapter.bus));
        std::string why;
        bool ok = korin::kI2cDevBackend.open(&why);
        korin::kI2cDevBackend.close();
        return ok;
    }

    const std::vector<Case> table = Table();
    ts::TempDir dir;
    fake::Sysfs sysfs{dir.file("sys")};
};

TEST_F(UdevRule, TheBuiltFileIsTheOneMadeFromTheTable) {
    EXPECT_EQ(ts::ReadFile(KORIN_UDEV_RULES), korin::i2c_cards::UdevRules(KORIN_I2C_BUS_CHECK));
}

// The rule's helper gives the back-end's verdict, asked by the name udev
// passes it.
TEST_F(UdevRule, TheBackEndJudgesTheTableAsExpected) {
    for (const Case &c : table) {
        EXPECT_EQ(BackEndAccepts(c), c.card) << Describe(c);
        std::string why;
        EXPECT_EQ(korin::I2cDevAcceptsBus("i2c-" + std::to_string(c.adapter.bus), &why), c.card)
            << Describe(c) << ": " << why;
    }
}

// Only the kernel's own name of a bus is judged; a name or number in any
// other form is no answer for the rule.
TEST_F(UdevRule, TheHelperTakesOnlyAKernelName) {
    ASSERT_TRUE(table[0].card);
    for (const std::string &name : std::vector<std::string>{"1", "i2c-01", "i2c-", "i2c-1 ", "", table[0].adapter.name}) {
        std::string why;
        EXPECT_FALSE(korin::I2cDevAcceptsBus(name, &why)) << name;
        EXPECT_EQ(why, "\"" + name + "\" is not an i2c-dev device's name (i2c-N)");
    }
}

// What udev is handed as the helper's path must reach it whole.
TEST(UdevRuleProgram, OnlyAPathUdevRunsAsWrittenIsUsed) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/usr/lib/dalcrest/korin-i2c-bus-check", true}, {"/opt/a-b_c.d/x", true},
        {"usr/lib/dalcrest/korin-i2c-bus-check", false}, {"", false},
        {"/opt/my tools/x", false},  {"/opt/x\ty", false}, {"/opt/%k", false},
        {"/opt/$kernel", false}, {"/opt/\"x", false}, {"/opt/'x", false}, {"/opt/x\\y", false}};
    for (const auto &[path, usable] : cases) EXPECT_EQ(korin::i2c_cards::UsableInRule(path), usable) << path;
}

// Why udev cannot be run here, or "" when it can.
std::string WhyNoUdev() {
    if (geteuid() != 0) return "mounting a fake /sys needs root";
    if (std::system("command -v udevadm >/dev/null 2>&1") != 0) return "udevadm is not installed";
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) return "no private mount namespace (unshare -m)";
    return "";
}

TEST_F(UdevRule, UdevGrantsExactlyTheBusesTheBackEndAccepts) {
    if (std::string why = WhyNoUdev(); !why.empty()) GTEST_SKIP() << why;

    const std::string rules = dir.file("rules"), empty = dir.file("empty"), out = dir.file("out");
    for (const std::string &d : {rules, empty, out}) fs::create_directories(d);
    ts::WriteFile(rules + "/70-dalcrest-i2c.rules", ts::ReadFile(KORIN_UDEV_RULES));
    // Only this namespace sees the fake /sys, the rule alone, and a /run and
    // /dev of its own for what udevadm records; the machine's stay as they are.
    std::string script =
        "set -e\n"
        "mount -t tmpfs tmpfs /run\n"
        "for d in /etc/udev/rules.d /usr/local/lib/udev/rules.d /lib/udev/rules.d /usr/lib/udev/rules.d; do\n"
        "  if [ -d \"$d\" ]; then mount --bind '" + empty + "' \"$d\"; fi\n"
        "done\n"
        "mount --bind '" + rules + "' /usr/lib/udev/rules.d\n"
        "mount --bind '" + sysfs.root() + "' /sys\n"
        "mount -t tmpfs tmpfs /dev\n"
        ": > /dev/null\n"
        "for n in";
    for (const Case &c : table) {
        script += ' ';
        script += std::to_string(c.adapter.bus);
    }
    script += "; do\n"
              "  SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add /sys/class/i2c-dev/i2c-$n"
              " >'" + out + "'/$n 2>&1 || true\n"
              "done\n";
    ts::WriteFile(dir.file("udev.sh"), script);
    ASSERT_EQ(std::system(("unshare -m --propagation private sh '" + dir.file("udev.sh") + "' >'" +
                           dir.file("udev.log") + "' 2>&1")
                              .c_str()),
              0)
        << ts::ReadFile(dir.file("udev.log"));

    for (const Case &c : table) {
        std::vector<std::string> lines = ts::ReadLines(out + "/" + std::to_string(c.adapter.bus));
        // udev names the rule file only to say it runs the rule's helper
        // on this bus, and that the helper refused it; anything else it says
        // about the file is a fault in the rule.
        const std::string run = std::string(KORIN_I2C_BUS_CHECK) + " i2c-" + std::to_string(c.adapter.bus);
        bool seen = false, granted = false;
        for (const std::string &line : lines) {
            seen = seen || line == "SUBSYSTEM=i2c-dev";
            granted = granted || (line.rfind("TAGS=", 0) == 0 && line.find(":uaccess:") != std::string::npos);
            if (line.find("70-dalcrest-i2c.rules:") == std::string::npos) continue;
            EXPECT_TRUE(line.ends_with(" Running PROGRAM '" + run + "'") ||
                        (!c.card && line.ends_with(" Command \"" + run + "\" returned 1 (error)")))
                << "udev finds fault: " << line;
        }
        ASSERT_TRUE(seen) << "udev did not take " << Describe(c) << " for a device:\n"
                          << ts::ReadFile(out + "/" + std::to_string(c.adapter.bus));
        EXPECT_EQ(granted, BackEndAccepts(c)) << Describe(c);
        EXPECT_EQ(granted, c.card) << Describe(c);
    }
}

}  // namespace
