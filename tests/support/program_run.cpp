#include "tests/support/program_run.h"

#include "app/dalcrest_app.h"
#include "layer/portable/dll_search.h"
#include "layer/portable/profile_location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include "layer/posix/api_trace.h"
#endif

namespace fs = std::filesystem;

namespace testing_support {

namespace {

const char *const kProfiles[] = {"KorinTV2K.ini", "KorinData.ini"};

}  // namespace

ProgramRun::ProgramRun() {
    drivers_ = dir_.file("drivers");
    fs::create_directories(drivers_);
    fs::create_directories(dir_.file("state"));
    // The driver refuses a state directory others may write to, whatever
    // the umask made of it.
    fs::permissions(dir_.file("state"), fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(dir_.file("config"));
    SetEnv("KORIN_STATE_DIR", dir_.file("state"));
    SetEnv("KORIN_EEPROM_IMAGE", dir_.file("state/card.bin"));
    SetEnv("KORIN_TRACE", dir_.file("trace.txt"));
    SetEnv("KORIN_BACKEND", "emulated");
    UnsetEnv("KORIN_EMULATE_FAULT");
    UnsetEnv("KORIN_TEST_DELAY_FAILS");
#ifndef _WIN32
    SetEnv("XDG_CONFIG_HOME", dir_.file("config"));
    std::string trace = dir_.file("trace.txt");
    layer::SetApiObserver([trace](const std::string &line) {
        std::ofstream(trace, std::ios::app) << "app " << line << "\n";
    });
#endif
    for (const char *name : kProfiles) RemoveFile(ProfilePath(name));
    // The scratch driver directory stands in for the program's own; the
    // system's directories stay, for the libraries the system itself loads
    // (Wine loads its display driver through this search).
#ifdef _WIN32
    // The scratch directory goes where the program's search has a gap (the
    // current directory's place): after the test program's own directory,
    // which holds no driver, and before the system's.
    SetDllDirectoryA(drivers_.c_str());
#else
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32);
    cookie_ = AddDllDirectory(fs::path(drivers_).wstring().c_str());
#endif
}

ProgramRun::~ProgramRun() {
    // The Cancel path leaves the library loaded until the process ends; a
    // test process goes on, so release it here.
    if (g_hDriver) FreeLibrary(g_hDriver);
    g_hDriver = nullptr;
    g_bWdmDriver = 0;
    g_szProfileFile[0] = '\0';
#ifndef _WIN32
    if (cookie_) RemoveDllDirectory(cookie_);
#endif
    UseProgramDllSearch();
#ifndef _WIN32
    layer::SetApiObserver(nullptr);
#endif
    for (const char *name : kProfiles) RemoveFile(ProfilePath(name));
    UnsetEnv("KORIN_EMULATE_FAULT");
    UnsetEnv("KORIN_TEST_DELAY_FAILS");
}

void ProgramRun::Install(const std::string &source, const std::string &asName) {
    ASSERT_TRUE(CopyFileOver(source, Join(drivers_, asName))) << source;
}

void ProgramRun::InstallWdm() { Install(Join(BinDir(), "KorinTV2K.dll"), "KorinTV2K.dll"); }
void ProgramRun::InstallVxd() { Install(Join(BinDir(), "KorinTV32.dll"), "KorinTV32.dll"); }
void ProgramRun::InstallBoth() {
    InstallWdm();
    InstallVxd();
}

void ProgramRun::SeedCard() {
    std::string image(256, '\0');
    for (int i = 0; i < 256; ++i) image[i] = (char)Seed(i);
    WriteFile(dir_.file("state/card.bin"), image);
}

std::vector<unsigned char> ProgramRun::Card() const { return ReadBytes(dir_.file("state/card.bin")); }
bool ProgramRun::CardExists() const { return FileExists(dir_.file("state/card.bin")); }

void ProgramRun::Fault(const std::string &fault) { SetEnv("KORIN_EMULATE_FAULT", fault); }
void ProgramRun::FailDelay(int n) { SetEnv("KORIN_TEST_DELAY_FAILS", std::to_string(n)); }

int ProgramRun::Run(ui::Script &script) {
    script.Start();
    BOOL result = theApp.InitInstance();
    script.Stop();
    return result;
}

std::vector<std::string> ProgramRun::Trace() const {
    std::vector<std::string> lines;
    for (const std::string &line : ReadLines(dir_.file("trace.txt"))) {
        if (line.rfind("# ", 0) == 0 || line.empty()) continue;
        if (line.rfind("backup ", 0) == 0) {
            lines.push_back("backup" + line.substr(line.rfind(" -> ")));
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

std::string ProgramRun::ProfilePath(const char *name) {
#ifdef _WIN32
    // Worked out here rather than by the program's own ProfileLocation, so
    // that a profile the program puts in the wrong place is looked for in
    // the right one, and missed.
    char dir[MAX_PATH];
    const UINT n = GetWindowsDirectoryA(dir, MAX_PATH);
    return std::string(dir, n < MAX_PATH ? n : 0) + "\\" + name;
#else
    return ProfileLocation(name);
#endif
}

std::string ProgramRun::Profile(const char *name, const char *key) const {
    char buf[256];
    GetPrivateProfileStringA("PRODUCTINFO", key, "<none>", buf, sizeof buf, ProfilePath(name).c_str());
    return buf;
}

}  // namespace testing_support
