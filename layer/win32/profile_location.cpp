#include "layer/portable/profile_location.h"

#include "layer/portable/winapi.h"

#include <cstring>

// A name without a directory lives in the Windows directory.
std::string ProfileLocation(const char *name) {
    if (std::strpbrk(name, "\\/:")) return name;
    char dir[MAX_PATH];
    UINT n = GetWindowsDirectoryA(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return name;
    std::string path(dir, n);
    if (path.back() != '\\') path += '\\';
    return path + name;
}

// Windows says all it knows in the error code.
std::string ProfileRefusal() { return {}; }
