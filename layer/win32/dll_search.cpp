// Where Windows looks for a bare library name once the program has taken
// the current directory out (UseProgramDllSearch): the program's
// directory, the directory it put in the current directory's place, the
// system directory, the 16-bit system directory, the
// Windows directory, then PATH.
#include "layer/portable/dll_search.h"

#include <cstdlib>

std::vector<std::string> DllSearchPlaces() {
    std::vector<std::string> places;
    char dir[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, dir, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        std::string program(dir, n);
        std::string::size_type slash = program.find_last_of('\\');
        if (slash != std::string::npos) places.push_back(program.substr(0, slash));
    }
    // The directory SetDllDirectory put in the current directory's place,
    // where it is not the program's own again.
    DWORD k = GetDllDirectoryA(MAX_PATH, dir);
    if (k > 0 && k < MAX_PATH) {
        std::string added(dir, k);
        while (added.size() > 3 && added.back() == '\\') added.pop_back();
        if (places.empty() || added != places.front()) places.push_back(added);
    }
    UINT m = GetSystemDirectoryA(dir, MAX_PATH);
    if (m > 0 && m < MAX_PATH) places.push_back(dir);
    m = GetWindowsDirectoryA(dir, MAX_PATH);
    if (m > 0 && m < MAX_PATH) {
        places.push_back(std::string(dir) + "\\System");
        places.push_back(dir);
    }
    if (const char *path = std::getenv("PATH")) {
        std::string entry;
        for (const char *p = path;; ++p) {
            if (*p == ';' || *p == '\0') {
                if (!entry.empty()) places.push_back(entry);
                entry.clear();
                if (!*p) break;
            } else {
                entry.push_back(*p);
            }
        }
    }
    return places;
}
