// What the Linux profile service adds to Windows' behaviour: where bare
// names live, kept permissions, followed links, honest failures, and files
// that concurrent writers and killed writers cannot damage.
#include "layer/posix/profile_edit.h"
#include "layer/portable/winapi.h"
#include "layer/posix/profile_file.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <malloc.h>
#include <optional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using testing_support::DirectoryNames;
using testing_support::EnvGuard;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Address-space limits cannot be combined with the shadow memory of the
// address sanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define DALCREST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DALCREST_ASAN 1
#endif
#endif

// The user nobody: tests that need permissions to bite drop to it, since
// the suite may well run as root.
constexpr uid_t kNobody = 65534;

mode_t ModeOf(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

std::string Get(const char *section, const char *key, const std::string &file) {
    char buf[256];
    DWORD n = GetPrivateProfileStringA(section, key, "-", buf, sizeof buf, file.c_str());
    return std::string(buf, n);
}

struct CallResult {
    BOOL ok;
    DWORD error;
};

// Runs a write in a child process as an ordinary user (nobody, when the
// suite runs as root) and brings back its result.
CallResult WriteAsOrdinaryUser(const char *section, const char *key, const char *value, const std::string &file) {
    int fds[2];
    if (pipe(fds) != 0) return {FALSE, DWORD(-1)};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(2);
        SetLastError(ERROR_SUCCESS);
        CallResult r{WritePrivateProfileStringA(section, key, value, file.c_str()), 0};
        r.error = GetLastError();
        _exit(write(fds[1], &r, sizeof r) == sizeof r ? 0 : 3);
    }
    close(fds[1]);
    CallResult r{FALSE, DWORD(-1)};
    ssize_t n = read(fds[0], &r, sizeof r);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n != sizeof r || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {FALSE, DWORD(-1)};
    return r;
}

// A scratch directory the ordinary user can reach.
class SharedTempDir : public TempDir {
public:
    SharedTempDir() { chmod(path().c_str(), 0755); }
};

// ---------------------------------------------------------------------------
// Where bare names live.

struct LocationCase {
    const char *name;
    std::optional<std::string> xdg;  // relative to the scratch directory when it starts with '/'
    std::string expected;            // relative to the scratch directory
};

TEST(ProfileLocation, BareNamesLiveInTheConfigurationDirectory) {
    TempDir dir;
    EnvGuard guard({"HOME", "XDG_CONFIG_HOME"});
    testing_support::SetEnv("HOME", dir.path());
    const LocationCase cases[] = {
        {"XdgAbsolute", "/xdg", "/xdg/dalcrest/KorinTV2K.ini"},
        {"XdgRelativeIsIgnored", "xdg", "/.config/dalcrest/KorinTV2K.ini"},
        {"XdgEmptyIsIgnored", "", "/.config/dalcrest/KorinTV2K.ini"},
        {"XdgUnset", std::nullopt, "/.config/dalcrest/KorinTV2K.ini"},
    };
    for (const LocationCase &c : cases) {
        if (!c.xdg) testing_support::UnsetEnv("XDG_CONFIG_HOME");
        else testing_support::SetEnv("XDG_CONFIG_HOME", c.xdg->starts_with('/') ? dir.path() + *c.xdg : *c.xdg);
        EXPECT_EQ(ProfilePathFor("KorinTV2K.ini"), dir.path() + c.expected) << c.name;
    }
}

TEST(ProfileLocation, NamesWithADirectoryAreUsedAsGiven) {
    EXPECT_EQ(ProfilePathFor("/etc/x.ini"), "/etc/x.ini");
    EXPECT_EQ(ProfilePathFor("sub/x.ini"), "sub/x.ini");
    EXPECT_EQ(ProfilePathFor("./x.ini"), "./x.ini");
    EXPECT_EQ(ProfilePathFor(""), "");
    EXPECT_EQ(ProfilePathFor(nullptr), "");
}

