// Where the program looks for a library given by bare name: its own
// directory, then the system's (on Linux: the project's driver directory and
// the loader's path), never the current directory. Set for the whole
// process before anything is loaded.
#ifndef DALCREST_DLL_SEARCH_H
#define DALCREST_DLL_SEARCH_H

#include "layer/portable/winapi.h"

inline constexpr DWORD kProgramDllSearch =
#ifdef _WIN32
    LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
#else
    LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
#endif

#endif
