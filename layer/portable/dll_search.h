// Where the program looks for a library given by bare name, set for the
// whole process before anything is loaded.
//
// On Windows: the system's standard order with only the current directory
// taken out, so the program's directory, the system directories, the
// Windows directory and PATH are searched in that order. A library planted
// wherever the user happens to stand is never loaded, and a driver
// installed in the Windows directory or on PATH is still found.
//
// Elsewhere: the program's directory, then the system's (an installed
// copy's driver directory beside the program's, and the library path),
// never the current directory.
#ifndef DALCREST_DLL_SEARCH_H
#define DALCREST_DLL_SEARCH_H

#include "layer/portable/winapi.h"

#include <string>
#include <vector>

#ifdef _WIN32
#include <cwchar>
#else
inline constexpr DWORD kProgramDllSearch = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
#endif

// The directories a bare library name is looked for in, in the order they
// are searched, as the process's search now stands: for a message that
// says where a library was not found.
std::vector<std::string> DllSearchPlaces();

inline void UseProgramDllSearch() {
#ifdef _WIN32
    // SetDllDirectory (XP SP1 and later) puts the directory it is given in
    // the current directory's place. Windows takes an empty name to mean no
    // directory at all there, but Wine takes it as "back to the default",
    // current directory included; the program's own directory, already
    // searched first, gives the same order on both.
    wchar_t dir[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, dir, MAX_PATH);
    wchar_t *slash = n > 0 && n < MAX_PATH ? wcsrchr(dir, L'\\') : nullptr;
    if (slash) {
        slash[1] = L'\0';  // with the backslash: "C:" alone is a current directory
        SetDllDirectoryW(dir);
    } else {
        SetDllDirectoryW(L"");
    }
#else
    SetDefaultDllDirectories(kProgramDllSearch);
#endif
}

#endif
