// posixfs on real files in a scratch directory: which directories it
// trusts, where the base directories are, what it reads, and that its
// saves never write through a name someone else put in place.
#include "posixfs/posixfs.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;
using posixfs::Status;

// The id of an ordinary user and group, for files that root gives away and for the child that
// drops root's rights. The "AnotherUsers" row spells the number out in its expected message, so
// the two must change together.
constexpr uid_t kNobody = 65534;

std::vector<uint8_t> Bytes(const std::string &s) { return {s.begin(), s.end()}; }

// --- base directories --------------------------------------------------------

struct BaseCase {
    const char *label;
    posixfs::BaseDir which;
    // No value and an empty value are separate inputs: "HomeWithoutXdg" passes none and
    // "EmptyXdgIsIgnored" passes "", and both expect the directory under HOME.
    std::optional<std::string> xdg, home;
    std::string dir;      // expected on success
    int error;            // expected errno, 0 for success
    std::string message;  // expected on failure
};
// GoogleTest finds this overload by the type of its argument and prints the label when a row
// fails, where it would otherwise dump the bytes of the struct.
void PrintTo(const BaseCase &c, std::ostream *os) { *os << c.label; }

class BaseDirectory : public ::testing::TestWithParam<BaseCase> {};

TEST_P(BaseDirectory, FollowsTheXdgRulesWithoutAFallback) {
    const BaseCase &c = GetParam();
    ts::EnvGuard guard({"HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"});
    // A row has one xdg field for both kinds of directory; which decides the variable it goes to,
    // and so the name that a failure message must contain.
    ts::SetOrUnsetEnv(c.which == posixfs::BaseDir::State ? "XDG_STATE_HOME" : "XDG_CONFIG_HOME", c.xdg);
    ts::SetOrUnsetEnv("HOME", c.home);
    // A marker that no row expects as a directory: after a failure it must still be there, so an
    // output written too early shows up.
    std::string dir = "untouched";
    Status s = posixfs::XdgBaseDirectory(c.which, &dir);
    EXPECT_EQ(s.error, c.error);
    if (c.error == 0) {
        EXPECT_EQ(dir, c.dir);
        EXPECT_TRUE(s.message.empty());
    } else {
        EXPECT_EQ(s.message, c.message);
        EXPECT_EQ(dir, "untouched");
    }
}

using posixfs::BaseDir;
// An absolute XDG value wins. Unset, empty or relative, it gives way to HOME with /.local/state or
// /.config added. If HOME cannot serve either, the error tells why: unset or empty gives ENOENT,
// while a relative one gives EINVAL and is quoted. So "rel" with HOME "home" ends in EINVAL,
// although "rel" alone would only have been ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, BaseDirectory,
    ::testing::Values(
        BaseCase{"XdgWins", BaseDir::State, "/x/state", "/home/u", "/x/state", 0, ""},
        BaseCase{"HomeWithoutXdg", BaseDir::State, std::nullopt, "/home/u", "/home/u/.local/state", 0, ""},
        BaseCase{"RelativeXdgIsIgnored", BaseDir::State, "rel", "/home/u", "/home/u/.local/state", 0, ""},
        BaseCase{"EmptyXdgIsIgnored", BaseDir::State, "", "/home/u", "/home/u/.local/state", 0, ""},
        BaseCase{"ConfigUnderHome", BaseDir::Config, std::nullopt, "/home/u", "/home/u/.config", 0, ""},
        BaseCase{"ConfigXdg", BaseDir::Config, "/x/config", "/home/u", "/x/config", 0, ""},
        BaseCase{"Neither", BaseDir::State, std::nullopt, std::nullopt, "", ENOENT,
                 "neither XDG_STATE_HOME nor HOME is set to an absolute path"},
        BaseCase{"EmptyHome", BaseDir::Config, std::nullopt, "", "", ENOENT,
                 "neither XDG_CONFIG_HOME nor HOME is set to an absolute path"},
        BaseCase{"RelativeHome", BaseDir::State, "rel", "home", "", EINVAL,
                 "HOME is \"home\", not an absolute path, and XDG_STATE_HOME is not set to one"}),
    [](const auto &info) { return std::string(info.param.label); });

