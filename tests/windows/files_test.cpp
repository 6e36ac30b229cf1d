// The library's Windows file work where it differs from the POSIX build:
// fully qualified paths, the card lock's handle, and saves whose flush or
// final move fails, made to fail inside this process through the steps a
// save takes (driver/files_windows_steps.h).
#include "driver/files.h"
#include "driver/files_windows_steps.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace files = korin::files;
namespace ts = testing_support;

namespace {

TEST(FullyQualified, OnlyPathsThatNameTheirDriveOrShare) {
    const struct {
        const char *path;
        bool absolute;
    } cases[] = {
        {"C:\\dir", true},
        {"c:/dir", true},
        {"\\\\server\\share", true},
        {"\\\\server\\share\\dir", true},
        {"//server/share/dir", true},
        {"C:dir", false},
        {"\\dir", false},
        {"dir", false},
        {"\\\\server", false},
        {"\\\\server\\", false},        // the share left empty
        {"\\\\server\\\\dir", false},   // an empty share, then a directory
        {"\\\\\\share\\dir", false},    // the server left empty
    };
    for (const auto &c : cases) EXPECT_EQ(files::IsAbsolute(c.path), c.absolute) << c.path;
}

// While a session holds the card, no process opens its lock file in any
// way that touches the file, to read it or otherwise.
TEST(CardLock, NobodyOpensTheLockFileWhileTheCardIsHeld) {
    ts::TempDir dir;
    const std::string card = dir.file("card.bin");
    ts::WriteFile(card, "card");
    files::ExclusiveLock lock;
    std::string why;
    ASSERT_EQ(lock.Take(card, &why), files::Outcome::Done) << why;
    const std::string lockFile = dir.path() + "\\.card.bin.lock";
    ASSERT_NE(GetFileAttributesA(lockFile.c_str()), INVALID_FILE_ATTRIBUTES) << lockFile << " is not there";
    const struct {
        const char *what;
        DWORD access;
    } cases[] = {
        {"to read", GENERIC_READ},
        {"to write", GENERIC_WRITE},
        {"to read and write", GENERIC_READ | GENERIC_WRITE},
        {"to delete", DELETE},
    };
    for (const auto &c : cases) {
        HANDLE h = CreateFileA(lockFile.c_str(), c.access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = GetLastError();
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "opened " << c.what;
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        } else {
            EXPECT_EQ(error, (DWORD)ERROR_SHARING_VIOLATION) << c.what;
        }
    }
}

// ---- saves whose flush or move fails ---------------------------------------

// What the steps of the saves were asked to do, and which one fails.
struct StepRecord {
    bool failFlush = false;
    bool failMove = false;
    bool takeName = false;  // another process takes the name just before the move
    std::vector<std::string> calls;
};
StepRecord *g_record = nullptr;

BOOL WINAPI RecordedFlush(HANDLE h) {
    g_record->calls.push_back("flush");
    if (g_record->failFlush) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return FlushFileBuffers(h);
}

BOOL WINAPI RecordedMove(LPCSTR from, LPCSTR to, DWORD flags) {
    g_record->calls.push_back("move");
    if (g_record->failMove) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (g_record->takeName) ts::WriteFile(to, "theirs");
    return MoveFileExA(from, to, flags);
}

// Every save in its lifetime takes its steps through the record.
class RecordedSteps {
public:
    explicit RecordedSteps(StepRecord *record) : saved_(files::SaveStepsInUse()) {
        g_record = record;
        files::SaveStepsInUse() = {RecordedFlush, RecordedMove};
    }
    ~RecordedSteps() {
        files::SaveStepsInUse() = saved_;
        g_record = nullptr;
    }

private:
    files::SaveSteps saved_;
};

enum class Save { ReplaceOld, CreateNew };

// A save replacing a file, or creating one, with one step failing or none:
// it is reported done only when it was, the file is the old one or the new
// one, and no temporary file is left beside it. The new file is flushed
// before it takes its name.
TEST(Saves, FailedFlushOrMoveIsReportedAndLeavesNothing) {
    const struct {
        const char *what;
        Save save;
        bool failFlush, failMove;
    } cases[] = {
        {"a replace", Save::ReplaceOld, false, false},
        {"a replace whose flush fails", Save::ReplaceOld, true, false},
        {"a replace whose move fails", Save::ReplaceOld, false, true},
        {"a new file", Save::CreateNew, false, false},
        {"a new file whose flush fails", Save::CreateNew, true, false},
        {"a new file whose move fails", Save::CreateNew, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ts::TempDir dir;
        const std::string path = dir.file("card.bin");
        if (c.save == Save::ReplaceOld) ts::WriteFile(path, "old");
        const std::vector<uint8_t> bytes = {'n', 'e', 'w'};
        StepRecord record;
        record.failFlush = c.failFlush;
        record.failMove = c.failMove;
        bool done;
        std::string why;
        {
            RecordedSteps steps(&record);
            if (c.save == Save::ReplaceOld)
                done = files::Replace(path, bytes, &why);
            else
                done = files::CreateNew(path, bytes, &why) == files::Outcome::Done;
        }
        const bool fails = c.failFlush || c.failMove;
        EXPECT_EQ(done, !fails) << why;
        if (fails) {
            EXPECT_NE(why, "");
        }
        const std::vector<std::string> expectedCalls =
            c.failFlush ? std::vector<std::string>{"flush"} : std::vector<std::string>{"flush", "move"};
        EXPECT_EQ(record.calls, expectedCalls);
        const std::string before = c.save == Save::ReplaceOld ? "old" : "";
        EXPECT_EQ(ts::FileExists(path), !fails || c.save == Save::ReplaceOld);
        EXPECT_EQ(ts::ReadFile(path), fails ? before : "new");
        EXPECT_EQ(ts::DirectoryNames(dir.path()), std::vector<std::string>(ts::FileExists(path) ? 1 : 0, "card.bin"))
            << "a temporary file was left";
    }
}

// A name taken by someone else after it was found free, before the new
// file's move onto it: the name counts as taken, as one taken before would
// (a backup then tries its next name), and their file stays as it is.
TEST(Saves, ANameTakenBeforeTheMoveIsTaken) {
    ts::TempDir dir;
    const std::string path = dir.file("backup.bin");
    StepRecord record;
    record.takeName = true;
    std::string why;
    files::Outcome outcome;
    {
        RecordedSteps steps(&record);
        outcome = files::CreateNew(path, {'n', 'e', 'w'}, &why);
    }
    EXPECT_EQ(outcome, files::Outcome::Exists) << why;
    EXPECT_EQ(ts::ReadFile(path), "theirs");
    EXPECT_EQ(ts::DirectoryNames(dir.path()), std::vector<std::string>{"backup.bin"}) << "a temporary file was left";
}

}  // namespace
