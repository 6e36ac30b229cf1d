// The library's settings as someone who wants to mislead it sets them: a
// value that would forge a line in the trace or a message, a path that
// means a different place from one directory to the next, and (on Linux) a
// set-user-ID copy of the tool started by another user.
#include "tests/driver/driver_harness.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#endif

namespace drivertest {
namespace {

// The library must refuse these before it uses them, and say which one.
struct ControlCase {
    std::string label;
    const char *setting;
    std::string value;
    std::string says;
};

void PrintTo(const ControlCase &c, std::ostream *os) { *os << c.label; }

class ControlCharacters : public DriverTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlCharacters, AreRefusedNamingTheSetting) {
    const ControlCase &c = GetParam();
    SeedImage(Pattern());
    // The state directory is read for the image only when no image is named.
    if (std::string(c.setting) == "KORIN_STATE_DIR") ts::UnsetEnv("KORIN_EEPROM_IMAGE");
    ts::SetEnv(c.setting, c.value);
    {
        Library lib(WdmLibrary());
        ASSERT_TRUE(lib.loaded());
        EXPECT_EQ(lib.HWInit(), 0);
        EXPECT_EQ(lib.LastError(), std::string(c.setting) + " holds a control character " + c.says + "; it is refused");
    }
    // The one failed call, traced as one line; nothing else claims a result.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"load KorinTV2K", "HWInit -> 0", "unload KorinTV2K"}));
    for (const std::string &remark : Remarks()) EXPECT_EQ(remark.find("HWInit -> 1"), std::string::npos) << remark;
    EXPECT_EQ(Image(), Pattern());
}

INSTANTIATE_TEST_SUITE_P(
    EachSetting, ControlCharacters,
    ::testing::Values(ControlCase{"Backend", "KORIN_BACKEND", "emulated\nHWInit -> 1", "(0x0A at offset 8)"},
                      ControlCase{"StateDirectory", "KORIN_STATE_DIR", "/state\x1b[2J", "(0x1B at offset 6)"},
                      ControlCase{"Image", "KORIN_EEPROM_IMAGE", "/card.bin\rHWInit -> 1", "(0x0D at offset 9)"},
                      ControlCase{"Fault", "KORIN_EMULATE_FAULT", "\thwinit", "(0x09 at offset 0)"},
                      ControlCase{"Delete", "KORIN_EMULATE_FAULT", "nak@41\x7f", "(0x7F at offset 6)"}),
    [](const auto &info) { return std::string(info.param.label); });

// Every C0 control (NUL cannot be in the environment) and DEL, each in the
// middle of a value, in turn in each setting.
std::vector<ControlCase> EveryControlCharacter() {
    const std::pair<const char *, std::string> settings[] = {{"KORIN_BACKEND", "emulated"},
                                                             {"KORIN_STATE_DIR", "/state"},
                                                             {"KORIN_EEPROM_IMAGE", "/card.bin"},
                                                             {"KORIN_EMULATE_FAULT", "nak@41"}};
    std::vector<ControlCase> cases;
    for (int c = 1; c <= 0x7F; c = c == 0x1F ? 0x7F : c + 1) {
        const auto &[setting, value] = settings[cases.size() % 4];
        char label[16], says[32];
        std::snprintf(label, sizeof label, "Byte%02X", c);
        std::snprintf(says, sizeof says, "(0x%02X at offset %zu)", c, value.size());
        cases.push_back({label, setting, value + char(c) + "x", says});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCharacter, ControlCharacters, ::testing::ValuesIn(EveryControlCharacter()),
                         [](const auto &info) { return info.param.label; });

// A trace named with a control character is not written, under that name or
// any other.
TEST_F(DriverTest, ATraceNamedWithAControlCharacterIsNotWritten) {
    SeedImage(Pattern());
    const std::string forged = TracePath() + "\nHWInit -> 1";
    ts::SetEnv("KORIN_TRACE", forged);
    {
        Library lib(WdmLibrary());
        EXPECT_EQ(lib.HWInit(), 1);
    }
    EXPECT_FALSE(ts::FileExists(TracePath()));
    EXPECT_FALSE(ts::FileExists(forged));
    for (const std::string &name : ts::DirectoryNames(dir.path()))
        EXPECT_EQ(name.find_first_of("\r\n"), std::string::npos) << name;
}

// A relative path, or on Windows one that depends on the current drive or
// its current directory, means a different place from one start to the
// next: refused for the state directory and the image alike.
struct PathCase {
    const char *label;
    const char *setting;
    std::string value;
    bool refused;
};

void PrintTo(const PathCase &c, std::ostream *os) { *os << c.label; }

class NotFullyQualified : public DriverTest, public ::testing::WithParamInterface<PathCase> {};

#ifdef _WIN32
const std::string kMustBe = "a fully qualified path (C:\\dir or \\\\server\\share\\dir)";
#else
const std::string kMustBe = "an absolute path";
#endif

TEST_P(NotFullyQualified, PathsAreRefused) {
    const PathCase &c = GetParam();
    SeedImage(Pattern());
    ts::UnsetEnv("KORIN_EEPROM_IMAGE");
    ts::SetEnv(c.setting, c.value);
    Library lib(WdmLibrary());
    const int ok = lib.HWInit();
    const std::string refusal = std::string(c.setting) + " is \"" + c.value + "\"; it must be " + kMustBe;
    if (c.refused) {
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(lib.LastError(), refusal);
    } else {
        // Taken as a place (it need not exist here), so any failure is
        // about that place, not about the form of the path.
        EXPECT_NE(lib.LastError(), refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, NotFullyQualified,
    ::testing::Values(
#ifdef _WIN32
        PathCase{"DriveRelative", "KORIN_STATE_DIR", "C:state", true},
        PathCase{"RootOfTheCurrentDrive", "KORIN_STATE_DIR", "\\state", true},
        PathCase{"ForwardRootOfTheCurrentDrive", "KORIN_STATE_DIR", "/state", true},
        PathCase{"Relative", "KORIN_STATE_DIR", "state", true},
        PathCase{"NotADriveLetter", "KORIN_STATE_DIR", "1:\\state", true},
        PathCase{"ServerWithoutShare", "KORIN_STATE_DIR", "\\\\server", true},
        PathCase{"EmptyServer", "KORIN_STATE_DIR", "\\\\\\share\\state", true},
        PathCase{"Unc", "KORIN_STATE_DIR", "\\\\server\\share\\state", false},
        PathCase{"ImageDriveRelative", "KORIN_EEPROM_IMAGE", "C:card.bin", true},
        PathCase{"ImageRootOfTheCurrentDrive", "KORIN_EEPROM_IMAGE", "\\card.bin", true},
        PathCase{"ImageUnc", "KORIN_EEPROM_IMAGE", "\\\\server\\share\\card.bin", false}
#else
        PathCase{"Relative", "KORIN_STATE_DIR", "state", true},
        PathCase{"ImageRelative", "KORIN_EEPROM_IMAGE", "card.bin", true},
        PathCase{"ImageDotRelative", "KORIN_EEPROM_IMAGE", "./card.bin", true}
#endif
        ),
    [](const auto &info) { return std::string(info.param.label); });

#ifndef _WIN32

namespace fs = std::filesystem;

TEST_F(DriverTest, ANewTraceIsTheOwnersAloneWhateverTheUmask) {
    const mode_t old = ::umask(0);
    {
        Library lib(WdmLibrary());
        lib.HWInit();
    }
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(TracePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A trace name that is a link is not followed: the lines would go wherever
// whoever made the link wants them.
TEST_F(DriverTest, ATraceNameThatIsALinkIsNotFollowed) {
    const std::string target = dir.file("elsewhere");
    ts::WriteFile(target, "someone's file\n");
    fs::create_symlink(target, TracePath());
    {
        Library lib(WdmLibrary());
        EXPECT_EQ(lib.HWInit(), 1);
    }
    EXPECT_EQ(ts::ReadFile(target), "someone's file\n");
    EXPECT_TRUE(fs::is_symlink(TracePath()));
}

// --- A set-user-ID copy of the tool, started by another user ---------------

struct ChildRun {
    int status = -1;
    std::string out, err;
};

// Runs argv with exactly env as its environment, as the user uid.
ChildRun RunAs(uid_t uid, const std::vector<std::string> &argv, const std::vector<std::string> &env,
          const std::string &scratch) {
    const std::string out = scratch + "/out", err = scratch + "/err";
    pid_t pid = ::fork();
    if (pid == 0) {
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int n = ::open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || n < 0) ::_exit(126);
        ::dup2(n, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(125);
        std::vector<char *> a, v;
        for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
        for (const std::string &s : env) v.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        v.push_back(nullptr);
        ::execve(a[0], a.data(), v.data());
        ::_exit(127);
    }
    ChildRun r;
    int raw = 0;
    if (pid > 0 && ::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = ts::ReadFile(out);
    r.err = ts::ReadFile(err);
    return r;
}

// Every path under root, links not followed, with its size: what a run
// made or changed in the scratch tree shows as a difference.
std::vector<std::string> Tree(const std::string &root) {
    std::vector<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::error_code ec;
        const auto size = it->is_regular_file(ec) ? it->file_size(ec) : 0;
        paths.push_back(it->path().string() + " " + std::to_string(size));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

class SetUserId : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "making a set-user-ID root copy and running it as another user needs root";
        ::chmod(dir.path().c_str(), 0755);
        fs::create_directories(home);
        fs::create_directories(victims);
        ::chmod(home.c_str(), 0700);
        ::chmod(victims.c_str(), 0755);
        ts::WriteFile(victim, "root's own\n");
        ::chmod(victim.c_str(), 0644);
        // An image a buggy run would show, byte by byte.
        ts::WriteFile(secret, std::string(256, '\x5A'));
        ::chmod(secret.c_str(), 0600);
        // The copies: root's, set-user-ID, in a directory only root can
        // change; the library beside the program that loads it.
        fs::create_directories(bin);
        ::chmod(bin.c_str(), 0755);
        for (const auto &[from, to] : std::vector<std::pair<std::string, std::string>>{
                 {ts::Join(ts::BinDir(), "korin-eeprom"), tool},
                 {ts::Join(ts::BinDir(), "dalcrest"), program},
                 {DALCREST_LIBRARY_HOST, host},
                 {WdmLibrary(), library}}) {
            ASSERT_TRUE(ts::CopyFileOver(from, to));
            ASSERT_EQ(::chmod(to.c_str(), to == library ? 0644 : 04755), 0);
        }
        ASSERT_TRUE(ts::CopyFileOver(ts::Join(ts::BinDir(), "korin-eeprom"), plain));
        ASSERT_EQ(::chmod(plain.c_str(), 0755), 0);
        ASSERT_EQ(::stat(victim.c_str(), &before), 0);
    }

    // What the other user sets, to have root append to root's file, keep
    // its state where the user says and read a card image of the user's
    // choosing instead of the card (or a bus of the user's choosing). Every
    // place a run could fall back on is in the scratch tree.
    std::vector<std::string> HostileEnvironment() const {
        return {"KORIN_TRACE=" + victim,
                "KORIN_BACKEND=emulated",
                "KORIN_I2C_BUS=0",
                "KORIN_EEPROM_IMAGE=" + dir.file("user-card.bin"),
                "KORIN_STATE_DIR=" + dir.file("user-state"),
                "KORIN_EMULATE_FAULT=hwinit",
                "HOME=" + home,
                "XDG_STATE_HOME=" + home + "/state",
                "XDG_CONFIG_HOME=" + home + "/config",
                "XDG_RUNTIME_DIR=" + home + "/runtime",
                "PATH=/usr/bin:/bin"};
    }

    // argv, started by a user no account has, in the hostile environment.
    ChildRun AsAStranger(const std::vector<std::string> &argv,
                         std::vector<std::string> env = {}) const {
        const uid_t user = ts::UnusedUid();
        const std::string scratch = dir.file("run");
        fs::create_directories(scratch);
        if (env.empty()) env = HostileEnvironment();
        ChildRun r = RunAs(user, argv, env, scratch);
        EXPECT_NE(r.status, 125) << "cannot become uid " << user;
        EXPECT_NE(r.status, 127) << "cannot run " << argv[0] << " (a nosuid mount?)";
        return r;
    }

    bool VictimUntouched() const {
        struct stat now {};
        return ::stat(victim.c_str(), &now) == 0 && now.st_size == before.st_size &&
               now.st_mtim.tv_sec == before.st_mtim.tv_sec && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
               ts::ReadFile(victim) == "root's own\n";
    }

    ts::TempDir dir;
    const std::string home = dir.file("root-home"), victims = dir.file("root-files"),
                      victim = dir.file("root-files/log"), secret = dir.file("root-files/secret.bin"),
                      bin = dir.file("bin"), tool = dir.file("bin/korin-eeprom"),
                      program = dir.file("bin/dalcrest"), host = dir.file("bin/library_host"),
                      library = dir.file("bin/KorinTV2K.dll"), plain = dir.file("bin/korin-eeprom-plain");
    struct stat before {};
};

// A set-user-ID or set-group-ID run of the tool, the program or a program
// using the library stops before it reads, makes or writes anything, with
// one line saying what grants access to a card instead.
struct SecureCase {
    const char *label;
    const char *program;            // its file in bin/
    std::vector<std::string> args;  // after the program; "@secret", "@library" stand for those files
    const char *says;               // the start of the line
    bool setGroupId = false;        // set-group-ID instead of set-user-ID
};
void PrintTo(const SecureCase &c, std::ostream *os) { *os << c.label; }

class SecureExecution : public SetUserId, public ::testing::WithParamInterface<SecureCase> {};

TEST_P(SecureExecution, IsRefusedBeforeAnythingIsReadOrMade) {
    const SecureCase &c = GetParam();
    const std::string copy = bin + "/" + c.program;
    if (c.setGroupId) {
        // Root's group, which the stranger is not in.
        ASSERT_EQ(::chmod(copy.c_str(), 02755), 0);
    }
    std::vector<std::string> argv{copy};
    for (const std::string &a : c.args) argv.push_back(a == "@secret" ? secret : a == "@library" ? library : a);
    const std::vector<std::string> treeBefore = Tree(dir.path());

    ChildRun r = AsAStranger(argv);
#if defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer cannot stop the world in a process that may not be
    // traced (set-group-ID), nor read its options there; its own lines
    // ("==PID==...") follow the program's and are not the program's.
    for (std::size_t at; (at = r.err.find("\n==")) != std::string::npos;) r.err.erase(at + 1);
#endif

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, std::string(c.says) +
                         "refusing to run set-user-ID, set-group-ID or with file capabilities: access to a TV "
                         "card is granted to the user at the seat by the udev rule instead\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(VictimUntouched()) << ts::ReadFile(victim);
    // Nothing made or changed anywhere the run could reach in the scratch
    // tree: no state, no image, no profile, no trace.
    std::vector<std::string> treeAfter = Tree(dir.path());
    std::erase_if(treeAfter, [&](const std::string &p) { return p.rfind(dir.file("run"), 0) == 0; });
    std::vector<std::string> expected = treeBefore;
    std::erase_if(expected, [&](const std::string &p) { return p.rfind(dir.file("run"), 0) == 0; });
    EXPECT_EQ(treeAfter, expected);
}

INSTANTIATE_TEST_SUITE_P(
    EachProgram, SecureExecution,
    ::testing::Values(
        SecureCase{"ToolShowsNoFile", "korin-eeprom", {"show", "@secret"}, "korin-eeprom: "},
        SecureCase{"ToolReadsNoCard", "korin-eeprom", {"read"}, "korin-eeprom: "},
        SecureCase{"ToolSetGroupId", "korin-eeprom", {"list-backups"}, "korin-eeprom: ", true},
        SecureCase{"ToolAnswersNoHelp", "korin-eeprom", {"--help"}, "korin-eeprom: "},
        SecureCase{"Program", "dalcrest", {}, "dalcrest: "},
        SecureCase{"ProgramAnswersNoVersion", "dalcrest", {"--version"}, "dalcrest: "},
        // The library cannot end its caller: KORIN_HWInit fails, and the
        // host prints what KORIN_LastError says.
        SecureCase{"LibraryHWInit", "library_host", {"@library", "41=0A"}, "library_host: KORIN_HWInit: "}),
    [](const auto &info) { return std::string(info.param.label); });

// The same environment does reach a copy that is not set-user-ID, so the
// rows above show the bit refused, not the settings.
TEST_F(SetUserId, WithoutTheBitTheSameSettingsAreUsed) {
    const ChildRun r = AsAStranger({plain, "read"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("refusing to run"), std::string::npos) << r.err;
    // The user's choice of back-end and of its fault was taken.
    EXPECT_NE(r.err.find("korin-eeprom: cannot reach the card: the emulated card did not initialise (fault \"hwinit\")"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(VictimUntouched());
}

#endif

}  // namespace
}  // namespace drivertest