TEST(ProfileLocation, WritingABareNameCreatesAPrivateDirectory) {
    TempDir dir;
    EnvGuard guard({"XDG_CONFIG_HOME"});
    std::string xdg = dir.path() + "/config";
    testing_support::SetEnv("XDG_CONFIG_HOME", xdg);

    ASSERT_TRUE(WritePrivateProfileStringA("PRODUCTINFO", "Remote", "1", "KorinData.ini"));

    EXPECT_EQ(ReadFile(xdg + "/dalcrest/KorinData.ini"), "[PRODUCTINFO]\r\nRemote=1\r\n");
    EXPECT_EQ(ModeOf(xdg + "/dalcrest"), mode_t(0700));
    EXPECT_EQ(ModeOf(xdg), mode_t(0700));
    EXPECT_EQ(Get("PRODUCTINFO", "Remote", "KorinData.ini"), "1");
}

TEST(ProfileLocation, ReadingABareNameCreatesNothing) {
    TempDir dir;
    EnvGuard guard({"XDG_CONFIG_HOME"});
    testing_support::SetEnv("XDG_CONFIG_HOME", dir.path());
    EXPECT_EQ(Get("PRODUCTINFO", "Remote", "KorinData.ini"), "-");
    EXPECT_TRUE(DirectoryNames(dir.path()).empty());
}

TEST(ProfileLocation, UnusableConfigurationDirectoryFails) {
    TempDir dir;
    EnvGuard guard({"XDG_CONFIG_HOME"});
    WriteFile(dir.file("plain"), "not a directory");
    testing_support::SetEnv("XDG_CONFIG_HOME", dir.file("plain"));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "v", "KorinData.ini"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(ReadFile(dir.file("plain")), "not a directory");
}

// ---------------------------------------------------------------------------
// The file around the text.

TEST(ProfileFile, EveryUntouchedLineKeepsItsBytes) {
    TempDir dir;
    std::string file = dir.file("hand.ini");
    const std::string before =
        "\xEF\xBB\xBF; written by hand\n\n[Other]\n  name  =  kept  \nodd line\n\n[PRODUCTINFO]\n0x41 = 0A\n\n[Tail]\nx=1";
    WriteFile(file, before);
    ASSERT_TRUE(WritePrivateProfileStringA("PRODUCTINFO", "0x41", "A", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("PRODUCTINFO", "0x42", "97", file.c_str()));
    EXPECT_EQ(ReadFile(file),
              "\xEF\xBB\xBF; written by hand\n\n[Other]\n  name  =  kept  \nodd line\n\n[PRODUCTINFO]\n0x41 = A\n0x42=97\n\n"
              "[Tail]\nx=1");
}

TEST(ProfileFile, PermissionsAreKept) {
    TempDir dir;
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0664), mode_t(0606)}) {
        std::string file = dir.file("perm" + std::to_string(mode) + ".ini");
        WriteFile(file, "[A]\r\nk=v\r\n");
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
        ASSERT_TRUE(WritePrivateProfileStringA("A", "k", "w", file.c_str()));
        EXPECT_EQ(ReadFile(file), "[A]\r\nk=w\r\n");
        EXPECT_EQ(ModeOf(file), mode) << std::oct << mode;
    }
}

TEST(ProfileFile, OwnerIsKept) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    TempDir dir;
    std::string file = dir.file("theirs.ini");
    WriteFile(file, "[A]\r\nk=v\r\n");
    ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(file.c_str(), 0660), 0);
    ASSERT_TRUE(WritePrivateProfileStringA("A", "k", "w", file.c_str()));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, gid_t(kNobody));
    EXPECT_EQ(st.st_mode & 07777, mode_t(0660));
}

TEST(ProfileFile, LongestFileNameStillWorks) {
    TempDir dir;
    std::string file = dir.file(std::string(251, 'n') + ".ini");
    ASSERT_TRUE(WritePrivateProfileStringA("A", "k", "v", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("A", "k", "w", file.c_str()));
    EXPECT_EQ(ReadFile(file), "[A]\r\nk=w\r\n");
}

TEST(ProfileFile, NewFileTakesTheUsualModeAndNoScratchFileStays) {
    TempDir dir;
    mode_t old = umask(027);
    BOOL ok = WritePrivateProfileStringA("A", "k", "v", dir.file("new.ini").c_str());
    umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ModeOf(dir.file("new.ini")), mode_t(0640));
    ASSERT_TRUE(WritePrivateProfileStringA("A", "k", "w", dir.file("new.ini").c_str()));
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"new.ini"});
}

