// The emulated card is one part: while one program has it, from
// KORIN_HWInit until it is freed, every other program is refused at once,
// and what each one says it wrote is what the card holds afterwards. Every
// run here is a process of its own on one image, as two users' programs
// would be.
#include "tests/driver/driver_harness.h"
#include "tests/driver/tool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace drivertest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// What a session refused beside a holder says: the card, and who holds it.
[[maybe_unused]] std::string Busy(const std::string &image, const std::string &holder, long pid) {
    return "korin-eeprom: cannot reach the card: another program is using the emulated card " + image + ": " +
           holder + ", process " + std::to_string(pid) + "\n";
}

#ifdef _WIN32
[[maybe_unused]] long OwnPid() { return (long)GetCurrentProcessId(); }
#else
[[maybe_unused]] long OwnPid() { return (long)::getpid(); }
#endif

// Holding the card through the library, whichever variant, is holding it
// against the tool; letting go (KORIN_Free, or unloading a variant that has
// none) gives it back, and leaves no lock file.
struct Holder {
    const char *label;
    bool wdm;
};
void PrintTo(const Holder &h, std::ostream *os) { *os << h.label; }

class LibraryHoldsTheCard : public DriverTest, public ::testing::WithParamInterface<Holder> {};

TEST_P(LibraryHoldsTheCard, AndTheToolIsRefusedUntilItLetsGo) {
    SeedImage(Pattern());
    const fs::path lockFile = fs::path(ImagePath()).parent_path() / ".card.bin.lock";
    Library lib(GetParam().wdm ? WdmLibrary() : VxdLibrary());
    ASSERT_EQ(lib.HWInit(), 1) << lib.LastError();
    ASSERT_EQ(lib.Write(0x41, 0x0A), 1) << lib.LastError();

    ToolRun refused = RunTool(dir.path(), {"read"});
    EXPECT_EQ(refused.status, 1);
#ifdef _WIN32
    // Nobody may open a held lock file there, not even to read who holds it.
    EXPECT_EQ(refused.err,
              "korin-eeprom: cannot reach the card: another program is using the emulated card " + ImagePath() + "\n");
#else
    EXPECT_EQ(refused.err, Busy(ImagePath(), "driver_tests", OwnPid()));
#endif
    EXPECT_TRUE(refused.out.empty());

    if (GetParam().wdm)
        EXPECT_EQ(lib.Free(), 1);
    else
        lib.Unload();
    EXPECT_FALSE(fs::exists(lockFile)) << "the lock file outlived the session";
    ToolRun read = RunTool(dir.path(), {"read"});
    EXPECT_EQ(read.status, 0) << read.err;
    // The dump's configuration line shows the byte the session wrote.
    EXPECT_TRUE(std::any_of(read.out.begin(), read.out.end(),
                            [](const std::string &line) { return line.rfind("  0x41=0A ", 0) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Variants, LibraryHoldsTheCard,
                         ::testing::Values(Holder{"FreedWdm", true}, Holder{"UnloadedVxd", false}),
                         [](const auto &info) { return std::string(info.param.label); });

// A program that was killed leaves its lock file; the system dropped the
// lock itself, so the next session simply takes the file over.
TEST_F(DriverTest, ALockFileLeftByAKilledProgramIsTakenOver) {
    SeedImage(Pattern());
    ts::WriteFile((fs::path(ImagePath()).parent_path() / ".card.bin.lock").string(), "");
    Library lib(WdmLibrary());
    EXPECT_EQ(lib.HWInit(), 1) << lib.LastError();
    EXPECT_EQ(ReadByte(lib, 0x41), Pattern()[0x41]);
}

// A lock file that nobody holds names its last holder; that is taken over,
// and the new holder's own record replaces it.
TEST_F(DriverTest, AStaleLockFileIsTakenOverAndNamesItsNewHolder) {
    SeedImage(Pattern());
    const std::string lockFile = (fs::path(ImagePath()).parent_path() / ".card.bin.lock").string();
    ts::WriteFile(lockFile, "4000000000 korin-eeprom\n");
    Library lib(WdmLibrary());
    ASSERT_EQ(lib.HWInit(), 1) << lib.LastError();
#ifndef _WIN32
    // Nobody may read a held lock file on Windows.
    EXPECT_EQ(ts::ReadFile(lockFile), std::to_string(OwnPid()) + " driver_tests\n");
#endif
    EXPECT_EQ(lib.Free(), 1);
    EXPECT_FALSE(fs::exists(lockFile));
}

#ifndef _WIN32
// The record must stay one line the next session can read, whatever the
// holder's program is called: a line end in its name is dropped, and a name
// longer than a file name may be is cut to 255 bytes at most.
TEST_F(DriverTest, AnOddProgramNameStillMakesARecord) {
    SeedImage(Pattern());
    const std::string lockFile = (fs::path(ImagePath()).parent_path() / ".card.bin.lock").string();
    for (const auto &[name, written] : std::vector<std::pair<std::string, std::string>>{
             {"korin\neeprom", "korineeprom"}, {std::string(300, 'x'), std::string(255, 'x')}}) {
        std::string odd = name;
        char *const own = program_invocation_short_name;
        program_invocation_short_name = odd.data();
        Library lib(WdmLibrary());
        const int init = lib.HWInit();
        program_invocation_short_name = own;
        ASSERT_EQ(init, 1) << lib.LastError();
        EXPECT_EQ(ts::ReadFile(lockFile), std::to_string(OwnPid()) + " " + written + "\n");
        EXPECT_EQ(lib.Free(), 1);
    }
}
#endif

// Whatever is found at the lock path that is no lock file is refused in
// bounded time and left exactly as it was: an image named like another
// image's lock file, a link, a directory, a FIFO.
struct LockPathCase {
    const char *label;
    std::function<void(const std::string &lockFile, const std::string &elsewhere)> arrange;
    const char *says;  // after "cannot lock the emulated card IMAGE: "
};
void PrintTo(const LockPathCase &c, std::ostream *os) { *os << c.label; }

class LockPath : public DriverTest, public ::testing::WithParamInterface<LockPathCase> {};

// What the lock path holds: its type and, for a regular file, its bytes.
std::string Snapshot(const std::string &path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec) return "missing";
    if (fs::is_symlink(st)) return "link to " + fs::read_symlink(path).string();
    if (fs::is_regular_file(st)) return "file " + ts::ReadFile(path);
    return "type " + std::to_string((int)st.type());
}

TEST_P(LockPath, WhatIsNoLockFileIsRefusedAndKept) {
    const LockPathCase &c = GetParam();
    SeedImage(Pattern());
    const std::string lockFile = (fs::path(ImagePath()).parent_path() / ".card.bin.lock").string();
    const std::string elsewhere = dir.file("elsewhere");
    c.arrange(lockFile, elsewhere);
    const std::string before = Snapshot(lockFile);
    {
        Library lib(WdmLibrary());
        EXPECT_EQ(lib.HWInit(), 0);
        EXPECT_EQ(lib.LastError(), "cannot lock the emulated card " + ImagePath() + ": cannot use the lock file " +
                                       lockFile + ": " + c.says);
    }
    EXPECT_EQ(Snapshot(lockFile), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere))) << "something was made through the lock path";
    EXPECT_EQ(Image(), Pattern());
}

