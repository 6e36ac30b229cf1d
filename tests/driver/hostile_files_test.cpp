// The library's files against a hostile local user and hostile settings:
// links planted where the library makes files, state directories someone
// else controls, settings that name no usable place, image paths that are
// not card images. Each case runs in its own scratch directory, the
// hostile user's steps as another user (nobody, when the suite runs as
// root, whose rights would hide the fault); each checks that the file the
// attack aims at is untouched and that the library says what it promises.
#include "tests/driver/driver_harness.h"
#include "tests/driver/tool_run.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace drivertest {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
const std::string kPrecious = "the file another user wants overwritten\n";

// Runs steps in a child process as another user (nobody) when we are root,
// else as ourselves; true when they all succeeded.
bool AsOtherUser(const std::function<bool()> &steps) {
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(2);
        _exit(steps() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Link(const std::string &target, const std::string &link) { return symlink(target.c_str(), link.c_str()) == 0; }

std::string Stamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// What a case sets up, and what it expects.
struct Scene {
    std::string dir;      // the scratch directory
    std::string image;    // KORIN_EEPROM_IMAGE ("" leaves it unset)
    std::string state;    // KORIN_STATE_DIR ("" leaves it unset)
    std::string victim;   // the file the attack aims at
    std::string shared;   // a directory every user may write to, sticky as /tmp
};

struct Case {
    const char *label;
    bool needsRoot;  // the fault shows only when another user owns something
    std::function<bool(Scene &)> arrange;
    int hwinit;                  // what KORIN_HWInit returns
    int write;                   // what the first write returns (when HWInit succeeded)
    std::string says;            // KORIN_LastError after the failing call, {dir} for the scratch dir; "" when none fails
    bool imageKept;              // the image file holds what it held before
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

std::string Expand(std::string text, const Scene &s) {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, s.dir);
    return text;
}

// A state directory made by the test, then handed over or opened up.
bool StateDirWithMode(Scene &s, mode_t mode) {
    fs::create_directory(s.state);
    return chmod(s.state.c_str(), mode) == 0;
}

std::vector<Case> Cases() {
    const std::string move = "; move it away to start with an erased card";
    return {
        // Old temporary names were "<image>.tmp-<pid>": a link there would
        // take the card's 256 bytes wherever it points. An image in a
        // directory others may write to is refused before any name is used.
        {"LinksAtThePredictableTemporaryNames", false,
         [](Scene &s) {
             s.image = s.shared + "/card.bin";
             const std::vector<uint8_t> bytes = Pattern();
             ts::WriteFile(s.image, std::string(bytes.begin(), bytes.end()));
             const std::string pid = std::to_string(getpid());
             return AsOtherUser([&] {
                 return Link(s.victim, s.image + ".tmp-" + pid) && Link(s.victim, s.shared + "/.card.bin.tmp-" + pid);
             });
         },
         0, 0,
         "cannot use the emulated card image {dir}/shared/card.bin: refusing the directory {dir}/shared: its other "
         "users may write to it (mode 1777), so they could plant files there; run chmod go-w on it",
         true},
        // A backup's name planted as a link: the state directory others can
        // write to is refused before any name in it is used.
        {"StateDirectoryOthersMayWriteTo", false,
         [](Scene &s) {
             s.state = s.shared;
             const std::string name = s.state + "/backup-" + Stamp() + "-" + std::to_string(getpid()) + "-1.bin";
             return AsOtherUser([&] { return Link(s.victim, name); });
         },
         1, 0,
         "the backup of the card could not be saved: refusing the directory {dir}/shared: its other users may "
         "write to it (mode 1777), so they could plant files there; run chmod go-w on it",
         true},
        {"StateDirectoryItsGroupMayWriteTo", false, [](Scene &s) { return StateDirWithMode(s, 0770); }, 1, 0,
         "the backup of the card could not be saved: refusing the directory {dir}/state: its group may write to "
         "it (mode 0770), so they could plant files there; run chmod go-w on it",
         true},
        {"StateDirectoryOfAnotherUser", true,
         [](Scene &s) {
             return AsOtherUser([&] { return mkdir(s.state.c_str(), 0755) == 0; });
         },
         1, 0,
         "the backup of the card could not be saved: refusing the directory {dir}/shared/state: it belongs to "
         "user 65534, not to you or root, so its owner could change what is kept there",
         true},
        // With nowhere of the user's own, no shared default is used.
        {"NoStateDirectoryAtAll", false,
         [](Scene &s) {
             s.state.clear();
             ts::UnsetEnv("HOME");
             ts::UnsetEnv("XDG_STATE_HOME");
             return true;
         },
         1, 0,
         "the backup of the card could not be saved: no state directory: neither XDG_STATE_HOME nor HOME is set "
         "to an absolute path; set KORIN_STATE_DIR, XDG_STATE_HOME or HOME to one",
         true},
        {"NoStateDirectoryForTheDefaultImage", false,
         [](Scene &s) {
             s.state.clear();
             s.image.clear();
             ts::UnsetEnv("HOME");
             ts::UnsetEnv("XDG_STATE_HOME");
             return true;
         },
         0, 0,
         "no state directory: neither XDG_STATE_HOME nor HOME is set to an absolute path; set KORIN_STATE_DIR, "
         "XDG_STATE_HOME or HOME to one",
         true},
        {"RelativeStateDirectory", false,
         [](Scene &s) {
             s.state = "state";
             return true;
         },
         1, 0, "the backup of the card could not be saved: KORIN_STATE_DIR is \"state\"; it must be an absolute path",
         true},
        {"RelativeHome", false,
         [](Scene &s) {
             s.state.clear();
             ts::SetEnv("HOME", "home");
             ts::SetEnv("XDG_STATE_HOME", "xdg");
             return true;
         },
         1, 0,
         "the backup of the card could not be saved: no state directory: HOME is \"home\", not an absolute path, "
         "and XDG_STATE_HOME is not set to one; set KORIN_STATE_DIR, XDG_STATE_HOME or HOME to one",
         true},
        // Image paths that are no card image: refused at once, never read.
        {"ImageIsADirectory", false,
         [](Scene &s) {
             s.image = s.dir + "/image-dir";
             return fs::create_directory(s.image);
         },
         0, 0, "the emulated card image is unusable ({dir}/image-dir is a directory, not a card image)" + move, true},
        {"ImageIsAFifo", false,
         [](Scene &s) {
             s.image = s.dir + "/image-fifo";
             return mkfifo(s.image.c_str(), 0600) == 0;
         },
         0, 0, "the emulated card image is unusable ({dir}/image-fifo is not a regular file (a FIFO), not a card image)" + move,
         true},
        {"ImageIsADevice", false,
         [](Scene &s) {
             s.image = "/dev/zero";
             return true;
         },
         0, 0, "the emulated card image is unusable (/dev/zero is not a regular file (a character device), not a card "
               "image)" + move,
         true},
        {"ImageIsHuge", false,
         [](Scene &s) {
             s.image = s.dir + "/huge.bin";
             int fd = open(s.image.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             bool ok = fd >= 0 && ftruncate(fd, off_t(1) << 30) == 0;
             if (fd >= 0) close(fd);
             return ok;
         },
         0, 0, "the emulated card image is unusable ({dir}/huge.bin holds 1073741824 bytes; a card image holds 256)" + move,
         true},
        // A trace that is a FIFO nobody reads costs lines, never a hang.
        {"TraceIsAFifo", false,
         [](Scene &s) {
             const std::string fifo = s.dir + "/trace-fifo";
             ts::SetEnv("KORIN_TRACE", fifo);
             return mkfifo(fifo.c_str(), 0600) == 0;
         },
         1, 1, "", false},
    };
}

class HostileFiles : public DriverTest, public ::testing::WithParamInterface<Case> {};

TEST_P(HostileFiles, TheTargetIsUntouchedAndTheMessageIsThePromisedOne) {
    const Case &c = GetParam();
    if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "only root can make a directory another user owns";
    // Some cases unset these.
    ts::EnvGuard savedEnv({"HOME", "XDG_STATE_HOME"});
    Scene s;
    s.dir = dir.path();
    s.shared = dir.file("shared");
    ASSERT_TRUE(fs::create_directory(s.shared));
    ASSERT_EQ(chmod(s.shared.c_str(), 01777), 0);
    // The scratch directory itself must let the other user reach "shared".
    ASSERT_EQ(chmod(s.dir.c_str(), 0755), 0);
    s.victim = dir.file("victim.txt");
    ts::WriteFile(s.victim, kPrecious);
    s.image = ImagePath();
    SeedImage(Pattern());
    s.state = c.needsRoot ? s.shared + "/state" : StateDir();
    // Relative settings would be taken from here; the process goes back
    // where it was however the case ends.
    struct Cwd {
        std::string before = fs::current_path().string();
        ~Cwd() { (void)!chdir(before.c_str()); }
    } cwd;
    ASSERT_EQ(chdir(s.dir.c_str()), 0);

    ASSERT_TRUE(c.arrange(s)) << "the case could not be set up";
    if (s.image.empty()) {
        ts::UnsetEnv("KORIN_EEPROM_IMAGE");
    } else {
        ts::SetEnv("KORIN_EEPROM_IMAGE", s.image);
    }
    if (s.state.empty()) {
        ts::UnsetEnv("KORIN_STATE_DIR");
    } else {
        ts::SetEnv("KORIN_STATE_DIR", s.state);
    }
    std::vector<unsigned char> imageBefore = ts::ReadBytes(ImagePath());

    Library lib(WdmLibrary());
    const int hwinit = lib.HWInit();
    EXPECT_EQ(hwinit, c.hwinit);
    std::string said = hwinit ? "" : lib.LastError();
    if (hwinit) {
        EXPECT_EQ(lib.Write(0x41, 0x0A), c.write);
        if (!c.write) said = lib.LastError();
    }
    lib.Unload();

    EXPECT_EQ(said, Expand(c.says, s));
    EXPECT_EQ(ts::ReadFile(s.victim), kPrecious) << "the victim file was written through";
    if (c.imageKept) {
        EXPECT_EQ(ts::ReadBytes(ImagePath()), imageBefore);
    }
    if (c.write == 1) {
        std::vector<uint8_t> expected = Pattern();
        expected[0x41] = 0x0A;
        EXPECT_EQ(ts::ReadBytes(s.image), std::vector<unsigned char>(expected.begin(), expected.end()));
    }
    // Nothing was made relative to where the process happened to be.
    if (!s.state.empty() && s.state[0] != '/') {
        EXPECT_FALSE(fs::exists(s.dir + "/" + s.state));
    }
    EXPECT_FALSE(fs::exists(s.dir + "/home"));
    EXPECT_FALSE(fs::exists(s.dir + "/xdg"));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFiles, ::testing::ValuesIn(Cases()),
                         [](const auto &info) { return std::string(info.param.label); });

// The tool refuses the same odd files the same way, exits 1 as its README
// says, and reads none of them.
struct OddFile {
    const char *label;
    std::function<std::string(const std::string &dir)> make;  // returns the path
    std::string says;                                           // after "korin-eeprom: ", {p} the path
};
void PrintTo(const OddFile &o, std::ostream *os) { *os << o.label; }

class ToolOnOddFiles : public DriverTest, public ::testing::WithParamInterface<OddFile> {};

TEST_P(ToolOnOddFiles, ShowRefusesItAndExitsOne) {
    const OddFile &o = GetParam();
    const std::string path = o.make(dir.path());
    ASSERT_FALSE(path.empty());
    ToolRun run = RunTool(dir.path(), {"show", path});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
    std::string says = o.says;
    for (std::size_t at; (at = says.find("{p}")) != std::string::npos;) says.replace(at, 3, path);
    EXPECT_EQ(run.err, "korin-eeprom: " + says + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolOnOddFiles,
    ::testing::Values(
        OddFile{"Directory", [](const std::string &d) { return d; }, "{p} is a directory, not a card image"},
        OddFile{"Fifo",
                [](const std::string &d) {
                    const std::string p = d + "/fifo";
                    return mkfifo(p.c_str(), 0600) == 0 ? p : std::string();
                },
                "{p} is not a regular file (a FIFO), not a card image"},
        OddFile{"Device", [](const std::string &) { return std::string("/dev/zero"); },
                "{p} is not a regular file (a character device), not a card image"},
        OddFile{"Huge",
                [](const std::string &d) {
                    const std::string p = d + "/huge.bin";
                    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                    bool ok = fd >= 0 && ftruncate(fd, off_t(1) << 30) == 0;
                    if (fd >= 0) close(fd);
                    return ok ? p : std::string();
                },
                "{p} holds 1073741824 bytes; a card image holds 256"}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace drivertest
