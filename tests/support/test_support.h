// Small helpers shared by every test: where the built program and drivers
// are, scratch directories, whole-file reads and writes, environment.
// Works the same on Linux and under Wine.
#ifndef DALCREST_TEST_SUPPORT_H
#define DALCREST_TEST_SUPPORT_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Directory of the running test executable, as it was the first time it
// was asked for: a test that leaves the mount namespace it started in asks
// before, since /proc/self/exe may not read as a path inside a chroot
// after.
std::string ExeDir();
// Directory of the built program and its two driver libraries.
std::string BinDir();
// Directory holding deliberately broken driver builds, one folder each.
std::string TestDriversDir();
// Joins with the platform's separator.
std::string Join(const std::string &a, const std::string &b);

bool FileExists(const std::string &path);
std::string ReadFile(const std::string &path);  // empty when missing
std::vector<unsigned char> ReadBytes(const std::string &path);
void WriteFile(const std::string &path, const std::string &content);
bool CopyFileOver(const std::string &from, const std::string &to);
void RemoveFile(const std::string &path);

void SetEnv(const std::string &name, const std::string &value);
void UnsetEnv(const std::string &name);
// Sets the variable to the value, or unsets it when there is none.
void SetOrUnsetEnv(const std::string &name, const std::optional<std::string> &value);

// Puts these environment variables back as they were, set or not, when the
// object goes, whatever a test made of them meanwhile.
class EnvGuard {
public:
    explicit EnvGuard(const std::vector<std::string> &names);
    ~EnvGuard();
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return Join(path_, name); }

private:
    std::string path_;
};

#ifndef _WIN32
// A user id no account has, for a test to act as a stranger would.
unsigned UnusedUid();
#endif

// Lines of a text file, line ends stripped.
std::vector<std::string> ReadLines(const std::string &path);

// The names in a directory, hidden ones included, sorted. Throws when the
// directory cannot be read.
std::vector<std::string> DirectoryNames(const std::string &dir);

// The backups the driver library made in stateDir: every entry named
// backup-*, as full paths, sorted (oldest first: the names begin with the
// time). None when the directory does not exist.
std::vector<std::string> BackupFiles(const std::string &stateDir);

#ifndef _WIN32
// One test of a test program (this one, unless another is named) run in a
// process of its own, started with these variables set, or unset where no
// value is given, and in dir when one is named: for cases about what the
// dynamic loader or libc reads only as a process starts. The test gets
// childCase from ChildCase() and answers through ReportToParent(); in an
// ordinary run it has no case, and skips.
struct ChildRun {
    int status = -1;                  // its exit status; -1 when it did not exit
    std::vector<std::string> report;  // the lines it reported
    std::string output;               // what it printed, for a failure message
};
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;
ChildRun RunTestInChild(const std::string &test, const std::string &childCase, const EnvChanges &env = {},
                        const std::string &dir = "", const std::string &program = "");
std::optional<std::string> ChildCase();
void ReportToParent(const std::string &line);

// A program run in a process of its own with exactly the environment env,
// standard input from /dev/null and both outputs captured whole.
struct CapturedRun {
    int status = -1;  // its exit status; -1 when it did not exit
    std::string out, err;
};
CapturedRun RunCaptured(const std::string &program, const std::vector<std::string> &args,
                        const std::vector<std::string> &env);
#endif

}  // namespace testing_support

#endif