const char kNoLockFile[] = "it is no lock file of this driver; it is left as it is: move it away to use the card";

INSTANTIATE_TEST_SUITE_P(
    Each, LockPath,
    ::testing::Values(
        LockPathCase{"AnImageNamedLikeALockFile",
                     [](const std::string &lock, const std::string &) {
                         ts::WriteFile(lock, std::string(256, '\x42'));
                     },
                     kNoLockFile},
        LockPathCase{"ALineThatIsNoRecord",
                     [](const std::string &lock, const std::string &) { ts::WriteFile(lock, "notes\n"); },
                     kNoLockFile},
        LockPathCase{"ARecordWithoutItsLineEnd",
                     [](const std::string &lock, const std::string &) { ts::WriteFile(lock, "1234 korin-eeprom"); },
                     kNoLockFile},
        LockPathCase{"AProcessIdWithALeadingZero",
                     [](const std::string &lock, const std::string &) { ts::WriteFile(lock, "0123 korin-eeprom\n"); },
                     kNoLockFile},
        LockPathCase{"ARecordFollowedByMoreText",
                     [](const std::string &lock, const std::string &) {
                         ts::WriteFile(lock, "1234 korin-eeprom\nmore\n");
                     },
                     kNoLockFile},
        LockPathCase{"AProcessIdWithoutAName",
                     [](const std::string &lock, const std::string &) { ts::WriteFile(lock, "1234 \n"); },
                     kNoLockFile}
#ifndef _WIN32
        ,
        LockPathCase{"ALinkToAMissingFile",
                     [](const std::string &lock, const std::string &elsewhere) {
                         ASSERT_EQ(::symlink(elsewhere.c_str(), lock.c_str()), 0);
                     },
                     "it is a symbolic link"},
        LockPathCase{"ADirectory",
                     [](const std::string &lock, const std::string &) { fs::create_directory(lock); },
                     "it is a directory"},
        LockPathCase{"AFifoNobodyWrites",
                     [](const std::string &lock, const std::string &) {
                         ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
                     },
                     "it is a FIFO"}
#endif
        ),
    [](const auto &info) { return std::string(info.param.label); });