// --- trusted directories -----------------------------------------------------

struct TrustCase {
    const char *label;
    // Puts the thing to be judged at path and returns whether that worked. The test asserts the
    // result first, so a failed setup is not taken for a refusal. "Missing" makes nothing and
    // returns true.
    std::function<bool(const std::string &path)> make;
    // Set where make needs chown to another user, which an ordinary user may not do; such a row is
    // skipped without root.
    bool needsRoot;
    int error;
    std::string message;  // {p} stands for the path
};
void PrintTo(const TrustCase &c, std::ostream *os) { *os << c.label; }

// The umask cuts the mode given to mkdir, so chmod sets the exact one afterwards. Under umask 022,
// a mkdir with 0770 would give 0750, and the row for a group-writable directory would test a
// private one.
bool Dir(const std::string &p, mode_t mode) { return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), mode) == 0; }

class TrustedDirectory : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TrustedDirectory, IsOnlyOneNobodyElseCanChange) {
    const TrustCase &c = GetParam();
    if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
    ts::TempDir scratch;
    const std::string p = scratch.file("d");
    ASSERT_TRUE(c.make(p));
    Status s = posixfs::CheckTrustedDirectory(p);
    EXPECT_EQ(s.error, c.error);
    std::string message = c.message;
    // Each search starts again at the front of the message, so the loop ends because the path put
    // in holds no {p} of its own. A row that expects success has an empty message and passes
    // straight through.
    for (std::size_t at; (at = message.find("{p}")) != std::string::npos;) message.replace(at, 3, p);
    EXPECT_EQ(s.message, message);
}