TEST(ProfileFile, ChangedFileIsReplacedNotRewritten) {
    // A reader that opened the old file keeps reading the complete old text.
    TempDir dir;
    std::string file = dir.file("swap.ini");
    WriteFile(file, "[A]\r\nk=v\r\n");
    FILE *reader = fopen(file.c_str(), "rb");
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(WritePrivateProfileStringA("A", "k", "w", file.c_str()));
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, reader);
    fclose(reader);
    EXPECT_EQ(std::string(buf, n), "[A]\r\nk=v\r\n");
    EXPECT_EQ(ReadFile(file), "[A]\r\nk=w\r\n");
}

struct LinkCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> links;  // link name, what it points to
    const char *target;                                     // the real file, relative to the scratch directory
    bool targetExists;
};

void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }

class ProfileLink : public testing::TestWithParam<LinkCase> {};

TEST_P(ProfileLink, IsFollowedAndStaysALink) {
    const LinkCase &c = GetParam();
    TempDir dir;
    fs::create_directory(dir.file("real"));
    std::string target = dir.file(c.target);
    if (c.targetExists) WriteFile(target, "[A]\r\nk=v\r\n");
    for (const auto &[link, to] : c.links) {
        std::string pointsTo = to.starts_with('/') ? dir.path() + to : to;
        ASSERT_EQ(symlink(pointsTo.c_str(), dir.file(link).c_str()), 0) << link;
    }
    std::string first = dir.file(c.links.front().first);

    ASSERT_TRUE(WritePrivateProfileStringA("A", "k", "w", first.c_str()));

    EXPECT_EQ(ReadFile(target), "[A]\r\nk=w\r\n");
    for (const auto &[link, to] : c.links) {
        EXPECT_TRUE(fs::is_symlink(dir.file(link))) << link;
        std::string pointsTo = to.starts_with('/') ? dir.path() + to : to;
        EXPECT_EQ(fs::read_symlink(dir.file(link)).string(), pointsTo) << link;
    }
    EXPECT_EQ(Get("A", "k", first), "w");
}

const LinkCase kLinkCases[] = {
    {"Absolute", {{"p.ini", "/real/t.ini"}}, "real/t.ini", true},
    {"Relative", {{"p.ini", "real/t.ini"}}, "real/t.ini", true},
    {"Chain", {{"p.ini", "q.ini"}, {"q.ini", "real/t.ini"}}, "real/t.ini", true},
    {"DanglingCreatesTheTarget", {{"p.ini", "real/t.ini"}}, "real/t.ini", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProfileLink, testing::ValuesIn(kLinkCases),
                         [](const testing::TestParamInfo<LinkCase> &i) { return std::string(i.param.name); });

TEST(ProfileFile, LinkLoopFails) {
    TempDir dir;
    ASSERT_EQ(symlink("b.ini", dir.file("a.ini").c_str()), 0);
    ASSERT_EQ(symlink("a.ini", dir.file("b.ini").c_str()), 0);
    EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "v", dir.file("a.ini").c_str()));
    EXPECT_NE(GetLastError(), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(fs::is_symlink(dir.file("a.ini")));
}

// ---------------------------------------------------------------------------
// Failures: FALSE with a Win32 code, and the file as it was.

TEST(ProfileFile, ReadOnlyFileIsRefusedEvenToRoot) {
    TempDir dir;
    std::string file = dir.file("ro.ini");
    WriteFile(file, "[A]\nk=v\n\n");
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "w", file.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadFile(file), "[A]\nk=v\n\n");
    EXPECT_EQ(ModeOf(file), mode_t(0444));
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"ro.ini"});
    // Asking for what the file already holds needs no write.
    EXPECT_TRUE(WritePrivateProfileStringA("A", "k", "v", file.c_str()));
}

struct DeniedCase {
    const char *name;
    mode_t dirMode;
    std::optional<mode_t> fileMode;  // nothing: no file yet
    bool needsAnotherOwner;          // the file must belong to someone else, the directory to the user
};

void PrintTo(const DeniedCase &c, std::ostream *os) { *os << c.name; }

