// The udev rule that grants the user at the seat access to TV card buses,
// against the back-end that judges them: over one table of adapters, the
// rule grants every bus of a card the back-end accepts and nothing else,
// and loads i2c-dev for exactly those adapters. The rule judged is the one
// an install puts into a prefix an ordinary user owns; udev runs as root,
// so nothing in it may run a file that user can change. udev itself judges
// it (udevadm test, over the fake sysfs tree mounted on /sys in a private
// mount namespace), from what it says it would do, never from a program it
// runs: udevadm test stopped running programs in systemd 257.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "driver/backend.h"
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
    bool card;    // a bus of a TV card: granted, and i2c-dev loaded for it
    bool eeprom;  // the bus the back-end writes to
};

FakeAdapter Pci(const std::string &name, const std::string &driver, unsigned pci_class, unsigned vendor) {
    return {0, name, "pci", driver, pci_class, vendor};
}

// A name each alternative of the family's patterns accepts: its first
// alternative with every class and escape made concrete.
std::string NameOf(const korin::i2c_cards::CardFamily &f) {
    std::string glob = f.name_globs;
    glob = glob.substr(0, glob.find('|'));
    std::string name;
    for (size_t i = 0; i < glob.size(); ++i) {
        if (glob[i] == '\\' && i + 1 < glob.size()) {
            name += glob[++i];
        } else if (glob[i] == '[') {
            name += glob[i + 1];  // the first member of the class
            i = glob.find(']', i + 2);
        } else {
            name += glob[i];
        }
    }
    return name;
}

// The adapters of the back-end's own tests, and names at the edges of the
// patterns.
std::vector<Case> Table() {
    std::vector<Case> cases;
    for (const FakeAdapter &a : fake::TvCardAdapters()) cases.push_back({a, true, true});
    for (const fake::Named &n : fake::SmbusHostCases()) cases.push_back({n.adapter, false, false});
    for (const fake::NotACard &n : fake::OtherAdapterCases()) cases.push_back({n.adapter, false, false});
    const std::vector<Case> edges = {
        {Pci("bt878 #12 [sw]", "bttv", 0x040000, 0x109e), true, true},
        {Pci("saa7134[31]", "saa7134", 0x048000, 0x1131), true, true},
        // udev drops trailing white space before it matches; so does the
        // back-end.
        {Pci("bt878 #0 [sw] ", "bttv", 0x040000, 0x109e), true, true},
        {Pci("cx88[0]", "cx23885", 0x040000, 0x14f1), false, false},
        {Pci("saa7134[0]", "saa7134", 0x048000, 0x14f1), false, false},
        {Pci("bt878 #100 [sw]", "bttv", 0x040000, 0x109e), false, false},
        {Pci("bt868 #0 [sw]", "bttv", 0x040000, 0x109e), false, false},
        {Pci("bt878 #0  [sw]", "bttv", 0x040000, 0x109e), false, false},
        {Pci("BT878 #0 [sw]", "bttv", 0x040000, 0x109e), false, false},
        {Pci("bt878 # [sw]", "bttv", 0x040000, 0x109e), false, false},
        {Pci("saa7134[a]", "saa7134", 0x048000, 0x1131), false, false},
        {Pci("cx88[]", "cx8800", 0x040000, 0x14f1), false, false},
        {Pci(" cx88[0]", "cx8800", 0x040000, 0x14f1), false, false},
        // A graphics card's DDC bus, where a monitor's EEPROM answers at 0x50.
        {Pci("DPDDC-B", "i915", 0x030000, 0x8086), false, false},
    };
    cases.insert(cases.end(), edges.begin(), edges.end());
    // One tree holds them all, each on a bus and PCI slot of its own.
    for (size_t i = 0; i < cases.size(); ++i) {
        cases[i].adapter.bus = static_cast<int>(i) + 1;
        cases[i].adapter.slot.clear();
    }
    // cx23885 cards register three buses each under one name, all the
    // card's own; only the first holds the EEPROM. One card on buses that
    // follow each other, then two cards whose buses interleave, as cards
    // probed at the same time can get.
    const int next = static_cast<int>(cases.size()) + 1;
    for (const auto &[buses, card, slot] :
         std::vector<std::tuple<std::vector<int>, int, std::string>>{
             {{next, next + 1, next + 2}, 0, "0000:c0:00.0"},
             {{next + 3, next + 5, next + 7}, 1, "0000:c1:00.0"},
             {{next + 4, next + 6, next + 8}, 2, "0000:c2:00.0"}}) {
        const std::vector<FakeAdapter> adapters = fake::Cx23885Card(buses, card, slot);
        for (size_t i = 0; i < adapters.size(); ++i) cases.push_back({adapters[i], true, i == 0});
    }
    // Nested trees: an adapter whose own PCI device is driven by another
    // driver than the card's (the chip's audio function under snd_bt87x),
    // or by none, below a device a capture driver drives. Only the
    // adapter's own parent makes it a card's, as the back-end judges it,
    // for every family of the table.
    int bus = static_cast<int>(cases.size()) + 1;
    int outer = 0xd0;
    for (const korin::i2c_cards::CardFamily &f : korin::i2c_cards::CardFamilies()) {
        char slot[32];
        std::snprintf(slot, sizeof slot, "0000:%02x:00.0", outer++);
        const std::string name = NameOf(f);
        FakeAdapter card = Pci(name, f.drivers.front(), 0x040000, f.vendor);
        card.bus = bus++;
        card.slot = slot;
        cases.push_back({card, true, true});
        for (const char *other : {"snd_bt87x", ""}) {
            FakeAdapter inner = Pci(name, other, 0x048000, f.vendor);
            inner.bus = bus++;
            inner.slot = std::string(slot) + "/" + std::string(slot).substr(0, 10) + "01.1";
            if (!*other) inner.slot.back() = '2';
            cases.push_back({inner, false, false});
        }
    }
    return cases;
}