// The end shared by the messages of the three rows that refuse a directory for its mode.
const std::string kPlant = "so they could plant files there; run chmod go-w on it";
// Read access for others does no harm (0755 passes), but a write bit for the group or for others
// is refused. The sticky bit is no excuse: 1777 gets EPERM just as 0707 does, since anyone may
// still add files there. A link is judged by the directory it leads to, so one to a 0700 directory
// passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedDirectory,
    ::testing::Values(
        TrustCase{"Private", [](const std::string &p) { return Dir(p, 0700); }, false, 0, ""},
        TrustCase{"ReadableByAll", [](const std::string &p) { return Dir(p, 0755); }, false, 0, ""},
        TrustCase{"GroupWritable", [](const std::string &p) { return Dir(p, 0770); }, false, EPERM,
                  "refusing the directory {p}: its group may write to it (mode 0770), " + kPlant},
        TrustCase{"OthersWritable", [](const std::string &p) { return Dir(p, 0707); }, false, EPERM,
                  "refusing the directory {p}: its other users may write to it (mode 0707), " + kPlant},
        TrustCase{"StickyLikeTmp", [](const std::string &p) { return Dir(p, 01777); }, false, EPERM,
                  "refusing the directory {p}: its other users may write to it (mode 1777), " + kPlant},
        TrustCase{"AFile", [](const std::string &p) { return ts::WriteFile(p, "x"), true; }, false, ENOTDIR,
                  "refusing {p}: it is a regular file, not a directory"},
        TrustCase{"Missing", [](const std::string &) { return true; }, false, ENOENT,
                  "cannot use the directory {p}: No such file or directory"},
        TrustCase{"LinkToAPrivateDirectory",
                  [](const std::string &p) { return Dir(p + "-real", 0700) && symlink((p + "-real").c_str(), p.c_str()) == 0; },
                  false, 0, ""},
        TrustCase{"AnotherUsers",
                  [](const std::string &p) { return Dir(p, 0700) && chown(p.c_str(), kNobody, kNobody) == 0; }, true,
                  EPERM,
                  "refusing the directory {p}: it belongs to user 65534, not to you or root, so its owner could "
                  "change what is kept there"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(MakeTrustedDirectory, MakesWhatIsMissingPrivateAndJudgesTheResult) {
    ts::TempDir scratch;
    // None of the three levels exists yet, so one call has to make them all, and the loop below
    // checks the ones in between as well as the last.
    const std::string deep = scratch.file("a/b/c");
    ASSERT_TRUE(posixfs::MakeTrustedDirectory(deep).ok());
    for (const std::string &d : {scratch.file("a"), scratch.file("a/b"), deep}) {
        struct stat st;
        ASSERT_EQ(stat(d.c_str(), &st), 0) << d;
        // The mask 07777 takes in the set-id and sticky bits too, so a directory with an extra bit
        // fails as well as one with wider permissions.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
    }
    // An existing directory is judged as it is, not repaired.
    ASSERT_EQ(chmod(deep.c_str(), 0777), 0);
    EXPECT_EQ(posixfs::MakeTrustedDirectory(deep).error, EPERM);
    struct stat st;
    ASSERT_EQ(stat(deep.c_str(), &st), 0);
    // The error alone would not rule out a chmod made before the refusal; the mode must still be
    // the 0777 set above.
    EXPECT_EQ(st.st_mode & 07777, 0777u);
}

// Each directory made is flushed into its parent, seen where fsync reaches
// the C library: on a journalling file system the file saved in it next
// would often carry the new name to the disk anyway, so no file test shows
// a missing flush.
constexpr const char *kMakeChild = "MakeDirectoriesChild.MakesTheDirectoryGiven";

TEST(MakeDirectories, FlushesTheParentOfEachDirectoryItMakes) {
    // The log gets a directory of its own, so that it does not lie in the tree whose flushes are
    // being recorded.
    ts::TempDir scratch, logDir;
    // With a already there, the call has b, c and d to make, and their parents are a, a/b and
    // a/b/c: the three names expected at the end.
    ASSERT_EQ(mkdir(scratch.file("a").c_str(), 0700), 0);
    const std::string log = logDir.file("syncs");
    ts::ChildRun run = ts::RunTestInChild(kMakeChild, scratch.file("a/b/c/d"),
                                          {{"LD_PRELOAD", DALCREST_FS_SHIM},
                                           {"DALCREST_TEST_FS_DIR", scratch.path()},
                                           {"DALCREST_TEST_FS_SYNC_LOG", log}});
    ASSERT_EQ(run.status, 0) << run.output;
    // A skipped test also exits with 0, so the status does not show that the child did its work.
    // The reported line does: it is the error number of the call.
    EXPECT_EQ(run.report, std::vector<std::string>{"0"}) << run.output;
    std::vector<std::string> synced = ts::ReadLines(log);
    // Sorting leaves the order of the flushes open, but a missing, extra or repeated one still
    // fails the comparison.
    std::sort(synced.begin(), synced.end());
    // Not the parent of a, which was there.
    EXPECT_EQ(synced, (std::vector<std::string>{scratch.file("a"), scratch.file("a/b"), scratch.file("a/b/c")}));
}

// kMakeChild holds this test's full name, so a new name here has to go there too. In an ordinary
// run there is no child case and the test skips itself.
TEST(MakeDirectoriesChild, MakesTheDirectoryGiven) {
    std::optional<std::string> childCase = ts::ChildCase();
    if (!childCase) GTEST_SKIP() << "runs only as the child of the MakeDirectories rows";
    // The result is handed over and not judged here; the parent compares it, so that the
    // expectation stands in one place.
    ts::ReportToParent(std::to_string(posixfs::MakeDirectories(*childCase).error));
}

// --- reads -------------------------------------------------------------------

struct ReadCase {
    const char *label;
    std::function<std::string(const ts::TempDir &)> make;  // returns the path
    int error;
    std::uint64_t size;   // expected *size where known
    std::string content;  // expected bytes on success
    std::string message;  // {p}: the path
    // The last field, with a default, so that just the rows that refuse links need to name it.
    posixfs::Links links = posixfs::Links::Follow;
};
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.label; }

// The link holds the relative name "f", which is resolved in the link's own directory. The check
// is an EXPECT because an ASSERT returns without a value and so cannot stand in a function that
// returns a string.
std::string LinkToAFile(const ts::TempDir &d) {
    ts::WriteFile(d.file("f"), "abc");
    EXPECT_EQ(symlink("f", d.file("link").c_str()), 0);
    return d.file("link");
}

class RegularFileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RegularFileRead, ChecksBeforeReadingAndNeverWaits) {
    const ReadCase &c = GetParam();
    ts::TempDir scratch;
    const std::string p = c.make(scratch);
    // Filled beforehand, because a failed read must leave the vector empty: the failing rows
    // expect no content, and leftover bytes would show here.
    std::vector<uint8_t> bytes = {1, 2, 3};
    // A size that no row expects, so a call that forgets to set it fails in the rows where it is
    // checked.
    std::uint64_t size = 12345;
    mode_t type = 0;
    // The limit is 8 bytes, which the rows "AtTheLimit" and "OverTheLimit" straddle with files of
    // 8 and 9 bytes.
    Status s = posixfs::ReadRegularFile(p, 8, &bytes, &size, &type, c.links);
    EXPECT_EQ(s.error, c.error);
    std::string message = c.message;
    for (std::size_t at; (at = message.find("{p}")) != std::string::npos;) message.replace(at, 3, p);
    EXPECT_EQ(s.message, message);
    // The size counts on success and when the file is too large, where the message quotes it. In
    // the other rows the 0 is a filler and is not compared.
    if (c.error == 0 || c.error == EFBIG) { EXPECT_EQ(size, c.size); }
    EXPECT_EQ(bytes, Bytes(c.content));
}