class ProfileDenied : public testing::TestWithParam<DeniedCase> {};

TEST_P(ProfileDenied, FailsWithAccessDeniedAndChangesNothing) {
    const DeniedCase &c = GetParam();
    if (c.needsAnotherOwner && geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    SharedTempDir dir;
    std::string sub = dir.file("sub");
    fs::create_directory(sub);
    std::string file = sub + "/p.ini";
    if (c.fileMode) {
        WriteFile(file, "[A]\nk=v\n");
        ASSERT_EQ(chmod(file.c_str(), *c.fileMode), 0);
    }
    ASSERT_EQ(chmod(sub.c_str(), c.dirMode), 0);
    if (c.needsAnotherOwner) {
        ASSERT_EQ(chown(sub.c_str(), kNobody, kNobody), 0);
    }

    CallResult r = WriteAsOrdinaryUser("A", "k", "w", file);

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, DWORD(ERROR_ACCESS_DENIED));
    chmod(sub.c_str(), 0755);
    if (c.fileMode) {
        EXPECT_EQ(ReadFile(file), "[A]\nk=v\n");
        EXPECT_EQ(DirectoryNames(sub), std::vector<std::string>{"p.ini"});
    } else {
        EXPECT_TRUE(DirectoryNames(sub).empty());
    }
}

const DeniedCase kDeniedCases[] = {
    // The directory would allow a rename over the file; the file's own
    // permissions must still be honoured.
    {"FileNotWritableByTheUser", 0755, mode_t(0644), true},
    {"DirectoryNotWritable", 0555, mode_t(0666), false},
    {"DirectoryNotWritableForANewFile", 0555, std::nullopt, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProfileDenied, testing::ValuesIn(kDeniedCases),
                         [](const testing::TestParamInfo<DeniedCase> &i) { return std::string(i.param.name); });

// A file system that fails: mounted read-only, or full. No file system in
// a test can be made to do either on demand, so the write is made by a
// child with a library preloaded that makes the scratch directory's file
// system fail that way at the C library's calls. Each case sets A/k.
struct FailingFsCase {
    const char *name;
    const char *fault;                  // read-only, full or quota
    std::optional<std::string> before;  // nothing: no file yet
    const char *value;
    BOOL ok;
    DWORD error;  // when not ok
};

void PrintTo(const FailingFsCase &c, std::ostream *os) { *os << c.name; }

class ProfileOnAFailingFileSystem : public testing::TestWithParam<FailingFsCase> {};

constexpr const char *kWriteChild = "ProfileChild.SetsAkOnce";

TEST_P(ProfileOnAFailingFileSystem, FailsWithItsCodeAndChangesNothing) {
    const FailingFsCase &c = GetParam();
    TempDir dir;
    const std::string file = dir.file("p.ini");
    if (c.before) WriteFile(file, *c.before);
    testing_support::ChildRun run = testing_support::RunTestInChild(
        kWriteChild, std::string(c.value) + "\t" + file,
        {{"LD_PRELOAD", DALCREST_FS_SHIM}, {"DALCREST_TEST_FS_DIR", dir.path()}, {"DALCREST_TEST_FS_FAULT", c.fault}});
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(run.report.size(), 2u) << run.output;
    EXPECT_EQ(run.report[0], c.ok ? "TRUE" : "FALSE");
    if (!c.ok) {
        EXPECT_EQ(run.report[1], std::to_string(c.error));
    }
    if (c.before) {
        EXPECT_EQ(ReadFile(file), *c.before);
        EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"p.ini"});
    } else {
        EXPECT_TRUE(DirectoryNames(dir.path()).empty());
    }
}

