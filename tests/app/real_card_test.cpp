// dalcrest --real-card[=BUS]: the command line as the program reads it,
// then the real dialog and the real driver library, loaded by file name.
// The option must reach the driver as its back-end choice before the
// library is loaded, and a bus the back-end refuses must show why in the
// dialog's error box.
//
// Where the test may (as root, with a private mount namespace), a fake
// sysfs tree holding only a PC's SMBus host is mounted on /sys for this
// process alone, so the refusal is known exactly. Elsewhere only a bus name
// that matches no adapter is tried, which every machine refuses before any
// device is opened: nothing here can reach a real card.
#include "app/dalcrest_app.h"
#include "res/resource.h"
#include "layer/qt/command_line.h"
#include "tests/i2cdev/fake_sysfs.h"
#include "tests/support/program_run.h"
#include "tests/support/ui_driver.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

extern char **environ;

namespace {

using namespace testing_support;

// Set by main: whether this process sees the fake /sys, or why not.
bool g_fakeSys = false;
std::string g_whyNoFakeSys;

// The fake /sys must stay in this process's own mount namespace: a mount
// that propagated would cover the machine's /sys. Everything is made
// private where / is a mount point; in a chroot it is not, and then only
// /sys itself, the one mount covered, can be, and has to be.
std::string SetUpFakeSys(const std::string &root) {
    if (geteuid() != 0) return "mounting a fake /sys needs root";
    fake::Sysfs sysfs(root);
    sysfs.Add(fake::SmbusI801(0));
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("the kernel gives no private mount namespace: ") + std::strerror(errno);
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 &&
        mount("none", "/sys", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("neither / nor /sys can be made private (is /sys a mount point?): ") +
               std::strerror(errno);
    if (mount(root.c_str(), "/sys", nullptr, MS_BIND, nullptr) != 0)
        return std::string("cannot mount the fake /sys: ") + std::strerror(errno);
    return "";
}

// The program's start, as its entry point makes it: the command line read
// and applied, then the dialog run over the installed driver.
struct Started {
    std::vector<ui::MessageBoxSeen> boxes;
    std::vector<std::string> trace;  // every line, remarks included
    std::vector<unsigned char> card;
    size_t backups = 0;
};

// How the run's environment chooses the card before the command line does.
enum class Setting { Emulated, RealCard, None };

Started Start(const std::vector<std::string> &args, Setting setting = Setting::Emulated, bool seed = true,
              std::vector<std::string> *madeFiles = nullptr) {
    Started s;
    ProgramRun run;
    run.InstallWdm();
    if (seed) run.SeedCard();
    if (setting == Setting::RealCard) SetEnv("KORIN_BACKEND", "i2c-dev");
    if (setting == Setting::None) UnsetEnv("KORIN_BACKEND");
    std::vector<const char *> argv = {"dalcrest"};
    for (const std::string &a : args) argv.push_back(a.c_str());
    layer::CommandLine command = layer::ParseCommandLine((int)argv.size(), argv.data());
    EXPECT_TRUE(command.runDialog) << command.err;
    EXPECT_EQ(command.status, 0);
    layer::ApplyCommandLine(command);

    ui::Script script;
    script.OnDialog(kDialogCaption, [](HWND dlg) { ui::PressKey(GetDlgItem(dlg, IDC_CARD_LIST), VK_RETURN); })
        .OnMessageBox();
    run.Run(script);
    EXPECT_TRUE(script.Done()) << script.Failure();
    s.boxes = script.MessageBoxes();
    s.trace = ReadLines(run.dir().file("trace.txt"));
    s.card = run.Card();
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(run.dir().file("state"), ec))
        s.backups += e.path().filename().string().rfind("backup-", 0) == 0;
    if (madeFiles)
        for (const char *where : {"state", "config"})
            for (const auto &e : std::filesystem::recursive_directory_iterator(run.dir().file(where), ec))
                madeFiles->push_back(e.path().string());
    UnsetEnv("KORIN_I2C_BUS");
    return s;
}

// The reason the library gave for refusing to initialise, from its trace.
std::string HwInitRefusal(const Started &s) {
    for (const std::string &line : s.trace)
        if (line.rfind("# HWInit: ", 0) == 0) return line.substr(10);
    return "";
}

void ExpectRefusedWithoutTouchingAnything(const Started &s) {
    bool i2cdev = false, emulated = false;
    for (const std::string &line : s.trace) {
        i2cdev = i2cdev || line.rfind("# i2c-dev: ", 0) == 0;
        emulated = emulated || line.find("emulated") != std::string::npos;
        EXPECT_NE(line.rfind("I2CWrite2 ", 0), 0u) << line;
    }
    EXPECT_TRUE(i2cdev) << "the driver did not use the i2c-dev back-end";
    EXPECT_FALSE(emulated) << "the emulated card was used";
    EXPECT_TRUE(std::find(s.trace.begin(), s.trace.end(), "HWInit -> 0") != s.trace.end());
    ASSERT_EQ(s.card.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(s.card[i], ProgramRun::Seed(i)) << i;
    EXPECT_EQ(s.backups, 0u);
    ASSERT_EQ(s.boxes.size(), 1u);
    EXPECT_EQ(s.boxes[0].caption, "Dalcrest Error Message");
    const std::string why = HwInitRefusal(s);
    ASSERT_FALSE(why.empty());
    EXPECT_NE(s.boxes[0].text.find("The driver says: " + why), std::string::npos) << s.boxes[0].text;
}

TEST(RealCard, ReachesTheDriverAsItsBackEndChoice) {
    Started s = Start({"--real-card=no-such-adapter"});
    ExpectRefusedWithoutTouchingAnything(s);
    if (g_fakeSys) {
        EXPECT_EQ(HwInitRefusal(s),
                  "KORIN_I2C_BUS=\"no-such-adapter\" matches no I2C adapter; seen: i2c-0 \"SMBus I801 "
                  "adapter at f000\" (it is a PC's SMBus host, where memory modules keep their SPD EEPROMs "
                  "at 0x50-0x57)");
    }
}

struct RefusedRow {
    const char *label;
    std::vector<std::string> args;
    std::string reason;
};

void PrintTo(const RefusedRow &r, std::ostream *os) { *os << r.label; }

class RealCardRefused : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(RealCardRefused, ShowsWhyInTheErrorBox) {
    if (!g_fakeSys) GTEST_SKIP() << g_whyNoFakeSys;
    Started s = Start(GetParam().args);
    ExpectRefusedWithoutTouchingAnything(s);
    ASSERT_EQ(s.boxes.size(), 1u);
    EXPECT_NE(s.boxes[0].text.find(GetParam().reason), std::string::npos) << s.boxes[0].text;
}

const std::string kSmbus =
    "i2c-0 \"SMBus I801 adapter at f000\": it is a PC's SMBus host, where memory modules keep their SPD "
    "EEPROMs at 0x50-0x57";

INSTANTIATE_TEST_SUITE_P(
    Buses, RealCardRefused,
    ::testing::Values(RefusedRow{"ByNumber", {"--real-card=0"}, "The driver says: refusing " + kSmbus},
                      RefusedRow{"ByName", {"--real-card=SMBus I801 adapter at f000"},
                                 "The driver says: refusing " + kSmbus},
                      RefusedRow{"OnlyOneBusAndNotACard", {"--real-card"},
                                 "The driver says: no TV card I2C bus found; seen: i2c-0 \"SMBus I801 adapter "
                                 "at f000\" (it is a PC's SMBus host"}),
    [](const ::testing::TestParamInfo<RefusedRow> &info) { return std::string(info.param.label); });

// ---- the default: the real card ---------------------------------------------

// Another fake /sys over the one main mounted, for one row; the mount is
// popped again when it goes.
class OtherSys {
public:
    explicit OtherSys(const std::function<void(fake::Sysfs &)> &machine) {
        fake::Sysfs sysfs(dir_.file("sys"));
        std::filesystem::create_directories(sysfs.root());
        machine(sysfs);
        mounted_ = mount(sysfs.root().c_str(), "/sys", nullptr, MS_BIND, nullptr) == 0;
        if (!mounted_) ADD_FAILURE() << "cannot mount another fake /sys: " << std::strerror(errno);
    }
    ~OtherSys() {
        if (mounted_ && umount2("/sys", 0) != 0) ADD_FAILURE() << "cannot unmount: " << std::strerror(errno);
    }
    bool mounted() const { return mounted_; }

private:
    TempDir dir_;
    bool mounted_ = false;
};

struct DefaultRow {
    const char *label;
    std::function<void(fake::Sysfs &)> machine;
    std::string reason;  // what the box must give as the driver's reason
};

void PrintTo(const DefaultRow &r, std::ostream *os) { *os << r.label; }

class RealCardByDefault : public ::testing::TestWithParam<DefaultRow> {};

// Without a setting or an option the program aims at the card in the
// machine. Where there is none it says why and how to try the program
// without one, and makes nothing: no emulated card, no backup, no profile.
TEST_P(RealCardByDefault, RefusesHonestlyAndMakesNothing) {
    if (!g_fakeSys) GTEST_SKIP() << g_whyNoFakeSys;
    OtherSys sys(GetParam().machine);
    ASSERT_TRUE(sys.mounted());
    std::vector<std::string> made;
    Started s = Start({}, Setting::None, /*seed=*/false, &made);
    for (const std::string &line : s.trace) {
        EXPECT_NE(line, "# back-end emulated") << "the emulated card was used";
        EXPECT_NE(line.rfind("I2CWrite2 ", 0), 0u) << line;
    }
    EXPECT_TRUE(std::find(s.trace.begin(), s.trace.end(), "HWInit -> 0") != s.trace.end());
    EXPECT_TRUE(s.card.empty()) << "an emulated card image was made";
    EXPECT_TRUE(made.empty()) << made[0];
    ASSERT_EQ(s.boxes.size(), 1u);
    EXPECT_EQ(s.boxes[0].caption, "Dalcrest Error Message");
    EXPECT_NE(s.boxes[0].text.find("The driver says: " + GetParam().reason), std::string::npos) << s.boxes[0].text;
    EXPECT_NE(s.boxes[0].text.find("; to try the program without a card, choose the emulated card (--emulated, or "
                                   "KORIN_BACKEND=emulated)"),
              std::string::npos)
        << s.boxes[0].text;
}

const auto kMachines = ::testing::Values(
        // These rows run as root only (a fake /sys needs it): the command
        // stands bare, whether or not the machine has sudo.
        DefaultRow{"NoI2cDevModule", [](fake::Sysfs &) {}, "the i2c-dev module is not loaded (try: modprobe i2c-dev)"},
        DefaultRow{"NoAdapters", [](fake::Sysfs &sys) { sys.LoadI2cDev(); },
                   "no TV card I2C bus found: no I2C adapters are registered"},
        DefaultRow{"OnlyASmbusHost", [](fake::Sysfs &sys) { sys.Add(fake::SmbusI801(0)); },
                   "no TV card I2C bus found; seen: i2c-0 \"SMBus I801 adapter at f000\" (it is a PC's SMBus host"},
        // Bus 250: a node no machine has, so the card's is missing.
        DefaultRow{"ACardWithoutItsNode", [](fake::Sysfs &sys) { sys.Add(fake::Bt878(250)); },
                   "/dev/i2c-250 does not exist although sysfs lists i2c-250 \"bt878 #0 [sw]\""});

INSTANTIATE_TEST_SUITE_P(Machines, RealCardByDefault, kMachines,
                         [](const ::testing::TestParamInfo<DefaultRow> &info) { return std::string(info.param.label); });

// korin-eeprom, run as a user runs it on the same machines (a child shares
// this process's fake /sys): program and read aim at the real card too, and
// without one refuse the same way, making nothing: no state directory, no
// profile, nothing under HOME.
struct ToolResult : CapturedRun {
    std::vector<std::string> made;  // what the run left in its scratch directory
};

ToolResult RunTool(const std::vector<std::string> &args) {
    TempDir dir;
    std::string program = Join(BinDir(), "korin-eeprom");
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("KORIN_", 0) == 0 || entry.rfind("XDG_", 0) == 0 || entry.rfind("HOME=", 0) == 0) continue;
        env.push_back(entry);
    }
    const std::string run = dir.file("run");
    std::filesystem::create_directories(run);
    env.push_back("KORIN_STATE_DIR=" + run + "/state");
    env.push_back("XDG_CONFIG_HOME=" + run + "/config");
    env.push_back("XDG_STATE_HOME=" + run + "/xdg-state");
    env.push_back("HOME=" + run + "/home");
    ToolResult r{RunCaptured(program, args, env), {}};
    std::error_code ec;
    for (const auto &e : std::filesystem::recursive_directory_iterator(run, ec)) r.made.push_back(e.path().string());
    return r;
}