// The limit is inclusive: 8 bytes are read, 9 give EFBIG with the size still reported. The FIFO
// has no writer, so a plain blocking open would hang there, and /dev/zero never comes to an end;
// both must be turned down by their type. The last row shows that refusing links does not refuse
// an ordinary file.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegularFileRead,
    ::testing::Values(
        ReadCase{"Small", [](const ts::TempDir &d) { return ts::WriteFile(d.file("f"), "abc"), d.file("f"); }, 0, 3,
                 "abc", ""},
        ReadCase{"Empty", [](const ts::TempDir &d) { return ts::WriteFile(d.file("f"), ""), d.file("f"); }, 0, 0, "",
                 ""},
        ReadCase{"AtTheLimit", [](const ts::TempDir &d) { return ts::WriteFile(d.file("f"), "12345678"), d.file("f"); },
                 0, 8, "12345678", ""},
        ReadCase{"OverTheLimit",
                 [](const ts::TempDir &d) { return ts::WriteFile(d.file("f"), "123456789"), d.file("f"); }, EFBIG, 9,
                 "", "{p} holds 9 bytes, more than 8"},
        ReadCase{"Missing", [](const ts::TempDir &d) { return d.file("none"); }, ENOENT, 0, "",
                 "cannot read {p}: No such file or directory"},
        ReadCase{"Directory", [](const ts::TempDir &d) { return d.path(); }, EINVAL, 0, "",
                 "{p} is a directory, not a regular file"},
        ReadCase{"FifoWithoutWriter",
                 [](const ts::TempDir &d) { return mkfifo(d.file("p").c_str(), 0600), d.file("p"); }, EINVAL, 0, "",
                 "{p} is a FIFO, not a regular file"},
        ReadCase{"Device", [](const ts::TempDir &) { return std::string("/dev/zero"); }, EINVAL, 0, "",
                 "{p} is a character device, not a regular file"},
        ReadCase{"LinkFollowed", LinkToAFile, 0, 3, "abc", ""},
        ReadCase{"LinkRefused", LinkToAFile, ELOOP, 0, "", "{p} is a symbolic link, not a regular file",
                 posixfs::Links::Refuse},
        ReadCase{"FileWithLinksRefused",
                 [](const ts::TempDir &d) { return ts::WriteFile(d.file("f"), "abc"), d.file("f"); }, 0, 3, "abc", "",
                 posixfs::Links::Refuse}),
    [](const auto &info) { return std::string(info.param.label); });

// --- saves -------------------------------------------------------------------

