// Fuzz target for the profile edit: random file bytes, then a short run of
// set, delete and get requests taken from the input. It checks what the
// profile functions promise, on any file:
// - nothing crashes and no buffer is written past its size;
// - a set of names that read back (the ordinary ones) is never refused;
// - after a set, a get gives the value as Windows trims it;
// - a set repeated on its own result changes nothing;
// - lines the call does not touch keep their bytes;
// - after a key is removed, it reads as missing.
#include "layer/posix/profile_edit.h"
#include "layer/posix/profile_encoding.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// What the failing request was, for the report.
std::string g_context;

std::string Escaped(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(char(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "profile fuzz: %s\n%s\n", what, g_context.c_str());
    std::abort();
}

void Check(bool ok, const char *what) {
    if (!ok) Fail(what);
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1A'; }

std::string_view Trimmed(std::string_view s) {
    s = s.substr(0, s.find('\0'));
    while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
    return s;
}

// Lines as code units of the file's encoding, split on their own here so
// that the check does not lean on the parser it checks.
struct Line {
    std::u16string content;
    std::u16string end;
};

std::vector<Line> SplitLines(const std::string &file) {
    profile::Encoding enc = profile::DetectEncoding(file);
    std::string_view rest = std::string_view(file).substr(profile::ByteOrderMark(enc).size());
    std::u16string units;
    if (enc == profile::Encoding::Utf16Le || enc == profile::Encoding::Utf16Be) {
        for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
            std::uint8_t a = std::uint8_t(rest[i]), b = std::uint8_t(rest[i + 1]);
            units.push_back(enc == profile::Encoding::Utf16Be ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
        }
    } else {
        for (char c : rest) units.push_back(char16_t(std::uint8_t(c)));
    }
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < units.size()) {
        Line line;
        std::size_t brk = units.find_first_of(u"\r\n", pos);
        if (brk == std::u16string::npos) {
            line.content = units.substr(pos);
            pos = units.size();
        } else {
            std::size_t n = units[brk] == u'\r' && brk + 1 < units.size() && units[brk + 1] == u'\n' ? 2 : 1;
            line.content = units.substr(pos, brk - pos);
            line.end = units.substr(brk, n);
            pos = brk + n;
        }
        lines.push_back(line);
    }
    return lines;
}

bool IsBlankLine(const Line &l) {
    for (char16_t c : l.content)
        if (c > 0xFF || !Blank(char(c))) return false;
    return true;
}

// A set changed one line, or added one entry line, or added a header and
// an entry at the end; every other line is as it was. Only a last line
// that had no line end may have gained one.
void CheckSetKeptTheRest(const std::vector<Line> &before, const std::vector<Line> &after) {
    if (after.size() == before.size()) {
        int changed = 0;
        for (std::size_t i = 0; i < before.size(); ++i) {
            Check(before[i].end == after[i].end, "a set changed a line end");
            if (before[i].content != after[i].content) ++changed;
        }
        Check(changed == 1, "a set that changed the text changed other than one line");
        return;
    }
    std::size_t added = after.size() - before.size();
    Check(after.size() > before.size() && added <= 2, "a set removed lines or added too many");
    // Find where the new lines went: the longest matching run from the front.
    std::size_t i = 0;
    while (i < before.size() && before[i].content == after[i].content &&
           (before[i].end == after[i].end || (i + 1 == before.size() && before[i].end.empty())))
        ++i;
    for (std::size_t k = i; k < before.size(); ++k) {
        Check(before[k].content == after[k + added].content, "a set changed a line after the new ones");
        Check(before[k].end == after[k + added].end, "a set changed a line end after the new ones");
    }
    if (added == 2) Check(i == before.size(), "a new section went elsewhere than the end");
}

// A removal of entries dropped non-blank lines and kept the rest in order.
void CheckRemovalKeptTheRest(const std::vector<Line> &before, const std::vector<Line> &after) {
    std::size_t j = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (j < after.size() && before[i].content == after[j].content) {
            ++j;
            continue;
        }
        Check(!IsBlankLine(before[i]), "a removal dropped a blank line");
    }
    Check(j == after.size(), "a removal added or changed lines");
}

// A removed section is one run of lines: those before and after it stay.
void CheckBlockRemoved(const std::vector<Line> &before, const std::vector<Line> &after) {
    Check(after.size() < before.size(), "a section removal removed nothing");
    std::size_t front = 0;
    while (front < after.size() && before[front].content == after[front].content &&
           before[front].end == after[front].end)
        ++front;
    std::size_t removed = before.size() - after.size();
    for (std::size_t k = front; k < after.size(); ++k) {
        Check(before[k + removed].content == after[k].content, "a section removal changed a line after it");
        Check(before[k + removed].end == after[k].end, "a section removal changed a line end after it");
    }
}

// A removal whose result would start with a byte order mark is refused;
// it can only happen when a line of an unmarked file starts with one.
bool MarkAfterALineBreak(const std::string &file) {
    if (profile::DetectEncoding(file) != profile::Encoding::Ansi) return false;
    for (std::size_t i = 0; i < file.size(); ++i)
        if ((file[i] == '\r' || file[i] == '\n') &&
            profile::DetectEncoding(std::string_view(file).substr(i + 1)) != profile::Encoding::Ansi)
            return true;
    return false;
}

