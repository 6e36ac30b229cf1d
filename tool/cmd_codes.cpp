// codes [PATTERN]: the catalogue, one row a line, as a programming run
// would write each row.
#include "tool/command.h"
#include "tool/image_report.h"
#include "tool/json.h"

#include "catalogue/card_catalogue.h"
#include "driver/settings.h"


namespace korin_tool {

extern const Command kCodesCommand;

namespace {

using korin::Printable;

// ASCII only: codes are letters and digits, whatever the locale.
char Fold(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// A shell pattern (*, ?, [...] with ranges and ! or ^, \ quoting), in any
// case, matched against the whole of text; the same on every system, as
// fnmatch is not everywhere.
bool Glob(const char *p, const char *t) {
    for (; *p; ++p) {
        switch (*p) {
        case '*':
            while (p[1] == '*') ++p;
            if (!p[1]) return true;
            for (const char *s = t; *s; ++s)
                if (Glob(p + 1, s)) return true;
            return false;
        case '?':
            if (!*t++) return false;
            break;
        case '[': {
            if (!*t) return false;
            const char *q = p + 1;
            const bool negated = *q == '!' || *q == '^';
            if (negated) ++q;
            bool found = false;
            const char *start = q;
            // A ']' first in the set is one of its characters.
            while (*q && (*q != ']' || q == start)) {
                char lo = *q == '\\' && q[1] ? *++q : *q;
                char hi = lo;
                if (q[1] == '-' && q[2] && q[2] != ']') {
                    q += 2;
                    hi = *q == '\\' && q[1] ? *++q : *q;
                }
                const char c = Fold(*t);
                if ((Fold(lo) <= c && c <= Fold(hi)) || (lo <= *t && *t <= hi)) found = true;
                ++q;
            }
            if (!*q) {
                // No closing ']': the '[' is itself.
                if (*t != '[') return false;
                ++t;
                break;
            }
            if (found == negated) return false;
            ++t;
            p = q;
            break;
        }
        case '\\':
            if (p[1]) ++p;
            [[fallthrough]];
        default:
            if (Fold(*p) != Fold(*t)) return false;
            ++t;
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
    JsonWriter json;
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
    "pattern (*, ?, [...]) matched against the whole code in any case: 'e?'\n"
    "lists every code beginning with E. Codes repeat: a programming run names\n"
    "its row when the rows of a code hold different bytes.\n"
    "\n"
    "Exit status: 0 when a row is listed, 1 when no code matches PATTERN.\n",
    nullptr,
    true,
    Codes,
};

}  // namespace korin_tool
