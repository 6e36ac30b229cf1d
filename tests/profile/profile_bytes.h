// Profile file bytes for the profile tests: UTF-16 files built from code
// units, and bytes shown readably in failure messages.
#ifndef DALCREST_TESTS_PROFILE_BYTES_H
#define DALCREST_TESTS_PROFILE_BYTES_H

#include <string>
#include <string_view>

namespace profile_testing {

// A UTF-16 file: its byte order mark, then the code units.
inline std::string Utf16(std::u16string_view units, bool bigEndian = false) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : units) {
        char hi = char(u >> 8), lo = char(u & 0xFF);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    }
    return out;
}

// Line breaks and NULs spelt out, so that a failure shows where they are.
inline std::string Visible(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\0') out += "\\0";
        else out += c;
    }
    return out;
}

}  // namespace profile_testing

#endif