#ifndef _WIN32

// The ramp with the bytes from `from` up to `to` inverted.
Bytes Inverted(std::size_t from, std::size_t to) {
    Bytes b = Ramp();
    for (std::size_t i = from; i < to; ++i) b[i] ^= 0xFF;
    return b;
}

bool HasLine(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class CardSharing : public DriverTest {
protected:
    std::string Put(const std::string &name, const Bytes &b) const {
        ts::WriteFile(dir.file(name), std::string(b.begin(), b.end()));
        return dir.file(name);
    }
    // A scratch directory for one run's output.
    std::string RunDir(const std::string &name) const {
        fs::create_directory(dir.file(name));
        return dir.file(name);
    }
    // A programming run of row BG through the library, as the dialog makes
    // it; what KORIN_HWInit answered, and why when it refused.
    std::pair<int, std::string> ProgrammingRun() const {
        Library lib(WdmLibrary());
        int init = lib.HWInit();
        if (!init) return {0, lib.LastError()};
        for (auto [offset, value] : std::vector<std::pair<uint8_t, uint8_t>>{
                 {0x41, 0x0A}, {0x42, 0x97}, {0xFC, 0x00}, {0xFD, 0x01}, {0xFE, 0x3A}, {0xFF, 0x5C}})
            EXPECT_EQ(lib.Write(offset, value), 1) << lib.LastError();
        EXPECT_EQ(lib.Free(), 1);
        return {1, ""};
    }
};

// Two restores at once: low.bin differs from the card in its first half,
// high.bin in its second. The one that came second is refused before it
// reads the card; the card is what the first one says.
TEST_F(CardSharing, TwoRestoresOneIsRefused) {
    SeedImage(Ramp());
    const std::string low = Put("low.bin", Inverted(0, 128)), high = Put("high.bin", Inverted(128, 256));
    StartedTool first = StartTool(RunDir("first"), {"restore", low, "--yes"});
    ASSERT_TRUE(WaitUntilImageDiffers(Ramp()));
    ToolRun second = RunTool(RunDir("second"), {"restore", high, "--yes"});
    ToolRun firstRun = FinishTool(first);

    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, Busy(ImagePath(), "korin-eeprom", first.pid));
    EXPECT_TRUE(second.out.empty()) << "the refused restore read the card";
    EXPECT_EQ(firstRun.status, 0) << firstRun.err;
    EXPECT_TRUE(HasLine(firstRun.out, "Wrote 128 bytes; the card now holds " + low));
    EXPECT_EQ(Image(), Inverted(0, 128));
    EXPECT_EQ(Backups().size(), 1u);
}