// Each save, over each thing that may lie at its name.
struct SaveCase {
    const char *label;
    bool replace;  // ReplaceFile, else CreateNewFile
    // What is at the name before the save: "" nothing, "file", "link"
    // (to a victim file), "dangling" (a link to a missing name).
    std::string before;
    int error;
};
void PrintTo(const SaveCase &c, std::ostream *os) { *os << c.label; }

// The old file's mode and owner: root gives it to another user, set-user-ID
// and set-group-ID (bits that a change of owner clears).
mode_t OldFileMode() { return geteuid() == 0 ? 06750 : 0640; }
// Must agree with the chown in PutBefore: run by root the old file belongs to kNobody, otherwise
// to the caller.
uid_t OldFileOwner() { return geteuid() == 0 ? kNobody : geteuid(); }

// What lies at target.bin in scratch before a save: victim.txt, a file a
// link may point to, and nothing at missing.txt, which a dangling one names.
// Where root can, a link belongs to another user.
void PutBefore(const SaveCase &c, const ts::TempDir &scratch) {
    const std::string target = scratch.file("target.bin");
    // Made for every row, link or not, so that the test can check its content without asking which
    // row it runs.
    ts::WriteFile(scratch.file("victim.txt"), "precious");
    if (c.before == "file") {
        ts::WriteFile(target, "old");
        if (geteuid() == 0) { ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0); }
        // Comes after the chown, which clears the set-id bits: in the other order 06750 would end
        // as 0750, and the test could not tell whether a save keeps them.
        ASSERT_EQ(chmod(target.c_str(), OldFileMode()), 0);
    }
    if (c.before == "link") { ASSERT_EQ(symlink(scratch.file("victim.txt").c_str(), target.c_str()), 0); }
    if (c.before == "dangling") { ASSERT_EQ(symlink(scratch.file("missing.txt").c_str(), target.c_str()), 0); }
    if (geteuid() == 0 && (c.before == "link" || c.before == "dangling")) {
        // lchown changes the link itself. chown would follow it, giving victim.txt away in one
        // case and failing on the missing name in the other.
        ASSERT_EQ(lchown(target.c_str(), kNobody, kNobody), 0);
    }
}

// The umask can be read only by setting it, so it is 0 for a moment until the second call puts it
// back. A file made by another thread in between would get wider permissions.
mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

class Save : public ::testing::TestWithParam<SaveCase> {};