const FailingFsCase kFailingFsCases[] = {
    // Setting what the file already holds needs no write.
    {"ReadOnlySetOfTheValueItHolds", "read-only", "[A]\nk=v\n", "v", TRUE, 0},
    {"ReadOnlySetOfAnotherValue", "read-only", "[A]\nk=v\n", "w", FALSE, ERROR_ACCESS_DENIED},
    {"ReadOnlyNewFile", "read-only", std::nullopt, "w", FALSE, ERROR_ACCESS_DENIED},
    {"FullSetOfTheValueItHolds", "full", "[A]\nk=v\n", "v", TRUE, 0},
    {"FullSetOfAnotherValue", "full", "[A]\nk=v\n", "w", FALSE, ERROR_DISK_FULL},
    {"FullNewFile", "full", std::nullopt, "w", FALSE, ERROR_DISK_FULL},
    {"QuotaExceeded", "quota", "[A]\nk=v\n", "w", FALSE, ERROR_DISK_FULL},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProfileOnAFailingFileSystem, testing::ValuesIn(kFailingFsCases),
                         [](const testing::TestParamInfo<FailingFsCase> &i) { return std::string(i.param.name); });

// The child's half of the rows above: "VALUE<tab>FILE" in, the result and
// the last error out.
TEST(ProfileChild, SetsAkOnce) {
    std::optional<std::string> childCase = testing_support::ChildCase();
    if (!childCase) GTEST_SKIP() << "runs only as the child of the ProfileOnAFailingFileSystem rows";
    const std::size_t tab = childCase->find('\t');
    const std::string value = childCase->substr(0, tab), file = childCase->substr(tab + 1);
    SetLastError(ERROR_SUCCESS);
    BOOL ok = WritePrivateProfileStringA("A", "k", value.c_str(), file.c_str());
    DWORD error = GetLastError();
    testing_support::ReportToParent(ok ? "TRUE" : "FALSE");
    testing_support::ReportToParent(std::to_string(error));
}

TEST(ProfileFile, UnreadableFileIsAnError) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    SharedTempDir dir;
    std::string file = dir.file("secret.ini");
    WriteFile(file, "[A]\nk=v\n");
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    // The user's own directory, so that only the file stands in the way.
    ASSERT_EQ(chown(dir.path().c_str(), kNobody, kNobody), 0);
    CallResult r = WriteAsOrdinaryUser("A", "k", "w", file);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadFile(file), "[A]\nk=v\n");
}

// ---------------------------------------------------------------------------
// Directories someone else could change. Anyone who may write into the
// directory of a profile, or owns it, can plant a link or a file there and
// so choose the file a write lands in (a root run included): such a
// directory is refused, as ssh refuses them for its files. Links in
// directories only the user controls are followed as before. Windows has
// nothing to compare with: Linux-only.

struct TrustCase {
    const char *name;
    bool needsRoot;
    // Makes the directories and files under the scratch directory (the
    // configuration directory is its "config"); gives the name to write
    // and the real file the write changes.
    std::function<std::pair<std::string, std::string>(const std::string &root)> setup;
    bool allowed;
};

void PrintTo(const TrustCase &c, std::ostream *os) { *os << c.name; }