// Ordinary names: never refused, whatever the file holds.
const char *const kNames[] = {"A", "PRODUCTINFO", "Other", "k", "0x41", "TunerModle", "Remote", "a b",
                              " A ", "", "x", "Tail", "k ", "K", "productinfo", ";c"};

std::string Name(FuzzedDataProvider &in, bool &ordinary) {
    if (in.ConsumeBool()) {
        ordinary = false;
        return in.ConsumeRandomLengthString(12);
    }
    ordinary = true;
    return kNames[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kNames) - 1)];
}

std::string Value(FuzzedDataProvider &in, bool &ordinary) {
    std::string v = in.ConsumeRandomLengthString(16);
    ordinary = v.find_first_of("\r\n") == std::string::npos;
    return v;
}

// The lists, into a buffer of `size` with a guard byte after it; what
// fits must be what the whole list starts with.
void CheckReads(const std::string &text, const std::string &section, std::size_t size) {
    std::vector<char> buf(size + 1, '#');
    auto check = [&](std::optional<std::size_t> n, const std::vector<std::string> &whole) {
        Check(buf[size] == '#', "a list went past its buffer");
        Check(n.has_value() == !whole.empty(), "a list and its copy disagree on being empty");
        if (!n || size == 0) return;
        std::string all;
        for (const std::string &name : whole) all.append(name).push_back('\0');
        Check(*n < size, "a list count past the buffer");
        Check(std::string_view(buf.data(), *n) == std::string_view(all).substr(0, *n), "a list copy differs");
        Check(buf[*n] == '\0', "a list copy is not terminated");
    };
    check(profile::CopySectionNames(text, buf.data(), size), profile::SectionNames(text));
    std::fill(buf.begin(), buf.end(), '#');
    check(profile::CopyKeyNames(text, section, buf.data(), size), profile::KeyNames(text, section));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    struct Request {
        int kind;  // 0..2 set, 3 remove key, 4 remove section, 5 read
        std::string section, key, value;
        bool ordinary;
        std::size_t bufferSize;  // for reads
    };
    std::vector<Request> requests(in.ConsumeIntegralInRange<int>(1, 6));
    for (Request &r : requests) {
        r.kind = in.ConsumeIntegralInRange<int>(0, 5);
        bool a, b, c;
        r.section = Name(in, a);
        r.key = Name(in, b);
        r.value = Value(in, c);
        r.ordinary = a && b && c;
        r.bufferSize = in.ConsumeIntegralInRange<std::size_t>(0, 40);
    }
    std::string text = in.ConsumeRemainingBytesAsString();

    for (Request &r : requests) {
        if (r.kind == 5) {
            CheckReads(text, r.section, r.bufferSize);
            (void)profile::FindValue(text, r.section, r.key);
            continue;
        }
        profile::WriteRequest request{r.section, std::nullopt, std::nullopt};
        if (r.kind != 4) request.key = r.key;
        if (r.kind <= 2) request.value = r.value;
        profile::EditResult result = profile::ApplyWrite(text, request);
        g_context = "request " + std::to_string(r.kind) + " [" + Escaped(r.section) + "] [" + Escaped(r.key) + "] [" +
                    Escaped(r.value) + "]\nbefore: " + Escaped(text) + "\nafter:  " + Escaped(result.text);

        if (r.kind <= 2) {
            std::string_view expected = Trimmed(r.value);
            if (result.outcome == profile::Outcome::Refused) {
                Check(!r.ordinary, "a set of ordinary names was refused");
                continue;
            }
            const std::string &now = result.outcome == profile::Outcome::Changed ? result.text : text;
            std::optional<std::string> got = profile::FindValue(now, r.section, r.key);
            Check(got && *got == expected, "a get after a set does not give the value");
            if (result.outcome == profile::Outcome::Changed) {
                Check(profile::DetectEncoding(now) == profile::DetectEncoding(text), "a set changed the encoding");
                CheckSetKeptTheRest(SplitLines(text), SplitLines(now));
                profile::EditResult again = profile::ApplyWrite(now, request);
                Check(again.outcome == profile::Outcome::Unchanged, "a repeated set changed the file again");
                text = now;
            }
        } else {
            if (result.outcome == profile::Outcome::Refused) {
                Check(!r.ordinary || MarkAfterALineBreak(text), "a removal of ordinary names was refused");
                continue;
            }
            if (result.outcome != profile::Outcome::Changed) continue;
            if (r.kind == 3) {
                CheckRemovalKeptTheRest(SplitLines(text), SplitLines(result.text));
                // Names without blanks around them are looked up as given.
                if (Trimmed(r.section) == r.section && Trimmed(r.key) == r.key)
                    Check(!profile::FindValue(result.text, r.section, r.key), "a removed key still reads");
                profile::EditResult again = profile::ApplyWrite(result.text, request);
                Check(again.outcome == profile::Outcome::Unchanged, "a repeated removal changed the file again");
            } else {
                CheckBlockRemoved(SplitLines(text), SplitLines(result.text));
            }
            text = result.text;
        }
    }
    return 0;
}