// A programming run while a restore writes: the library refuses KORIN_HWInit,
// saying why, and the restore's bytes are what the card holds.
TEST_F(CardSharing, AProgrammingRunBesideARestoreIsRefused) {
    SeedImage(Ramp());
    const std::string erased = Put("erased.bin", Bytes(256, 0xFF));
    StartedTool restore = StartTool(RunDir("restore"), {"restore", erased, "--yes"});
    ASSERT_TRUE(WaitUntilImageDiffers(Ramp()));
    auto [init, why] = ProgrammingRun();
    ToolRun run = FinishTool(restore);

    EXPECT_EQ(init, 0);
    EXPECT_EQ(why, "another program is using the emulated card " + ImagePath() + ": korin-eeprom, process " +
                       std::to_string(restore.pid));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(HasLine(run.out, "Wrote 255 bytes; the card now holds " + erased));
    EXPECT_EQ(Image(), Bytes(256, 0xFF));
}

// A restore waiting for its y/N holds the card already: the bytes it showed
// are the bytes it writes over, and a programming run meanwhile is refused.
TEST_F(CardSharing, ARestoreAtItsPromptHoldsTheCard) {
    SeedImage(Ramp());
    const std::string erased = Put("erased.bin", Bytes(256, 0xFF));
    std::pair<int, std::string> programming{-1, ""};
    pid_t tool = -1;
    ToolRun run = RunToolOnTerminal({"restore", erased}, {TerminalStep{"[y/N] ", "y\n", [&](pid_t pid, int) {
                                                                           tool = pid;
                                                                           programming = ProgrammingRun();
                                                                       }}});

    EXPECT_EQ(programming.first, 0);
    EXPECT_EQ(programming.second,
              "another program is using the emulated card " + ImagePath() + ": korin-eeprom, process " +
                  std::to_string(tool));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(HasLine(run.out, "Wrote 255 bytes; the card now holds " + erased));
    EXPECT_EQ(Image(), Bytes(256, 0xFF));
}

// A lock file removed by hand lets a second session in beside the first;
// the first one's release then leaves the second one's lock file alone, so
// a third session is still refused, naming the second.
TEST_F(CardSharing, ASessionRemovesOnlyItsOwnLockFile) {
    SeedImage(Ramp());
    const std::string lockFile = dir.file(".card.bin.lock");
    const std::string erased = Put("erased.bin", Bytes(256, 0xFF));
    Library first(WdmLibrary());
    ASSERT_EQ(first.HWInit(), 1) << first.LastError();
    ASSERT_TRUE(fs::remove(lockFile));
    bool kept = false;
    pid_t second = -1;
    std::pair<int, std::string> third{-1, ""};
    ToolRun run = RunToolOnTerminal({"restore", erased}, {TerminalStep{"[y/N] ", "n\n", [&](pid_t pid, int) {
                                                                           second = pid;
                                                                           EXPECT_EQ(first.Free(), 1);
                                                                           kept = fs::exists(lockFile);
                                                                           third = ProgrammingRun();
                                                                       }}});
    EXPECT_TRUE(kept) << "the first session removed the second one's lock file";
    EXPECT_EQ(third.first, 0) << "a third session got the card while the second held it";
    EXPECT_EQ(third.second, "another program is using the emulated card " + ImagePath() +
                                ": korin-eeprom, process " + std::to_string(second));
    EXPECT_EQ(Image(), Ramp());
    EXPECT_FALSE(fs::exists(lockFile));
}

// The lock file lies beside the image it guards, in the image's own
// directory, and names its holder while the card is held.
TEST_F(CardSharing, TheLockFileIsBesideTheImage) {
    fs::create_directory(dir.file("cards"));
    const std::string image = dir.file("cards/card.bin");
    ts::SetEnv("KORIN_EEPROM_IMAGE", image);
    ts::WriteFile(image, std::string(256, '\x11'));
    Library lib(WdmLibrary());
    ASSERT_EQ(lib.HWInit(), 1) << lib.LastError();
    EXPECT_EQ(ts::DirectoryNames(dir.file("cards")), (std::vector<std::string>{".card.bin.lock", "card.bin"}));
    EXPECT_EQ(ts::ReadFile(dir.file("cards/.card.bin.lock")), std::to_string(OwnPid()) + " driver_tests\n");
    EXPECT_FALSE(fs::exists(dir.file(".card.bin.lock")));
    EXPECT_EQ(lib.Free(), 1);
    EXPECT_EQ(ts::DirectoryNames(dir.file("cards")), std::vector<std::string>{"card.bin"});
}