void MakeDir(const std::string &path, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The configuration directory with the profile in it.
std::pair<std::string, std::string> ConfigProfile(const std::string &root, mode_t mode) {
    MakeDir(root + "/config", 0700);
    MakeDir(root + "/config/dalcrest", mode);
    WriteFile(root + "/config/dalcrest/KorinData.ini", "[A]\r\nk=v\r\n");
    return {"KorinData.ini", root + "/config/dalcrest/KorinData.ini"};
}

// A profile at `dir`/p.ini that is a link to `real`/t.ini.
std::pair<std::string, std::string> LinkedProfile(const std::string &root, mode_t dirMode, mode_t realMode) {
    MakeDir(root + "/links", dirMode);
    MakeDir(root + "/real", realMode);
    WriteFile(root + "/real/t.ini", "[A]\r\nk=v\r\n");
    EXPECT_EQ(symlink("../real/t.ini", (root + "/links/p.ini").c_str()), 0);
    return {root + "/links/p.ini", root + "/real/t.ini"};
}

const TrustCase kTrustCases[] = {
    {"PrivateConfigurationDirectory", false, [](const std::string &r) { return ConfigProfile(r, 0700); }, true},
    {"ConfigurationDirectoryOthersMayWrite", false, [](const std::string &r) { return ConfigProfile(r, 0777); },
     false},
    {"ConfigurationDirectoryItsGroupMayWrite", false, [](const std::string &r) { return ConfigProfile(r, 0770); },
     false},
    {"ConfigurationDirectoryOfAnotherUser", true,
     [](const std::string &r) {
         auto p = ConfigProfile(r, 0700);
         EXPECT_EQ(chown((r + "/config/dalcrest").c_str(), kNobody, kNobody), 0);
         return p;
     },
     false},
    {"LinkInTheConfigurationDirectoryIsFollowed", false,
     [](const std::string &r) {
         ConfigProfile(r, 0700);
         MakeDir(r + "/elsewhere", 0700);
         WriteFile(r + "/elsewhere/t.ini", "[A]\r\nk=v\r\n");
         std::string link = r + "/config/dalcrest/KorinData.ini";
         EXPECT_EQ(unlink(link.c_str()), 0);
         EXPECT_EQ(symlink((r + "/elsewhere/t.ini").c_str(), link.c_str()), 0);
         return std::pair<std::string, std::string>{"KorinData.ini", r + "/elsewhere/t.ini"};
     },
     true},
    {"LinkInAPrivateDirectoryIsFollowed", false, [](const std::string &r) { return LinkedProfile(r, 0755, 0700); },
     true},
    {"LinkInADirectoryOthersMayWriteIsNotFollowed", false,
     [](const std::string &r) { return LinkedProfile(r, 0777, 0700); }, false},
    {"LinkIntoADirectoryOthersMayWrite", false, [](const std::string &r) { return LinkedProfile(r, 0700, 0777); },
     false},
    {"LinkInADirectoryOfAnotherUserIsNotFollowed", true,
     [](const std::string &r) {
         auto p = LinkedProfile(r, 0755, 0700);
         EXPECT_EQ(chown((r + "/links").c_str(), kNobody, kNobody), 0);
         return p;
     },
     false},
    {"FileInADirectoryOthersMayWrite", false,
     [](const std::string &r) {
         MakeDir(r + "/shared", 01777);
         WriteFile(r + "/shared/p.ini", "[A]\r\nk=v\r\n");
         return std::pair<std::string, std::string>{r + "/shared/p.ini", r + "/shared/p.ini"};
     },
     false},
};

class ProfileTrust : public testing::TestWithParam<TrustCase> {};

TEST_P(ProfileTrust, OnlyDirectoriesOfTheUserAreWrittenTo) {
    const TrustCase &c = GetParam();
    if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
    TempDir dir;
    EnvGuard guard({"XDG_CONFIG_HOME"});
    testing_support::SetEnv("XDG_CONFIG_HOME", dir.path() + "/config");
    auto [name, real] = c.setup(dir.path());
    ASSERT_FALSE(HasFailure());

    SetLastError(ERROR_SUCCESS);
    BOOL ok = WritePrivateProfileStringA("A", "k", "w", name.c_str());

    if (c.allowed) {
        EXPECT_TRUE(ok) << "error " << GetLastError();
        EXPECT_EQ(ReadFile(real), "[A]\r\nk=w\r\n");
        EXPECT_EQ(Get("A", "k", name), "w");
    } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        EXPECT_EQ(ReadFile(real), "[A]\r\nk=v\r\n");
        // Reading is not refused: it cannot be made to change a file.
        EXPECT_EQ(Get("A", "k", name), "v");
        EXPECT_EQ(DirectoryNames(fs::path(real).parent_path().string()), std::vector<std::string>{fs::path(real).filename().string()});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileTrust, testing::ValuesIn(kTrustCases),
                         [](const testing::TestParamInfo<TrustCase> &i) { return std::string(i.param.name); });

// Windows writes each of these and then cannot read it back (a line break
// starts a line of its own, a key with '=' or in brackets reads as
// something else, a first line that starts like a byte order mark changes
// how the whole file is read), so the Windows build cannot run these. A
// null file name stands for win.ini on Windows, which does not exist here.
TEST(ProfileFile, InvalidCallsFailAndTouchNothing) {
    TempDir dir;
    std::string file = dir.file("p.ini");
    WriteFile(file, "[A]\r\nk=v\r\n");
    const struct {
        const char *section, *key, *value, *file;
    } cases[] = {
        {"A", "k", "one\r\n[B]\r\nx=1", file.c_str()},
        {"A", "k\nj", "v", file.c_str()},
        {"A\n", "k", "v", file.c_str()},
        {"A", "=K", "1", file.c_str()},
        {"A", "a=b", "1", file.c_str()},
        {"A", "[B]", "1", file.c_str()},
        {"A", "[B", "x]", file.c_str()},
        {"", "\xEF\xBB\xBFk", "1", file.c_str()},
        {"", "\xFF\xFEk", "1", file.c_str()},
        {"A", "k", "v", nullptr},
    };
    for (const auto &c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, c.file));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(ReadFile(file), "[A]\r\nk=v\r\n");
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"p.ini"});
}

