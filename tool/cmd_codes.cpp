// codes [PATTERN]: the catalogue, one row a line, as a programming run
// would write each row.
#include "tool/command.h"
#include "tool/image_report.h"
#include "driver/json.h"

#include "catalogue/card_catalogue.h"
#include "driver/settings.h"

#include <string>

namespace korin_tool {

extern const Command kCodesCommand;

namespace {

using korin::Printable;

// ASCII only: codes are letters and digits, whatever the locale.
char Fold(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// Whether c is of the bracket class named by name[0..n): [:alpha:] and
// the others POSIX names, in ASCII, whatever the locale. *known is false
// for a name that is no class.
bool InClass(const char *name, std::size_t n, char c, bool *known) {
    const std::string cls(name, n);
    const unsigned char u = (unsigned char)c;
    const bool upper = u >= 'A' && u <= 'Z', lower = u >= 'a' && u <= 'z', digit = u >= '0' && u <= '9';
    const bool alpha = upper || lower, print = u >= 0x20 && u < 0x7F;
    *known = true;
    if (cls == "alpha") return alpha;
    if (cls == "digit") return digit;
    if (cls == "alnum") return alpha || digit;
    if (cls == "upper") return upper;
    if (cls == "lower") return lower;
    if (cls == "xdigit") return digit || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    if (cls == "space") return u == ' ' || (u >= '\t' && u <= '\r');
    if (cls == "blank") return u == ' ' || u == '\t';
    if (cls == "punct") return print && u != ' ' && !alpha && !digit;
    if (cls == "print") return print;
    if (cls == "graph") return print && u != ' ';
    if (cls == "cntrl") return u < 0x20 || u == 0x7F;
    *known = false;
    return false;
}

// The bracket expression after a '[' at p, against t: its end (past the
// ']'), or null when it has none, and a '[' without one stands for itself,
// as in the shell. '!' or '^' first negates; a ']' first is one of its
// characters; ranges, classes ([:alpha:]) and a backslash quoting the
// next character are taken. In any case: a letter matches in either.
const char *Bracket(const char *p, char t, bool *matched) {
    const bool negated = *p == '!' || *p == '^';
    if (negated) ++p;
    const char *start = p;
    const char folded = Fold(t);
    const char other = t >= 'A' && t <= 'Z' ? (char)(t - 'A' + 'a') : folded;
    bool found = false;
    for (; *p && (*p != ']' || p == start); ++p) {
        if (p[0] == '[' && p[1] == ':') {
            const char *end = p + 2;
            while (*end && !(end[0] == ':' && end[1] == ']')) ++end;
            bool known = false;
            if (*end) {
                const bool in = InClass(p + 2, (std::size_t)(end - p - 2), t, &known) ||
                                InClass(p + 2, (std::size_t)(end - p - 2), other, &known);
                if (known) {
                    found = found || in;
                    p = end + 1;
                    continue;
                }
            }
        }
        char lo = *p == '\\' && p[1] ? *++p : *p;
        char hi = lo;
        if (p[1] == '-' && p[2] && p[2] != ']') {
            p += 2;
            hi = *p == '\\' && p[1] ? *++p : *p;
        }
        for (char c : {t, folded, other})
            if (lo <= c && c <= hi) found = true;
        if (Fold(lo) <= folded && folded <= Fold(hi)) found = true;
    }
    if (!*p) return nullptr;
    *matched = found != negated;
    return p + 1;
}

// A shell pattern (*, ?, [...] with ranges, classes and ! or ^, a
// backslash quoting), in any case, matched against the whole of text; the same on
// every system, as fnmatch is not everywhere.
bool Glob(const char *p, const char *t) {
    while (*p) {
        switch (*p) {
        case '*':
            while (p[1] == '*') ++p;
            if (!p[1]) return true;
            for (const char *s = t; *s; ++s)
                if (Glob(p + 1, s)) return true;
            return Glob(p + 1, t + std::char_traits<char>::length(t));
        case '?':
            if (!*t++) return false;
            ++p;
            break;
        case '[': {
            if (!*t) return false;
            bool matched = false;
            if (const char *end = Bracket(p + 1, *t, &matched)) {
                if (!matched) return false;
                ++t;
                p = end;
                break;
            }
            // No closing ']': the '[' is itself.
            if (*t != '[') return false;
            ++t;
            ++p;
            break;
        }
        case '\\':
            if (p[1]) ++p;
            [[fallthrough]];
        default:
            if (Fold(*p) != Fold(*t)) return false;
            ++t;
            ++p;
        }
    }
    return !*t;
}

int Codes(Context &context, const std::vector<std::string> &args) {
    const Io &io = context.io;
    int status = 0;
    std::optional<Arguments> parsed = ParseArguments(context, kCodesCommand, args, {}, 0, 1, &status);
    if (!parsed) return status;
    const std::string pattern = parsed->operands.empty() ? "*" : parsed->operands[0];
    korin::JsonWriter json;
    json.BeginArray();
    std::size_t shown = 0;
    for (std::size_t i = 0; i < kCardCount; ++i) {
        const CARD_ENTRY &row = g_cardTable[i];
        if (!Glob(pattern.c_str(), row.code)) continue;
        uint8_t six[6];
        std::size_t k = 0;
        for (const EEPROM_BYTE &b : ProgrammedBytes(row)) six[k++] = b.value;
        if (context.options.json) {
            json.BeginObject().Key("row").Number((std::int64_t)i).Key("code").String(row.code).Key("eeprom");
            WriteSixBytesJson(json, six);
            json.Key("fields");
            WriteFieldsJson(json, row.byte41, row.byte42, row.byteFD);
            json.EndObject();
        } else {
            if (shown == 0) std::fprintf(io.out, "Row  Code  41 42 FC FD FE FF  Fields\n");
            std::string fields = "blank: leaves the configuration erased";
            if (!IsBlankRow(row)) {
                const CARD_FIELDS f = DecodeCardFields(row);
                char text[160];
                std::snprintf(text, sizeof text,
                              "ProductLine %u, SoundPath %u, TunerModule %u, TunerStyle %u, TunerBrand %u, "
                              "TunerSystem %u, SoundType %u, Remote %u",
                              f.ProductLine, f.SoundPath, f.TunerModule, f.TunerStyle, f.TunerBrand, f.TunerSystem,
                              f.SoundType, f.Remote);
                fields = text;
            }
            std::fprintf(io.out, "%3zu  %-4s  %02X %02X %02X %02X %02X %02X  %s\n", i, row.code, six[0], six[1],
                         six[2], six[3], six[4], six[5], fields.c_str());
        }
        ++shown;
    }
    if (context.options.json) std::fprintf(io.out, "%s\n", json.EndArray().Text().c_str());
    if (shown == 0) {
        std::fprintf(io.err, "korin-eeprom: no catalogue code matches '%s'\n", Printable(pattern).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

const Command kCodesCommand = {
    "codes",
    "[PATTERN]",
    "the catalogue: row, code, the six bytes programmed, their fields",
    "Rows are counted from 0, as the catalogue counts them. PATTERN is a shell\n"
    "pattern matched against the whole code in any case: * any characters, ?\n"
    "one, [...] one of a set, with ranges (e[h-j]), classes ([[:digit:]]), and\n"
    "! or ^ first to negate; \\ takes the next character as it is, and a '['\n"
    "that no ']' closes stands for itself. 'e?' lists every code beginning with\n"
    "E. Codes repeat: a programming run names its row when the rows of a code\n"
    "hold different bytes.\n"
    "\n"
    "Exit status: 0 when a row is listed, 1 when no code matches PATTERN.\n",
    nullptr,
    true,
    Codes,
};

}  // namespace korin_tool