std::string Describe(const Case &c) {
    std::ostringstream os;
    fake::PrintTo(c.adapter, &os);
    return os.str();
}

// One key of a udev rule: KEY{attribute}OPERATOR"value".
struct RuleKey {
    std::string key, attribute, op, value;
};

std::vector<RuleKey> RuleKeys(const std::string &line) {
    static const std::regex key(R"re(([A-Z_]+)(\{([^}]*)\})?\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)")re");
    std::vector<RuleKey> keys;
    for (std::sregex_iterator m(line.begin(), line.end(), key), end; m != end; ++m)
        keys.push_back({(*m)[1], (*m)[3], (*m)[4], (*m)[5]});
    return keys;
}

// Why someone other than root could change path, or "" when only root can:
// the file and every directory above it belong to root and nobody else may
// write to them, on the way as written (a link's own permissions mean
// nothing, its owner does) and on the way the links lead.
std::string WhoElseCanChange(const fs::path &path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return path.string() + " does not exist";
    for (const fs::path &way : {path, real})
        for (fs::path p = way;; p = p.parent_path()) {
            struct stat st {};
            if (::lstat(p.c_str(), &st) != 0) return p.string() + " does not exist";
            if (st.st_uid != 0) return p.string() + " belongs to uid " + std::to_string(st.st_uid);
            if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)))
                return p.string() + " is writable by others than root";
            if (p == p.parent_path()) break;
        }
    return "";
}

// What in the rules file would make udev, as root, run or read a file that
// someone other than root could change: a PROGRAM, a RUN or IMPORT of a
// program, an IMPORT of a file. Built-ins are udev's own.
std::vector<std::string> UnsafeKeys(const std::string &rules) {
    std::vector<std::string> found;
    std::istringstream lines(rules);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        for (const RuleKey &k : RuleKeys(line)) {
            const bool runs = k.key == "PROGRAM" || ((k.key == "RUN" || k.key == "IMPORT") &&
                                                     (k.attribute.empty() || k.attribute == "program" ||
                                                      k.attribute == "file"));
            if (!runs) continue;
            const std::string file = k.value.substr(0, k.value.find(' '));
            // udev looks for a relative program in its own directory.
            const fs::path path = file.starts_with("/") ? fs::path(file) : fs::path("/usr/lib/udev") / file;
            if (std::string who = WhoElseCanChange(path); !who.empty())
                found.push_back(k.key + (k.attribute.empty() ? "" : "{" + k.attribute + "}") + "=\"" + k.value +
                                "\": " + who);
        }
    }
    return found;
}

