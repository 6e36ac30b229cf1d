#include "driver/settings.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/auxv.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace korin {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Says something about a setting once per process and setting. The names
// are the library's own string constants; a fixed table, so that nothing
// here needs destroying when the library is unloaded.
void SayOnce(const char *name, const char *what) {
    static const char *said[32];
    static std::size_t count = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (std::strcmp(said[i], name) == 0) return;
    if (count < sizeof said / sizeof said[0]) said[count++] = name;
#ifdef _WIN32
    const char *program = "Korin driver";
#else
    const char *program = program_invocation_short_name;
#endif
    // Standard error is not buffered: the line is out before the call goes on.
    std::fprintf(stderr, "%s: %s %s\n", program, name, what);
}

// The variable as the process has it; false when it is unset.
bool Raw(const char *name, std::string *value) {
#ifdef _WIN32
    // The process environment, not a C runtime's copy of it.
    char buf[4096];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return false;
    value->assign(buf, n);
#else
    const char *v = std::getenv(name);
    if (!v) return false;
    value->assign(v);
#endif
    return true;
}

}  // namespace

bool SecureExecution() {
#ifdef _WIN32
    return false;
#else
    return getauxval(AT_SECURE) != 0;
#endif
}

bool ReadSetting(const char *name, std::string *value, std::string *why) {
    value->clear();
    std::string raw;
    if (!Raw(name, &raw) || raw.empty()) return true;
    if (SecureExecution() && std::strncmp(name, "KORIN_", 6) == 0) {
        SayOnce(name, "is ignored: the program runs set-user-ID, set-group-ID or with capabilities; the default is used");
        return true;
    }
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (IsControl(static_cast<unsigned char>(raw[i]))) {
            char where[64];
            std::snprintf(where, sizeof where, " (0x%02X at offset %zu)", static_cast<unsigned char>(raw[i]), i);
            *why = std::string(name) + " holds a control character" + where + "; it is refused";
            return false;
        }
    *value = raw;
    return true;
}

std::string Setting(const char *name) {
    std::string value, why;
    if (!ReadSetting(name, &value, &why)) {
        SayOnce(name, "holds a control character; it is refused and not used");
        return "";
    }
    return value;
}

std::string Printable(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!IsControl(c)) {
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
    }
    return out;
}

}  // namespace korin