// ---------------------------------------------------------------------------
// Memory. A child process runs the call with its address space limited to
// what it has now plus a budget; Windows has no such limit a test could
// set, so these are Linux-only.

struct MemoryResult {
    BOOL ok;
    DWORD error;
    std::size_t got;  // characters a read returned
};

template <typename Call>
MemoryResult WithAddressSpaceBudget(std::size_t budget, Call call) {
    int fds[2];
    if (pipe(fds) != 0) return {FALSE, DWORD(-1), 0};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Free memory the C library still holds would count as room.
        malloc_trim(0);
        long pages = 0;
        FILE *statm = fopen("/proc/self/statm", "r");
        if (!statm || fscanf(statm, "%ld", &pages) != 1) _exit(2);
        fclose(statm);
        rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + budget;
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(2);
        MemoryResult r = call();
        _exit(write(fds[1], &r, sizeof r) == sizeof r ? 0 : 3);
    }
    close(fds[1]);
    MemoryResult r{FALSE, DWORD(-1), 0};
    ssize_t n = read(fds[0], &r, sizeof r);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n != sizeof r || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {FALSE, DWORD(-2), 0};
    return r;
}

// Blank lines around one section: a parser that keeps a record per line
// needs many times the file.
std::string ManyBlankLines(std::size_t megabytes) {
    std::string half(megabytes << 19, '\n');
    return half + "[A]\r\nk=v\r\n" + half;
}

TEST(ProfileMemory, ManyShortLinesNeedLittleMoreThanTheFile) {
#ifdef DALCREST_ASAN
    GTEST_SKIP() << "address-space limits do not work with the address sanitizer";
#endif
    TempDir dir;
    std::string file = dir.file("blank.ini");
    const std::string before = ManyBlankLines(8);
    WriteFile(file, before);
    // The old text, the new text and some room: four times the file.
    MemoryResult r = WithAddressSpaceBudget(4 * before.size(), [&] {
        MemoryResult m{WritePrivateProfileStringA("A", "k", "w", file.c_str()), 0, 0};
        m.error = GetLastError();
        char buf[16];
        m.got = GetPrivateProfileStringA("A", "k", "-", buf, sizeof buf, file.c_str());
        return m;
    });
    EXPECT_TRUE(r.ok) << "error " << r.error;
    EXPECT_EQ(r.got, 1u);
    std::string after = ReadFile(file);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(profile::FindValue(after, "A", "k"), "w");
}

TEST(ProfileMemory, RunningOutFailsCleanlyAndLeavesTheFile) {
#ifdef DALCREST_ASAN
    GTEST_SKIP() << "address-space limits do not work with the address sanitizer";
#endif
    TempDir dir;
    std::string file = dir.file("blank.ini");
    // Larger than the largest block the C library would ever hand out of
    // memory it already holds, so that this process's own freed buffers
    // cannot serve the read.
    const std::string before = ManyBlankLines(40);
    WriteFile(file, before);
    // Not even room to read the file.

    MemoryResult g = WithAddressSpaceBudget(before.size() / 4, [&] {
        SetLastError(ERROR_SUCCESS);
        char buf[16];
        MemoryResult m{TRUE, 0, GetPrivateProfileStringA("A", "k", "dflt", buf, sizeof buf, file.c_str())};
        m.error = GetLastError();
        m.ok = std::string(buf) == "dflt";
        return m;
    });
    EXPECT_TRUE(g.ok) << "the default comes back";
    EXPECT_EQ(g.got, 4u);
    EXPECT_EQ(g.error, DWORD(ERROR_NOT_ENOUGH_MEMORY));

    MemoryResult w = WithAddressSpaceBudget(before.size() / 4, [&] {
        SetLastError(ERROR_SUCCESS);
        MemoryResult m{WritePrivateProfileStringA("A", "k", "w", file.c_str()), 0, 0};
        m.error = GetLastError();
        return m;
    });
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.error, DWORD(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(ReadFile(file) == before);
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"blank.ini"});
}