TEST_P(Save, NeverWritesThroughANameAndLeavesNoScratchFile) {
    const SaveCase &c = GetParam();
    ts::TempDir scratch;
    const std::string target = scratch.file("target.bin");
    const std::string victim = scratch.file("victim.txt");
    const std::string missing = scratch.file("missing.txt");
    PutBefore(c, scratch);
    // Taken after PutBefore, so the list already holds victim.txt and whatever lies at the target.
    const std::vector<std::string> namesBefore = ts::DirectoryNames(scratch.path());

    Status s = c.replace ? posixfs::ReplaceFile(target, Bytes("new bytes"), 0600)
                         : posixfs::CreateNewFile(target, Bytes("new bytes"), 0600);
    EXPECT_EQ(s.error, c.error) << s.message;

    EXPECT_EQ(ts::ReadFile(victim), "precious");
    EXPECT_FALSE(fs::exists(missing)) << "a dangling link was followed";
    std::vector<std::string> namesAfter = ts::DirectoryNames(scratch.path());
    // A save to a free name rightly adds target.bin, so it is taken out before comparing. In
    // "ReplaceNothing" the names go from victim.txt alone to target.bin and victim.txt, and back
    // to one here. In the other rows the name was there before or the save failed, and the lists
    // must match as they are.
    if (c.before.empty() && s.ok()) namesAfter.erase(std::find(namesAfter.begin(), namesAfter.end(), "target.bin"));
    EXPECT_EQ(namesAfter, namesBefore) << "a scratch file was left behind";
    if (s.ok()) {
        struct stat st;
        // lstat looks at the name itself. stat would follow a link left in place and report a
        // regular file behind it.
        ASSERT_EQ(lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(ts::ReadFile(target), "new bytes");
        // A file replaced keeps its mode and owner; nothing else at the
        // name passes on its own, a link least of all.
        if (c.before == "file") {
            // The save asked for 0600, so finding 0640 or 06750 here shows that the mode came from
            // the old file and not from the argument.
            EXPECT_EQ(st.st_mode & 07777, OldFileMode());
            EXPECT_EQ(st.st_uid, OldFileOwner());
        } else {
            // The requested mode less the umask: with 022 that is still 0600. A symbolic link's
            // own mode is usually 0777 and must not be carried over.
            EXPECT_EQ(st.st_mode & 07777, 0600 & ~CurrentUmask());
            // Run by root, the link belonged to kNobody, so the caller's id here shows that the
            // link's owner was not taken over.
            EXPECT_EQ(st.st_uid, geteuid());
        }
    } else {
        // EEXIST is the one error in the table, so a single message fits each failing row.
        EXPECT_EQ(s.message, target + " already exists");
        // Only the plain file is read here: the link leads to victim.txt, checked above, and the
        // dangling one has nothing to read.
        if (c.before == "file") { EXPECT_EQ(ts::ReadFile(target), "old"); }
    }
}

// Used by both Save and SaveFlags. Replacing succeeds over all four starting points; creating
// succeeds only where the name is free. A link counts as an existing name even if it leads
// nowhere, which is why the dangling one gives EEXIST and not a new missing.txt.
const SaveCase kSaveCases[] = {
    {"ReplaceNothing", true, "", 0},
    {"ReplaceAFile", true, "file", 0},
    {"ReplaceALinkNotItsTarget", true, "link", 0},
    {"ReplaceADanglingLink", true, "dangling", 0},
    {"CreateWhereNothingIs", false, "", 0},
    {"CreateOverAFile", false, "file", EEXIST},
    {"CreateOverALink", false, "link", EEXIST},
    {"CreateOverADanglingLink", false, "dangling", EEXIST},
};

INSTANTIATE_TEST_SUITE_P(Cases, Save, ::testing::ValuesIn(kSaveCases),
                         [](const auto &info) { return std::string(info.param.label); });

// The same saves, made by a child with a library preloaded that records how
// each file is opened: every file a save makes must be made with O_EXCL and
// O_NOFOLLOW. The random scratch name alone would hide a missing flag, so
// the flags are seen where they reach the C library.
class SaveFlags : public ::testing::TestWithParam<SaveCase> {};

// The full name of the test that the child runs; it has to follow if that test is renamed.
constexpr const char *kSaveChild = "SaveChild.SavesTargetBinOnce";

TEST_P(SaveFlags, EveryNewFileIsExclusiveAndFollowsNoLink) {
    const SaveCase &c = GetParam();
    ts::TempDir scratch, logDir;
    // The parent lays out the files and the child only saves, so the opens made for the setup do
    // not get into the log.
    PutBefore(c, scratch);
    const std::string log = logDir.file("creates");
    // The case is one string, an action and a directory with a space between, such as "replace
    // /tmp/x"; SaveChild takes it apart again.
    ts::ChildRun run = ts::RunTestInChild(kSaveChild, std::string(c.replace ? "replace " : "create ") + scratch.path(),
                                          {{"LD_PRELOAD", DALCREST_FS_SHIM},
                                           {"DALCREST_TEST_FS_DIR", scratch.path()},
                                           {"DALCREST_TEST_FS_LOG", log}});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.report, std::vector<std::string>{std::to_string(c.error)}) << run.output;
    const std::vector<std::string> creates = ts::ReadLines(log);
    // With an empty log the loop below would check nothing and pass. The rows that end in EEXIST
    // must have tried to make a file too.
    EXPECT_FALSE(creates.empty()) << "the save made no file the preloaded library saw:\n" << run.output;
    for (const std::string &line : creates) {
        // A line starts with the open flags in hexadecimal, up to the first space. Text that is
        // not a number makes stoul throw, which fails the test.
        unsigned long flags = std::stoul(line.substr(0, line.find(' ')), nullptr, 16);
        // All three flags must be set together; others, such as the access mode, are masked out
        // and may be anything.
        EXPECT_EQ(flags & (O_CREAT | O_EXCL | O_NOFOLLOW), unsigned(O_CREAT | O_EXCL | O_NOFOLLOW)) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveFlags, ::testing::ValuesIn(kSaveCases),
                         [](const auto &info) { return std::string(info.param.label); });

// The child's half of the rows above: one save of target.bin in the
// directory given, and the error it ended with.
TEST(SaveChild, SavesTargetBinOnce) {
    std::optional<std::string> childCase = ts::ChildCase();
    if (!childCase) GTEST_SKIP() << "runs only as the child of the SaveFlags rows";
    // Splits at the first space only, so a directory with spaces in its name arrives whole.
    const std::size_t space = childCase->find(' ');
    const std::string how = childCase->substr(0, space), target = childCase->substr(space + 1) + "/target.bin";
    // Any action but "replace" means create, matching the two words the parent sends.
    Status s = how == "replace" ? posixfs::ReplaceFile(target, Bytes("new bytes"), 0600)
                                : posixfs::CreateNewFile(target, Bytes("new bytes"), 0600);
    ts::ReportToParent(std::to_string(s.error));
}

// A save the caller may not make changes nothing, and says so.
TEST(Save, IntoADirectoryItMayNotWriteFailsAndChangesNothing) {
    ts::TempDir scratch;
    const std::string dir = scratch.file("locked");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ts::WriteFile(dir + "/target.bin", "old");
    // Locked only after target.bin is in it. Replacing needs a new name in the directory, so the
    // missing write permission on the directory is what stops the save, whatever the file's own
    // mode.
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    // The child can give up root for good while the parent keeps the rights it needs to check and
    // clean up.
    pid_t pid = fork();
    // The groups go first, then the group id, then the user id: once the user id is dropped, the
    // process may no longer change the others. The child leaves by _exit, so it neither runs on
    // into the parent's checks nor destroys its copy of scratch.
    if (pid == 0) {
        // Root may write anywhere: the save is tried as an ordinary user.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
        Status s = posixfs::ReplaceFile(dir + "/target.bin", Bytes("new"));
        // 0 means the expected error and message, 1 any other outcome, and 2 above that root's
        // rights could not be dropped. The parent accepts 0 alone, so a failed drop does not pass
        // as a refused save.
        _exit(!s.ok() && s.error == EACCES &&
                      s.message == "cannot create a new file in " + dir + ": Permission denied"
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ts::ReadFile(dir + "/target.bin"), "old");
    EXPECT_EQ(ts::DirectoryNames(dir), std::vector<std::string>{"target.bin"});
    // Gives the write permission back, without which an ordinary user could not delete target.bin
    // from the directory.
    chmod(dir.c_str(), 0755);
}

TEST(TempFile, IsGoneWhenNotPutInPlaceAndHasAnUnguessableName) {
    ts::TempDir scratch;
    const std::string target = scratch.file("card.bin");
    std::string first, second;
    {
        // Both objects are alive at once and aim at the same target, so their files must have
        // different names to exist side by side. The inner block ends them without putting either
        // in place.
        posixfs::TempFile a, b;
        ASSERT_TRUE(a.Create(target, 0600).ok());
        ASSERT_TRUE(b.Create(target, 0600).ok());
        // Copied out, because the names are still needed after the objects are gone.
        first = a.path();
        second = b.path();
        EXPECT_TRUE(a.Write("x", 1).ok());
        // Shows that the file was really there, so that its absence after the block means it was
        // removed.
        EXPECT_TRUE(fs::exists(first));
    }
    EXPECT_NE(first, second);
    // rfind from position 0 tests for a prefix: the file lies in the target's own directory, under
    // a hidden name built from the target's.
    EXPECT_EQ(first.rfind(scratch.file(".card.bin.tmp-"), 0), 0u) << first;
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(ts::DirectoryNames(scratch.path()).empty());
}

}  // namespace