class ToolByDefault : public ::testing::TestWithParam<std::tuple<DefaultRow, std::vector<std::string>>> {};

TEST_P(ToolByDefault, RefusesHonestlyAndMakesNothing) {
    if (!g_fakeSys) GTEST_SKIP() << g_whyNoFakeSys;
    const auto &[row, args] = GetParam();
    OtherSys sys(row.machine);
    ASSERT_TRUE(sys.mounted());
    const ToolResult r = RunTool(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; to try the program without a card, choose the emulated card (--emulated, or "
                         "KORIN_BACKEND=emulated)"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.made.empty()) << r.made[0];
}

INSTANTIATE_TEST_SUITE_P(Machines, ToolByDefault,
                         ::testing::Combine(kMachines, ::testing::Values(std::vector<std::string>{"program", "BG", "--yes"},
                                                                         std::vector<std::string>{"read"})),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param)[0];
                         });

// --emulated wins over a setting that chose the real card, and programs the
// emulated card as the dialog always has.
TEST(Emulated, ProgramsTheEmulatedCardWhateverTheSetting) {
    Started s = Start({"--emulated"}, Setting::RealCard);
    ASSERT_EQ(s.boxes.size(), 1u);
    EXPECT_EQ(s.boxes[0].text.rfind("Done!", 0), 0u) << s.boxes[0].text;
    EXPECT_TRUE(std::find(s.trace.begin(), s.trace.end(), "# back-end emulated") != s.trace.end());
    for (const std::string &line : s.trace) EXPECT_NE(line.rfind("# i2c-dev: ", 0), 0u) << line;
    ASSERT_EQ(s.card.size(), 256u);
    std::vector<unsigned char> seeded(256);
    for (int i = 0; i < 256; ++i) seeded[i] = ProgramRun::Seed(i);
    EXPECT_NE(s.card, seeded) << "the emulated card was not programmed";
    EXPECT_EQ(s.backups, 1u);
}

}  // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Where the program and its drivers are, found while /proc/self/exe
    // still reads as a path in this root: once this process has a mount
    // namespace of its own, it may read as a path outside a chroot.
    (void)ExeDir();
    // Before any thread exists: a mount namespace cannot be had after.
    std::unique_ptr<TempDir> sys = std::make_unique<TempDir>();
    g_whyNoFakeSys = SetUpFakeSys(sys->file("sys"));
    g_fakeSys = g_whyNoFakeSys.empty();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