// What udevadm test says it would do with one device, from either of the
// forms systemd 252 and 257 print: properties as KEY=value lines, indented
// since 257, and the programs and built-ins it would run.
struct UdevVerdict {
    std::vector<std::string> properties;
    std::vector<std::string> runs;  // "kmod load i2c-dev"
    std::vector<std::string> programs;  // what it ran, or said it would run, for a PROGRAM key
    bool HasProperty(const std::string &p) const {
        for (const std::string &q : properties)
            if (q == p) return true;
        return false;
    }
    bool Tagged(const std::string &tag) const {
        for (const std::string &q : properties)
            if (q.starts_with("TAGS=") && q.find(":" + tag + ":") != std::string::npos) return true;
        return false;
    }
    bool Runs(const std::string &what) const {
        for (const std::string &r : runs)
            if (r == what) return true;
        return false;
    }
};

UdevVerdict ReadUdevTest(const std::vector<std::string> &lines) {
    static const std::regex property(R"(^\s*([A-Z][A-Z0-9_]*=.*)$)");
    // 252: "run: 'kmod load i2c-dev'"; 257: "  RUN{builtin} : kmod load i2c-dev"
    // under "Queued commands:".
    static const std::regex run(R"(^\s*(?:run: '(.*)'|RUN\{(?:builtin|program)\}\s*:\s*(.*))$)");
    // 252: "... Running PROGRAM 'x i2c-7'"; 257, which takes the key as
    // matched without running it: "... Running PROGRAM=\"x i2c-7\"".
    static const std::regex program(R"re(Running PROGRAM(?: '(.*)'|="(.*)")\s*$)re");
    UdevVerdict v;
    for (const std::string &line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, run)) {
            v.runs.push_back(m[1].matched ? m[1].str() : m[2].str());
        } else if (std::regex_search(line, m, program)) {
            v.programs.push_back(m[1].matched ? m[1].str() : m[2].str());
        } else if (std::regex_match(line, m, property)) {
            v.properties.push_back(m[1]);
        }
    }
    return v;
}

// The two forms, cut from what each release prints for one cx23885 bus.
TEST(UdevTestOutput, BothReleasesFormsAreRead) {
    const std::vector<std::string> v252 = {
        "Reading rules file: /usr/lib/udev/rules.d/70-dalcrest-i2c.rules",
        "i2c-7: /usr/lib/udev/rules.d/70-dalcrest-i2c.rules:21 Running PROGRAM '/opt/x i2c-7'",
        "i2c-7: /usr/lib/udev/rules.d/70-dalcrest-i2c.rules:34 RUN 'kmod load i2c-dev'",
        "This program is for debugging only, it does not run any program",
        "",
        "DEVPATH=/devices/pci0000:00/0000:c0:00.0/i2c-7/i2c-dev/i2c-7",
        "SUBSYSTEM=i2c-dev",
        "TAGS=:uaccess:",
        "CURRENT_TAGS=:uaccess:",
        "run: 'kmod load i2c-dev'",
        "Unload module index"};
    const std::vector<std::string> v257 = {
        "Reading rules file: /usr/lib/udev/rules.d/70-dalcrest-i2c.rules",
        "i2c-7: /usr/lib/udev/rules.d/70-dalcrest-i2c.rules:21 Running PROGRAM=\"/opt/x i2c-7\"",
        "i2c-7: /usr/lib/udev/rules.d/70-dalcrest-i2c.rules:34 RUN 'kmod load i2c-dev'",
        "This program is for debugging only, it does not run any program",
        "Properties:",
        "  DEVPATH=/devices/pci0000:00/0000:c0:00.0/i2c-7/i2c-dev/i2c-7",
        "  SUBSYSTEM=i2c-dev",
        "  TAGS=:uaccess:",
        "  CURRENT_TAGS=:uaccess:",
        "Tags:",
        "  uaccess",
        "Queued commands:",
        "  RUN{builtin} : kmod load i2c-dev",
        "Inotify watch:",
        "  disabled"};
    for (const auto &lines : {v252, v257}) {
        const UdevVerdict v = ReadUdevTest(lines);
        const std::string form = lines[1];
        EXPECT_TRUE(v.HasProperty("SUBSYSTEM=i2c-dev")) << form;
        EXPECT_FALSE(v.HasProperty("SUBSYSTEM=i2c")) << form;
        EXPECT_TRUE(v.Tagged("uaccess")) << form;
        EXPECT_FALSE(v.Tagged("seat")) << form;
        EXPECT_EQ(v.runs, std::vector<std::string>{"kmod load i2c-dev"}) << form;
        EXPECT_EQ(v.programs, std::vector<std::string>{"/opt/x i2c-7"}) << form;
    }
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

    // Installs the driver's part of this build, the rule among it, into a
    // prefix that an ordinary user owns (as cmake --install --prefix
    // ~/.local would); the rule's path there, or "" with *why.
    std::string InstallForAUser(std::string *why) {
        const std::string prefix = dir.file("home/.local");
        fs::create_directories(prefix);
        if (geteuid() == 0) {
            const uid_t user = ts::UnusedUid();
            for (const std::string &d : {dir.file("home"), prefix})
                if (::chown(d.c_str(), user, user) != 0) {
                    *why = "cannot give " + d + " to uid " + std::to_string(user);
                    return "";
                }
        }
        const std::string command = "'" CMAKE_COMMAND "' -DCMAKE_INSTALL_PREFIX='" + prefix + "' -P '" +
                                    DALCREST_BUILD_DIR "/driver/cmake_install.cmake' >'" + dir.file("install.log") +
                                    "' 2>&1";
        if (std::system(command.c_str()) != 0) {
            *why = "the install failed: " + ts::ReadFile(dir.file("install.log"));
            return "";
        }
        return prefix + "/lib/udev/rules.d/70-dalcrest-i2c.rules";
    }

    const std::vector<Case> table = Table();
    ts::TempDir dir;
    fake::Sysfs sysfs{dir.file("sys")};
};