// A program the holder starts does not inherit the lock: once the holder
// is killed the card is free, though its child still runs.
TEST_F(CardSharing, AChildOfTheHolderDoesNotKeepTheCardLocked) {
    SeedImage(Ramp());
    int ready[2], hold[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        Library lib(WdmLibrary());
        if (lib.HWInit() != 1) ::_exit(1);
        // The child reads until the test closes its end: it outlives the holder.
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, hold[0], 0);
        char cat[] = "cat", *argv[] = {cat, nullptr};
        pid_t child = -1;
        if (posix_spawnp(&child, "cat", &files, nullptr, argv, environ) != 0) ::_exit(2);
        if (::write(ready[1], "x", 1) != 1) ::_exit(3);
        for (;;) ::pause();
    }
    ASSERT_GT(holder, 0);
    ::close(ready[1]);
    ::close(hold[0]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    ASSERT_TRUE(started) << "the holder did not take the card";

    ToolRun read = RunTool(RunDir("read"), {"read"});
    ::close(hold[1]);  // the child ends
    EXPECT_EQ(read.status, 0) << read.err;
}

// A new image that cannot be made (a full disk) fails KORIN_HWInit and
// leaves the card free for others while the process goes on.
TEST_F(CardSharing, AFailedNewImageLeavesTheCardFree) {
    int hold[2], said[2];
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
    const std::string library = WdmLibrary();
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) env.push_back(*e);
    env.push_back(std::string("LD_PRELOAD=") + DALCREST_FS_SHIM);
    env.push_back("DALCREST_TEST_FS_DIR=" + dir.path());
    env.push_back("DALCREST_TEST_FS_FAULT=full");
    // A sanitizer build wants its runtime first; the shim comes first here.
    const char *asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    std::vector<char *> envp, argv{const_cast<char *>(DALCREST_LIBRARY_HOST), const_cast<char *>(library.c_str()),
                                   const_cast<char *>("--wait")};
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, hold[0], 0);
    posix_spawn_file_actions_adddup2(&files, said[1], 2);
    pid_t host = -1;
    ASSERT_EQ(posix_spawn(&host, DALCREST_LIBRARY_HOST, &files, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    ::close(hold[0]);
    ::close(said[1]);
    // Its one line comes once KORIN_HWInit has failed; then it waits.
    std::string line;
    char c;
    while (::read(said[0], &c, 1) == 1 && c != '\n') line += c;

    ToolRun read = RunTool(RunDir("read"), {"read"});
    ::close(hold[1]);
    int status = 0;
    ::waitpid(host, &status, 0);
    ::close(said[0]);

    EXPECT_EQ(line.rfind("library_host: KORIN_HWInit: cannot create the emulated card image: ", 0), 0u) << line;
    EXPECT_EQ(read.status, 0) << read.err;
}

// The holder's name comes from a file anyone could have written: it is
// shown escaped, so it can neither end the message nor move the cursor.
TEST_F(CardSharing, TheHoldersNameIsShownEscaped) {
    SeedImage(Ramp());
    const std::string lockFile = dir.file(".card.bin.lock");
    ts::WriteFile(lockFile, "77 evil\x1b[2K\rDone!\n");
    const int held = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Library lib(WdmLibrary());
    EXPECT_EQ(lib.HWInit(), 0);
    EXPECT_EQ(lib.LastError(),
              "another program is using the emulated card " + ImagePath() + ": evil\\x1B[2K\\x0DDone!, process 77");
    ::close(held);
}

#endif

}  // namespace
}  // namespace drivertest
