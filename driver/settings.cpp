#include "driver/settings.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace korin {

std::string Setting(const char *name) {
#ifdef _WIN32
    // The process environment, not a C runtime's copy of it.
    char buf[4096];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
#else
    const char *v = std::getenv(name);
    return v ? v : "";
#endif
}

}  // namespace korin