TEST_F(UdevRule, TheBuiltFileIsTheOneMadeFromTheTable) {
    EXPECT_EQ(ts::ReadFile(KORIN_UDEV_RULES), korin::i2c_cards::UdevRules());
}

// Of all the buses of a card, the back-end writes to the one that holds
// the EEPROM.
TEST_F(UdevRule, TheBackEndJudgesTheTableAsExpected) {
    for (const Case &c : table) EXPECT_EQ(BackEndAccepts(c), c.eeprom) << Describe(c);
}

// The check itself: a helper under a user's prefix is found out, wherever
// in the rule it is named; udev's built-ins and root's own programs are not.
TEST_F(UdevRule, AProgramAUserCanChangeIsFoundInARule) {
    const std::string user_dir = dir.file("user");
    fs::create_directories(user_dir);
    // Not root's, whoever runs the test.
    if (geteuid() == 0) {
        ASSERT_EQ(::chown(user_dir.c_str(), ts::UnusedUid(), 0), 0);
    }
    ts::WriteFile(user_dir + "/check", "");
    const std::string p = user_dir + "/check";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ATTR{name}==\"x\", PROGRAM==\"" + p + " %k\", TAG+=\"uaccess\"", true},
        {"ATTR{name}==\"x\", RUN+=\"" + p + "\"", true},
        {"ATTR{name}==\"x\", RUN{program}+=\"" + p + "\"", true},
        {"ATTR{name}==\"x\", IMPORT{program}=\"" + p + " %k\"", true},
        {"ATTR{name}==\"x\", IMPORT{file}=\"" + p + "\"", true},
        {"ATTR{name}==\"x\", RUN{builtin}+=\"kmod load i2c-dev\"", false},
        {"ATTR{name}==\"x\", IMPORT{builtin}=\"path_id\"", false},
        {"ATTR{name}==\"x\", PROGRAM==\"/bin/true\"", false},
        {"# PROGRAM==\"" + p + "\"", false}};
    for (const auto &[rule, unsafe] : cases) EXPECT_EQ(UnsafeKeys(rule + "\n").empty(), !unsafe) << rule;
}

TEST_F(UdevRule, AnInstallIntoAUsersPrefixRunsNothingThatUserCanChange) {
    std::string why;
    const std::string rules = InstallForAUser(&why);
    ASSERT_FALSE(rules.empty()) << why;
    const std::string text = ts::ReadFile(rules);
    ASSERT_FALSE(text.empty()) << rules;
    EXPECT_EQ(UnsafeKeys(text), std::vector<std::string>{});
}

// Whether a mount namespace here can be made its own, so that no mount
// made in it reaches the machine's tree: / made private, or, where / is
// not a mount point (a chroot), /sys.
constexpr const char *kPrivateMounts = "mount --make-rprivate / 2>/dev/null || mount --make-rprivate /sys";

