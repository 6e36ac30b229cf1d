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
    return fs::read_symlink("/proc/self/exe").parent_path().string();
#endif
}

std::string BinDir() { return (fs::path(ExeDir()).parent_path() / "bin").string(); }

std::string TestDriversDir() {
    return (fs::path(ExeDir()).parent_path() / "testdrivers").string();
}

std::string Join(const std::string &a, const std::string &b) {
    return (fs::path(a) / b).string();
}

bool FileExists(const std::string &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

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
    _putenv_s(name.c_str(), value.c_str());
    SetEnvironmentVariableA(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

void UnsetEnv(const std::string &name) {
#ifdef _WIN32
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
        if (fs::create_directory(p, ec)) {
            path_ = p.string();
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::vector<std::string> ReadLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> DirectoryNames(const std::string &dir) {
    std::vector<std::string> names;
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

}  // namespace testing_support