// ---------------------------------------------------------------------------
// Writers at the same time, and writers killed half-way.

// Keys are built by appending: GCC 12 takes a literal + std::string for an
// overlapping copy (-Wrestrict) in optimised builds.
std::string NumberedKey(const char *prefix, unsigned n) {
    std::string key = prefix;
    key += std::to_string(n);
    return key;
}

std::string WriterKey(int writer, int i) {
    std::string key = NumberedKey("w", unsigned(writer));
    key += NumberedKey("k", unsigned(i));
    return key;
}

TEST(ProfileFile, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 3;
    constexpr int kKeysEach = 40;
    for (int round = 0; round < 4; ++round) {
        TempDir dir;
        std::string file = dir.file("shared.ini");  // made by whichever writer comes first
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> pids;
        for (int w = 0; w < kWriters; ++w) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(go[1]);
                char c;
                if (read(go[0], &c, 1) != 0) _exit(4);  // wait for the start
                for (int i = 0; i < kKeysEach; ++i) {
                    std::string key = WriterKey(w, i);
                    std::string section = (i % 2) ? "Odd" : "Even";
                    if (!WritePrivateProfileStringA(section.c_str(), key.c_str(), std::to_string(i * 7 + w).c_str(),
                                                    file.c_str()))
                        _exit(1);
                }
                _exit(0);
            }
            pids.push_back(pid);
        }
        close(go[0]);
        close(go[1]);  // all start together
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
        }
        for (int w = 0; w < kWriters; ++w) {
            for (int i = 0; i < kKeysEach; ++i) {
                std::string key = WriterKey(w, i);
                EXPECT_EQ(Get((i % 2) ? "Odd" : "Even", key.c_str(), file), std::to_string(i * 7 + w)) << key;
            }
        }
        std::string text = ReadFile(file);
        EXPECT_EQ(profile::SectionNames(text).size(), 2u);
        EXPECT_EQ(profile::KeyNames(text, "Odd").size() + profile::KeyNames(text, "Even").size(),
                  size_t(kWriters * kKeysEach));
    }
}

TEST(ProfileFile, KilledWriterNeverLeavesATornFile) {
    constexpr int kEntries = 3000;
    constexpr int kKills = 25;
    TempDir dir;
    std::string file = dir.file("big.ini");
    std::string text = "[Data]\r\n";
    for (int i = 0; i < kEntries; ++i) {
        text += 'k';
        text += std::to_string(i);
        text += '=';
        text += std::string(16, 'x');
        text += "\r\n";
    }
    text += "[End]\r\ndone=1\r\n";
    WriteFile(file, text);

    // Random but repeatable moments; only the file's state is checked.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> delayUs(0, 4000);
    for (int kill_ = 0; kill_ < kKills; ++kill_) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (unsigned n = 0;; ++n) {
                std::string key = NumberedKey("k", n % kEntries);
                std::string value = std::to_string(kill_) + "-" + std::to_string(n) + std::string(n % 7, 'y');
                WritePrivateProfileStringA("Data", key.c_str(), value.c_str(), file.c_str());
            }
        }
        usleep(useconds_t(delayUs(rng)));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);

        std::string now = ReadFile(file);
        ASSERT_TRUE(now.ends_with("[End]\r\ndone=1\r\n")) << "torn after kill " << kill_;
        ASSERT_EQ(profile::KeyNames(now, "Data").size(), size_t(kEntries)) << "after kill " << kill_;
        ASSERT_EQ(profile::SectionNames(now), (std::vector<std::string>{"Data", "End"}));
    }
    // The lock died with its holder: the next writer goes straight on.
    ASSERT_TRUE(WritePrivateProfileStringA("Data", "k0", "final", file.c_str()));
    EXPECT_EQ(Get("Data", "k0", file), "final");
}

}  // namespace
