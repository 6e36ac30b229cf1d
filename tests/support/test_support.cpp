/*
 * Gives the tests scratch directories, small file helpers, environment changes that can be undone
 * and, outside Windows, two ways to run a child process. RunTestInChild starts a test program with
 * one test selected and hands it a case name and a report path in the environment, which ChildCase
 * and ReportToParent read on the child's side. RunCaptured runs a program with exactly the
 * environment given and keeps its two output streams apart. Both wait for the child and read its
 * files back before their TempDir goes.
 */
#include "tests/support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace testing_support {

std::string ExeDir() {
#ifdef _WIN32
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    return fs::path(std::string(buf, n)).parent_path().string();
#else
    static const std::string dir = fs::read_symlink("/proc/self/exe").parent_path().string();
    return dir;
#endif
}

// Found from the test program's place: for /b/tests/t, ExeDir is /b/tests and this is /b/bin.
std::string BinDir() { return (fs::path(ExeDir()).parent_path() / "bin").string(); }

std::string TestDriversDir() {
    return (fs::path(ExeDir()).parent_path() / "testdrivers").string();
}

std::string Join(const std::string &a, const std::string &b) {
    // An absolute b replaces a altogether, as the path operator defines.
    return (fs::path(a) / b).string();
}

bool FileExists(const std::string &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A file that can't be opened reads as an empty string, so callers that must tell missing from
// empty need FileExists.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<unsigned char> ReadBytes(const std::string &path) {
    std::string s = ReadFile(path);
    return std::vector<unsigned char>(s.begin(), s.end());
}

void WriteFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool CopyFileOver(const std::string &from, const std::string &to) {
    std::error_code ec;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

void RemoveFile(const std::string &path) {
    std::error_code ec;
    fs::remove(path, ec);
}

void SetEnv(const std::string &name, const std::string &value) {
#ifdef _WIN32
    // The C runtime keeps its own copy of the environment, which getenv reads, beside the one the
    // Windows calls read, so both are set.
    _putenv_s(name.c_str(), value.c_str());
    SetEnvironmentVariableA(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

void UnsetEnv(const std::string &name) {
#ifdef _WIN32
    // An empty value is how _putenv_s removes a variable.
    _putenv_s(name.c_str(), "");
    SetEnvironmentVariableA(name.c_str(), nullptr);
#else
    unsetenv(name.c_str());
#endif
}

void SetOrUnsetEnv(const std::string &name, const std::optional<std::string> &value) {
    if (value) SetEnv(name, *value);
    else UnsetEnv(name);
}

EnvGuard::EnvGuard(const std::vector<std::string> &names) {
    for (const std::string &n : names) {
        const char *v = std::getenv(n.c_str());
        // An unset variable is saved as nullopt, not as an empty string, so the destructor unsets
        // it again. The value is copied because a later setenv may invalidate getenv's pointer.
        saved_.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
    }
}

EnvGuard::~EnvGuard() {
    for (const auto &[name, value] : saved_) SetOrUnsetEnv(name, value);
}

TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        fs::path p = fs::temp_directory_path() / ("dalcrest-test-" + std::to_string(rd()));
        std::error_code ec;
        // create_directory returns false for a name already taken, so the loop draws another
        // number and never adopts a directory it did not make.
        if (fs::create_directory(p, ec)) {
            path_ = p.string();
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken its own rights to the directory away, which would stop the removal.
    // The error code keeps the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

#ifndef _WIN32
unsigned UnusedUid() {
    // Counts up from 64000 to the first uid without a password entry.
    uid_t uid = 64000;
    while (::getpwuid(uid)) ++uid;
    return uid;
}
#endif

std::vector<std::string> ReadLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Binary mode leaves the CR of a CRLF ending in place, so "a\r\n" and "a\n" both give "a".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> DirectoryNames(const std::string &dir) {
    std::vector<std::string> names;
    // Throws when the directory can't be opened, unlike BackupFiles, which then returns an empty
    // list. The iteration order is unspecified, hence the sort.
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> BackupFiles(const std::string &stateDir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(stateDir, ec))
        if (e.path().filename().string().rfind("backup-", 0) == 0) found.push_back(e.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

#ifndef _WIN32
namespace {

constexpr const char *kChildCase = "DALCREST_TEST_CHILD_CASE";
constexpr const char *kChildReport = "DALCREST_TEST_CHILD_REPORT";

}  // namespace

// The child's exit code, report lines and combined stdout and stderr come back in the ChildRun. An
// empty program means this test program itself, and an empty dir keeps the current directory.
ChildRun RunTestInChild(const std::string &test, const std::string &childCase, const EnvChanges &env,
                        const std::string &dir, const std::string &program) {
    TempDir scratch;
    const std::string output = scratch.file("output"), report = scratch.file("report");
    EnvChanges changes = env;
    changes.push_back({kChildCase, childCase});
    changes.push_back({kChildReport, report});
    for (const auto &[name, value] : env) {
        // A sanitizer build wants its runtime first in the process; a
        // preloaded library comes first here by design.
        if (name == "LD_PRELOAD" && value) {
            const char *asan = std::getenv("ASAN_OPTIONS");
            // Added after any options already set: "a=1" becomes "a=1:verify_asan_link_order=0".
            changes.push_back({"ASAN_OPTIONS", std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") +
                                                   "verify_asan_link_order=0"});
        }
    }
    std::vector<std::string> envStore;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        bool changed = false;
        // The "=" makes the whole name match, so changing FOO does not drop FOOBAR=1.
        for (const auto &change : changes) changed = changed || entry.rfind(change.first + "=", 0) == 0;
        if (!changed) envStore.push_back(entry);
    }
    // A change without a value leaves the variable out of the child's environment.
    for (const auto &[name, value] : changes)
        if (value) envStore.push_back(name + "=" + *value);
    std::string exe = program.empty() ? fs::read_symlink("/proc/self/exe").string() : program;
    std::string filter = "--gtest_filter=" + test;
    // These arrays point into exe, filter and envStore, so envStore must not grow from here on.
    // They are built before the fork because allocating memory is not async-signal-safe.
    std::vector<char *> argv{exe.data(), filter.data(), nullptr}, envp;
    for (std::string &e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    ChildRun run;
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return run;
    // Only async-signal-safe calls between fork and exec: the test program
    // may have threads.
    pid_t pid = fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        // The copies made by dup2 lack the close-on-exec flag, so 1 and 2 survive execve while out
        // itself is closed. Exit code 126 marks a failed setup and 127 a failed execve; _exit
        // skips the exit handlers and buffered output inherited from the parent.
        if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ::close(out);
    int raw = 0;
    // When fork fails or a signal ends the child, status keeps its initial value.
    if (pid > 0 && waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    run.report = ReadLines(report);
    run.output = ReadFile(output);
    return run;
}

// Has no value unless the variable is set, which lets a test tell the child's run from the
// ordinary one.
std::optional<std::string> ChildCase() {
    const char *c = std::getenv(kChildCase);
    return c ? std::optional<std::string>(c) : std::nullopt;
}

void ReportToParent(const std::string &line) {
    const char *report = std::getenv(kChildReport);
    // The stream is closed at the end of the statement, so a line already reported survives a
    // later crash of the child.
    if (report) std::ofstream(report, std::ios::app | std::ios::binary) << line << "\n";
}
// The program is a path, not looked up in PATH, and args leaves out argv[0], which is set to that
// path. Nothing is inherited from this process's environment.
CapturedRun RunCaptured(const std::string &program, const std::vector<std::string> &args,
                        const std::vector<std::string> &env) {
    TempDir dir;
    std::string path = program;
    std::vector<std::string> owned = args, ownedEnv = env;
    std::vector<char *> argv{path.data()}, envp;
    for (std::string &a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : ownedEnv) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, dir.file("out").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    posix_spawn_file_actions_addopen(&files, 2, dir.file("err").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    CapturedRun run;
    pid_t pid = -1;
    // If the spawn fails, status keeps its initial value.
    if (posix_spawn(&pid, path.c_str(), &files, nullptr, argv.data(), envp.data()) == 0) {
        int raw = 0;
        if (waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    }
    posix_spawn_file_actions_destroy(&files);
    run.out = ReadFile(dir.file("out"));
    run.err = ReadFile(dir.file("err"));
    return run;
}

#endif

}  // namespace testing_support
