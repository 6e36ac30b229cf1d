// LoadLibraryA and friends over the dynamic loader.
//
// A bare name is looked for only in trusted places: the program's own
// directory, directories a caller added, the directory an installed copy
// keeps its drivers in (found from the program's own directory, so a moved
// or staged install still works), then the system's library path. Never the
// current directory: a library planted wherever the user happens to stand
// must not be loaded. Every library found that way is opened by its absolute
// path, so the dynamic loader never searches for it itself. A name with a
// directory is loaded as given.
#include "layer/posix/api_trace.h"
#include "layer/portable/dll_search.h"
#include "layer/portable/winapi.h"
#include "posixfs/posixfs.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <list>
#include <string>
#include <sys/stat.h>
#include <vector>

#ifndef DALCREST_DRIVER_DIR_FROM_PROGRAM
#error "DALCREST_DRIVER_DIR_FROM_PROGRAM: the installed drivers' directory relative to the program's"
#endif

namespace fs = std::filesystem;

namespace {

DWORD g_searchFlags = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

std::list<std::string> &UserDirs() {
    static std::list<std::string> dirs;
    return dirs;
}

std::string ProgramDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

bool IsRegularFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string InstalledDriverDir() {
    std::string program = ProgramDir();
    if (program.empty()) return program;
    return (fs::path(program) / DALCREST_DRIVER_DIR_FROM_PROGRAM).lexically_normal().string();
}

std::vector<std::string> SearchDirs() {
    DWORD f = g_searchFlags;
    bool all = (f & LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != 0;
    std::vector<std::string> dirs;
    if (all || (f & LOAD_LIBRARY_SEARCH_APPLICATION_DIR)) dirs.push_back(ProgramDir());
    if (all || (f & LOAD_LIBRARY_SEARCH_USER_DIRS))
        dirs.insert(dirs.end(), UserDirs().begin(), UserDirs().end());
    if (all || (f & LOAD_LIBRARY_SEARCH_SYSTEM32)) dirs.push_back(InstalledDriverDir());
    return dirs;
}

bool SearchesSystemPath() {
    return (g_searchFlags & (LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32)) != 0;
}

// The dynamic loader's search for a bare name, done here: the absolute
// entries of LD_LIBRARY_PATH, then the system's library directories. The
// dynamic loader would read an empty or relative entry against the current
// directory, so those are skipped; in a set-user-ID run it ignores the
// variable, and so do we. Its cache is left out: ldconfig lists only files
// named lib*.so* there, which no driver is.
std::vector<std::string> SystemPathDirs() {
    std::vector<std::string> dirs;
    const char *env = posixfs::SecureExecution() ? nullptr : std::getenv("LD_LIBRARY_PATH");
    std::string entry;
    for (const char *p = env ? env : "";; ++p) {
        if (*p == ':' || *p == ';' || *p == '\0') {
            if (!entry.empty() && entry[0] == '/') dirs.push_back(entry);
            entry.clear();
            if (!*p) break;
        } else {
            entry.push_back(*p);
        }
    }
#ifdef DALCREST_LIBRARY_ARCHITECTURE
    dirs.push_back("/lib/" DALCREST_LIBRARY_ARCHITECTURE);
    dirs.push_back("/usr/lib/" DALCREST_LIBRARY_ARCHITECTURE);
#endif
    dirs.push_back("/lib");
    dirs.push_back("/usr/lib");
    return dirs;
}

HMODULE Open(const std::string &path) {
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) SetLastError(IsRegularFile(path) ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return static_cast<HMODULE>(handle);
}

HMODULE Load(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string file = name;
    if (file.find('/') != std::string::npos) return Open(file);
    for (const std::string &dir : SearchDirs()) {
        if (dir.empty()) continue;
        std::string candidate = (fs::path(dir) / file).string();
        if (IsRegularFile(candidate)) return Open(candidate);
    }
    if (SearchesSystemPath()) {
        // As the dynamic loader does, a file that does not load (another
        // architecture's, say) does not end the search.
        for (const std::string &dir : SystemPathDirs()) {
            std::string candidate = (fs::path(dir) / file).string();
            if (!IsRegularFile(candidate)) continue;
            if (void *handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))
                return static_cast<HMODULE>(handle);
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

}  // namespace

std::vector<std::string> DllSearchPlaces() {
    std::vector<std::string> places;
    for (const std::string &dir : SearchDirs())
        if (!dir.empty()) places.push_back(dir);
    if (SearchesSystemPath())
        for (const std::string &dir : SystemPathDirs()) places.push_back(dir);
    return places;
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    HMODULE module = Load(lpLibFileName);
    layer::ReportApiCall(std::string("LoadLibraryA ") + (lpLibFileName ? lpLibFileName : "(null)") +
                         (module ? " -> ok" : " -> fail"));
    return module;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    FARPROC proc = nullptr;
    if (!hModule || !lpProcName || IS_INTRESOURCE(lpProcName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else {
        dlerror();
        proc = reinterpret_cast<FARPROC>(dlsym(static_cast<void *>(hModule), lpProcName));
        if (!proc) SetLastError(ERROR_PROC_NOT_FOUND);
    }
    layer::ReportApiCall(std::string("GetProcAddress ") +
                         (lpProcName && !IS_INTRESOURCE(lpProcName) ? lpProcName : "(ordinal)") +
                         (proc ? " -> ok" : " -> fail"));
    return proc;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    BOOL ok = hLibModule && dlclose(static_cast<void *>(hLibModule)) == 0;
    if (!ok) SetLastError(ERROR_INVALID_HANDLE);
    layer::ReportApiCall(ok ? "FreeLibrary -> ok" : "FreeLibrary -> fail");
    return ok;
}

BOOL WINAPI SetDefaultDllDirectories(DWORD DirectoryFlags) {
    const DWORD known = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                        LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    if (DirectoryFlags == 0 || (DirectoryFlags & ~known)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    g_searchFlags = DirectoryFlags;
    return TRUE;
}

DLL_DIRECTORY_COOKIE WINAPI AddDllDirectory(PCWSTR NewDirectory) {
    if (!NewDirectory) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string dir;
    for (const wchar_t *p = NewDirectory; *p; ++p) dir.push_back(static_cast<char>(*p));
    // Windows takes absolute paths only.
    if (dir.empty() || dir[0] != '/') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    UserDirs().push_back(dir);
    return &UserDirs().back();
}

BOOL WINAPI RemoveDllDirectory(DLL_DIRECTORY_COOKIE Cookie) {
    for (auto it = UserDirs().begin(); it != UserDirs().end(); ++it) {
        if (&*it == Cookie) {
            UserDirs().erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    if (lpModuleName) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    static int self;
    return reinterpret_cast<HMODULE>(&self);
}
