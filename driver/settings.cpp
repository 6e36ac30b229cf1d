#include "driver/settings.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include "posixfs/posixfs.h"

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

}  // namespace

bool SecureExecution() {
#ifdef _WIN32
    return false;
#else
    return posixfs::SecureExecution();
#endif
}

bool RefuseSecureExecution(const char *program) {
#ifdef _WIN32
    (void)program;
    return false;
#else
    return posixfs::RefuseSecureExecution(program);
#endif
}

bool OpenStandardDescriptors() {
#ifdef _WIN32
    // Files are opened through handles there, never as the C runtime's
    // descriptors, so none of the run's can take 0 to 2.
    return true;
#else
    return posixfs::OpenStandardDescriptors();
#endif
}

const char *SecureExecutionRefused() {
#ifdef _WIN32
    return "";
#else
    return posixfs::kSecureExecutionRefused;
#endif
}

std::optional<std::string> SettingAsSet(const char *name) {
#ifdef _WIN32
    // The process environment, not a C runtime's copy of it.
    char buf[4096];
    const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return std::nullopt;
    return std::string(buf, n);
#else
    const char *v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
#endif
}

bool ReadSetting(const char *name, std::string *value, std::string *why) {
    value->clear();
    const std::optional<std::string> set = SettingAsSet(name);
    if (!set || set->empty()) return true;
    const std::string &raw = *set;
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

namespace {

std::string Escaped(const std::string &text, bool backslash) {
    (void)backslash;
    std::string out;
    auto escape = [&out](unsigned char c) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        out += buf;
    };
#ifdef _WIN32
    // Names on Windows are in the ANSI code page, which has no C1 controls:
    // only C0 and DEL are escaped there.
    for (char ch : text) {
        if ((unsigned char)ch < 0x20 || ch == 0x7F)
            escape((unsigned char)ch);
        else
            out += ch;
    }
    return out;
#else
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = (unsigned char)text[i];
        if (c == '\\' && backslash) {
            out += "\\\\";
            ++i;
            continue;
        }
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                escape(c);
            else
                out += (char)c;
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence from here; 0 if none.
        size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        unsigned code = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < n; ++k) {
            const unsigned char t = i + k < text.size() ? (unsigned char)text[i + k] : 0;
            if ((t & 0xC0) != 0x80) {
                n = 0;
                break;
            }
            code = (code << 6) | (t & 0x3F);
        }
        const bool overlong = (n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF));
        const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
        if (n == 0 || overlong || surrogate || code < 0xA0) {
            // A C1 control keeps its bytes, escaped; a stray byte alone.
            for (size_t k = 0; k < (n == 0 ? 1 : n); ++k) escape((unsigned char)text[i + k]);
            i += n == 0 ? 1 : n;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out;
#endif
}

}  // namespace

std::string Printable(const std::string &text) { return Escaped(text, true); }

std::string PrintableAlready(const std::string &text) { return Escaped(text, false); }

std::string Quoted(const std::string &text) {
    std::string out = "\"";
    // Printable's escapes hold no '"': each one left is the text's own.
    for (char c : Printable(text)) out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace korin
