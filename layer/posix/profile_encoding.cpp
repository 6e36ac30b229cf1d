/*
 * Tells from a file's leading bytes how it is encoded, and converts text between UTF-16, UTF-8 and
 * code page 1252. The editor uses UTF-8 as the middle form: UTF-16 files are turned into it and
 * back, and ANSI names and values are brought into it before they meet such text. The two private
 * helpers that append and decode one UTF-8 sequence carry the conversions, which share only
 * constant tables and keep no state between calls.
 */
#include "layer/posix/profile_encoding.h"

#include <cstdint>

namespace profile {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

// Code points of the bytes 0x80 to 0x9F in code page 1252; from 0xA0 on
// the code page is Latin-1.
constexpr char32_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Surrogates are not turned away here: an unpaired one becomes a three-byte sequence. For 0x20AC
// the bytes are E2 82 AC.
void AppendUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

void AppendUnit(std::string &out, char16_t u, bool bigEndian) {
    char hi = char(u >> 8), lo = char(u & 0xFF);
    if (bigEndian) {
        out.push_back(hi);
        out.push_back(lo);
    } else {
        out.push_back(lo);
        out.push_back(hi);
    }
}

// The code point of the UTF-8 sequence at text[i], or nothing valid: then
// `length` is 1 and the result is kInvalid. Encoded surrogates are taken,
// since Utf16ToUtf8 writes unpaired ones that way.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// The caller must pass an i inside the text. On failure length stays 1, so a caller's loop moves
// on and tries again at the next byte.
char32_t DecodeUtf8(std::string_view text, std::size_t i, std::size_t &length) {
    auto byte = [&](std::size_t k) { return std::uint8_t(text[k]); };
    std::uint8_t b = byte(i);
    length = 1;
    if (b < 0x80) return b;
    std::size_t n;
    char32_t c;
    char32_t min;
    // C0 and C1 could only begin overlong forms of ASCII, so they fall through to invalid, as do
    // stray continuation bytes.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, c = b & 0x07, min = 0x10000;
    } else {
        return kInvalid;
    }
    if (i + n > text.size()) return kInvalid;
    for (std::size_t k = 1; k < n; ++k) {
        std::uint8_t cont = byte(i + k);
        if ((cont & 0xC0) != 0x80) return kInvalid;
        c = (c << 6) | (cont & 0x3F);
    }
    // Catches what the lead byte lets through: E0 80 80 decodes to 0, below 0x800, and F4 90 80 80
    // to 0x110000, past the last code point.
    if (c < min || c > 0x10FFFF) return kInvalid;
    length = n;
    return c;
}

}  // namespace

// UTF-8 without a mark counts as ANSI, so its bytes are edited as they stand.
Encoding DetectEncoding(std::string_view file) {
    if (file.starts_with(kUtf8Mark)) return Encoding::Utf8;
    if (file.starts_with(kUtf16LeMark)) return Encoding::Utf16Le;
    if (file.starts_with(kUtf16BeMark)) return Encoding::Utf16Be;
    return Encoding::Ansi;
}

std::string_view ByteOrderMark(Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf8: return kUtf8Mark;
    case Encoding::Utf16Le: return kUtf16LeMark;
    case Encoding::Utf16Be: return kUtf16BeMark;
    case Encoding::Ansi: break;
    }
    return {};
}

// Only whole units are read; Body cuts off an odd last byte beforehand and puts it back itself.
std::string Utf16ToUtf8(std::string_view units, bool bigEndian) {
    std::size_t count = units.size() / 2;
    auto unit = [&](std::size_t k) -> char16_t {
        std::uint8_t a = std::uint8_t(units[2 * k]), b = std::uint8_t(units[2 * k + 1]);
        return bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
    };
    std::string out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        char16_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < count) {
            char16_t low = unit(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
                ++k;
                continue;
            }
        }
        AppendUtf8(out, u);
    }
    return out;
}

std::string Utf8ToUtf16(std::string_view text, bool bigEndian) {
    std::string out;
    // Two bytes out per byte in is the most this can need, reached by ASCII and by invalid bytes.
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n;
        char32_t c = DecodeUtf8(text, i, n);
        i += n;
        // Each invalid byte becomes its own U+FFFD. Unpaired surrogates decode as valid and return
        // to the unit they came from.
        if (c == kInvalid) c = 0xFFFD;
        if (c >= 0x10000) {
            c -= 0x10000;
            AppendUnit(out, char16_t(0xD800 + (c >> 10)), bigEndian);
            AppendUnit(out, char16_t(0xDC00 + (c & 0x3FF)), bigEndian);
        } else {
            AppendUnit(out, char16_t(c), bigEndian);
        }
    }
    return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
    std::string out;
    out.reserve(ansi.size());
    for (char ch : ansi) {
        std::uint8_t b = std::uint8_t(ch);
        // The unsigned copy matters: where char is signed, bytes from 0x80 up would be negative
        // and miss the table.
        AppendUtf8(out, b >= 0x80 && b < 0xA0 ? k1252High[b - 0x80] : char32_t(b));
    }
    return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t n;
        char32_t c = DecodeUtf8(utf8, i, n);
        i += n;
        // Stays '?' for a code point outside the code page and for each invalid byte, since
        // kInvalid matches no table entry.
        char b = '?';
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            b = char(c);
        } else {
            for (int k = 0; k < 32; ++k)
                if (k1252High[k] == c) b = char(0x80 + k);
        }
        out.push_back(b);
    }
    return out;
}

}  // namespace profile
