// A backup counts only once it is surely on disk. korin-eeprom restore
// takes one before its first write; here the disk fails one step of saving
// it (flushing the new file, closing it, flushing the directory), and the
// card must not be written, with the failed step named. A byte counts only
// once the emulated card's image surely holds it: a save that fails leaves
// the byte as it was.
#include "tests/driver/driver_harness.h"
#include "tests/driver/tool_run.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace drivertest {
namespace {

namespace fs = std::filesystem;

struct Step {
    const char *label;
    const char *fail;       // DALCREST_TEST_FAIL for the preloaded shim
    std::string says;       // in the tool's error, {state} for the state directory
    bool backupNamed;       // whether a backup-*.bin is left (it never counts)
};
void PrintTo(const Step &s, std::ostream *os) { *os << s.label; }

// The preload and the failure chosen, for the tool's run only.
class ShimEnv {
public:
    // name: for rename-dir-fsync, what the renamed file's path holds.
    explicit ShimEnv(const char *fail, const char *name = "") {
        ts::SetEnv("LD_PRELOAD", DALCREST_FAIL_SYNC_SHIM);
        ts::SetEnv("DALCREST_TEST_FAIL", fail);
        ts::SetEnv("DALCREST_TEST_FAIL_NAME", name);
        // A sanitizer build wants its runtime first; the shim comes first
        // here by design.
        const char *asan = std::getenv("ASAN_OPTIONS");
        ts::SetEnv("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                       "verify_asan_link_order=0");
    }

private:
    ts::EnvGuard saved_{{"LD_PRELOAD", "DALCREST_TEST_FAIL", "DALCREST_TEST_FAIL_NAME", "ASAN_OPTIONS"}};
};

// A card holding the pattern, and wanted.bin, which differs from it at 0x41.
class SavesTest : public DriverTest {
protected:
    std::vector<uint8_t> SeedOneByteOff() const {
        SeedImage(Pattern());
        std::vector<uint8_t> wanted = Pattern();
        wanted[0x41] ^= 0xFF;
        ts::WriteFile(dir.file("wanted.bin"), std::string(wanted.begin(), wanted.end()));
        return wanted;
    }
};

class FailingDisk : public SavesTest, public ::testing::WithParamInterface<Step> {};

TEST_P(FailingDisk, ABackupThatMayNotBeOnDiskIsNoBackupAndNothingIsWritten) {
    const Step &step = GetParam();
    SeedOneByteOff();
    ASSERT_EQ(mkdir(StateDir().c_str(), 0700), 0);

    ToolRun run;
    {
        ShimEnv shim(step.fail);
        run = RunTool(dir.path(), {"restore", dir.file("wanted.bin"), "--yes"});
    }

    EXPECT_EQ(run.status, 1) << run.err;
    std::string says = step.says;
    for (std::size_t at; (at = says.find("{state}")) != std::string::npos;) says.replace(at, 7, StateDir());
    EXPECT_EQ(run.err.rfind("korin-eeprom: the backup of the card could not be saved: " + says, 0), 0u)
        << run.err;
    EXPECT_NE(run.err.find("; nothing written"), std::string::npos) << run.err;
    EXPECT_EQ(Image(), Pattern()) << "the card was written without a backup on disk";
    EXPECT_EQ(Backups().size(), step.backupNamed ? 1u : 0u);
    for (const auto &e : fs::directory_iterator(StateDir()))
        EXPECT_NE(e.path().filename().string().rfind(".backup-", 0), 0u) << "left behind: " << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailingDisk,
    ::testing::Values(
        Step{"FlushingTheNewFile", "file-fsync", "cannot flush {state}/.backup-", false},
        Step{"ClosingTheNewFile", "close", "cannot close {state}/.backup-", false},
        // The name was given before the directory's flush failed; the file
        // may not survive a power cut, so it is not the run's backup.
        Step{"FlushingTheDirectory", "dir-fsync",
             "cannot flush the directory {state} to disk: Input/output error", true}),
    [](const auto &info) { return std::string(info.param.label); });

// Without the failure the same run writes: the shim itself changes nothing.
TEST_F(SavesTest, TheSameRunWithAHealthyDiskWrites) {
    const std::vector<uint8_t> wanted = SeedOneByteOff();
    ToolRun run;
    {
        ShimEnv shim("");
        run = RunTool(dir.path(), {"restore", dir.file("wanted.bin"), "--yes"});
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Image(), wanted);
    EXPECT_EQ(Backups().size(), 1u);
}

// The new image took the card's name, but its directory could not be flushed:
// the write failed, so the card must not keep the byte, neither for the read
// that follows nor for the next program.
TEST_F(SavesTest, AByteWhoseSaveFailedIsNotOnTheCard) {
    const std::vector<uint8_t> wanted = SeedOneByteOff();
    ToolRun run;
    {
        ShimEnv shim("rename-dir-fsync", "/.card.bin.tmp-");
        run = RunTool(dir.path(), {"restore", dir.file("wanted.bin"), "--yes"});
    }
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "writing offset 0x41 failed (the bus failed while writing offset 0x41): expected %02X, found %02X; "
                  "0 of 1 bytes written",
                  wanted[0x41], Pattern()[0x41]);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
    EXPECT_EQ(Image(), Pattern()) << "the card holds a byte whose write failed";
    for (const std::string &name : ts::DirectoryNames(dir.path()))
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "left behind: " << name;
}

// A program without signal handlers of its own, ended by SIGTERM in the
// middle of saving the image: the save is finished first, so the image holds
// the byte and no scratch file is left; the lock file the program could not
// remove is taken over by the next session.
TEST_F(SavesTest, ASignalInTheMiddleOfASaveWaitsForItsEnd) {
    SeedImage(Pattern());
    int raw = 0;
    {
        ShimEnv shim("term-in-fsync", "/.card.bin.tmp-");
        const std::string library = WdmLibrary();
        pid_t pid = fork();
        if (pid == 0) {
            execl(DALCREST_LIBRARY_HOST, DALCREST_LIBRARY_HOST, library.c_str(), "41=0A", "42=97", (char *)nullptr);
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    }
    ASSERT_TRUE(WIFSIGNALED(raw)) << "the program was not ended by the signal: status " << raw;
    EXPECT_EQ(WTERMSIG(raw), SIGTERM);
    std::vector<uint8_t> expected = Pattern();
    expected[0x41] = 0x0A;
    EXPECT_EQ(Image(), expected) << "the save the signal came in was not finished";
    ASSERT_EQ(Backups().size(), 1u);
    EXPECT_EQ(ts::ReadBytes(Backups()[0]), Pattern());
    for (const std::string &d : {dir.path(), StateDir()})
        for (const std::string &name : ts::DirectoryNames(d))
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "left behind: " << name;
    Library lib(WdmLibrary());
    EXPECT_EQ(lib.HWInit(), 1) << lib.LastError();
}

}  // namespace
}  // namespace drivertest