// Why udev cannot be run here, or "" when it can.
std::string WhyNoUdev() {
    if (geteuid() != 0) return "mounting a fake /sys needs root";
    if (std::system("command -v udevadm >/dev/null 2>&1") != 0) return "udevadm is not installed";
    if (std::system("unshare -m --propagation unchanged true >/dev/null 2>&1") != 0)
        return "the kernel gives no mount namespace (unshare -m)";
    if (std::system(("unshare -m --propagation unchanged sh -c '" + std::string(kPrivateMounts) +
                     "' >/dev/null 2>&1")
                        .c_str()) != 0)
        return "neither / nor /sys can be made private in a mount namespace (is /sys a mount point?)";
    return "";
}

TEST_F(UdevRule, UdevGrantsEveryBusOfACardAndLoadsI2cDevForItAlone) {
    if (std::string why = WhyNoUdev(); !why.empty()) GTEST_SKIP() << why;
    std::string why;
    const std::string installed = InstallForAUser(&why);
    ASSERT_FALSE(installed.empty()) << why;

    const std::string rules = dir.file("rules"), empty = dir.file("empty"), out = dir.file("out");
    for (const std::string &d : {rules, empty, out}) fs::create_directories(d);
    ts::WriteFile(rules + "/70-dalcrest-i2c.rules", ts::ReadFile(installed));
    // Only this namespace sees the fake /sys, the rule alone, and a /run and
    // /dev of its own for what udevadm records; the machine's stay as they are.
    // A chroot's / is not a mount point and cannot be made private, so a
    // mount on /run there could reach the machine's tree: the script then
    // binds a copy of the root under /sys, which it covers with the fake
    // tree anyway, makes the copy private and goes on inside it.
    std::string script =
        "set -e\n"
        "if ! mount --make-rprivate / 2>/dev/null; then\n"
        "  mount --make-rprivate /sys\n"
        "  mount -t tmpfs tmpfs /sys\n"
        "  mkdir /sys/root\n"
        "  mount --rbind / /sys/root\n"
        "  mount --make-rprivate /sys/root\n"
        "  exec chroot /sys/root sh \"$0\"\n"
        "fi\n"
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
    // Each bus twice: its i2c-dev node, and the adapter as its driver
    // registers it.
    script += "; do\n"
              "  SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add /sys/class/i2c-dev/i2c-$n"
              " >'" + out + "'/node-$n 2>&1 || true\n"
              "  SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add \"$(readlink -f /sys/class/i2c-dev/i2c-$n/device)\""
              " >'" + out + "'/adapter-$n 2>&1 || true\n"
              "done\n";
    ts::WriteFile(dir.file("udev.sh"), script);
    ASSERT_EQ(std::system(("unshare -m --propagation unchanged sh '" + dir.file("udev.sh") + "' >'" +
                           dir.file("udev.log") + "' 2>&1")
                              .c_str()),
              0)
        << ts::ReadFile(dir.file("udev.log"));

    for (const Case &c : table) {
        const std::string n = std::to_string(c.adapter.bus);
        const std::string node_out = out + "/node-" + n, adapter_out = out + "/adapter-" + n;
        const UdevVerdict node = ReadUdevTest(ts::ReadLines(node_out));
        const UdevVerdict adapter = ReadUdevTest(ts::ReadLines(adapter_out));
        ASSERT_TRUE(node.HasProperty("SUBSYSTEM=i2c-dev"))
            << "udev did not take " << Describe(c) << " for a node:\n" << ts::ReadFile(node_out);
        ASSERT_TRUE(adapter.HasProperty("SUBSYSTEM=i2c") && adapter.HasProperty("DEVTYPE=i2c_adapter"))
            << "udev did not take " << Describe(c) << " for an adapter:\n" << ts::ReadFile(adapter_out);
        EXPECT_EQ(node.programs, std::vector<std::string>{}) << Describe(c);
        EXPECT_EQ(adapter.programs, std::vector<std::string>{}) << Describe(c);
        EXPECT_EQ(node.Tagged("uaccess"), c.card) << Describe(c) << ":\n" << ts::ReadFile(node_out);
        EXPECT_FALSE(adapter.Tagged("uaccess")) << Describe(c);
        EXPECT_EQ(adapter.runs, c.card ? std::vector<std::string>{"kmod load i2c-dev"} : std::vector<std::string>{})
            << Describe(c) << ":\n" << ts::ReadFile(adapter_out);
        EXPECT_EQ(node.runs, std::vector<std::string>{}) << Describe(c);
        // Whatever udev grants, the back-end still writes only to the bus
        // that holds the EEPROM.
        if (!c.eeprom) {
            EXPECT_FALSE(BackEndAccepts(c)) << Describe(c);
        }
    }
}

}  // namespace
