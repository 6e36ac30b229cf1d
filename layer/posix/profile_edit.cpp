#include "layer/posix/profile_edit.h"

#include <algorithm>

namespace profile {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Windows trims these around names, values and lines; Ctrl-Z is the old
// end-of-file mark that editors of the day left behind.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\x1A';
}

std::string_view TrimLeft(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    return s.substr(i);
}

std::string_view TrimRight(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && IsBlank(s[n - 1])) --n;
    return s.substr(0, n);
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

enum class Kind { Blank, Header, Entry };

// One line of the text. Offsets are into the whole text: [begin, contentEnd)
// is the line without its line end, [contentEnd, end) the line end (LF or
// CR LF, empty for a last line without one).
struct Line {
    std::size_t begin = 0;
    std::size_t contentEnd = 0;
    std::size_t end = 0;
    Kind kind = Kind::Blank;
    std::string_view name;
    bool hasValue = false;
    std::string_view value;    // trimmed
    std::size_t nameEnd = 0;   // just after the trimmed name of an entry
    std::size_t valueAt = 0;   // where the value starts: after '=' and the blanks after it
};

struct Section {
    std::string_view name;
    std::size_t first = 0;  // index of the header line, or of the first line of the lead-in
    std::size_t end = 0;    // index of the next section's header, or the line count
    bool hasHeader = false;
};

class Profile {
public:
    explicit Profile(std::string_view text) : text_(text) {
        std::size_t pos = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
        start_ = pos;
        while (pos < text.size()) {
            Line line;
            line.begin = pos;
            std::size_t nl = text.find('\n', pos);
            if (nl == std::string_view::npos) {
                line.contentEnd = line.end = text.size();
            } else {
                line.end = nl + 1;
                line.contentEnd = (nl > pos && text[nl - 1] == '\r') ? nl - 1 : nl;
            }
            Classify(line);
            lines_.push_back(line);
            pos = line.end;
        }

        // The lead-in before the first header always exists, even empty, so
        // that it and not a later "[]" is the section with the empty name.
        Section lead;
        sections_.push_back(lead);
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].kind != Kind::Header) continue;
            sections_.back().end = i;
            Section s;
            s.name = lines_[i].name;
            s.first = i;
            s.hasHeader = true;
            sections_.push_back(s);
        }
        sections_.back().end = lines_.size();
    }

    const std::vector<Line> &lines() const { return lines_; }
    const std::vector<Section> &sections() const { return sections_; }

    const Section *FindSection(std::string_view name) const {
        for (const Section &s : sections_)
            if (SameName(s.name, name)) return &s;
        return nullptr;
    }

    // Index of the first entry of that name in the section.
    std::optional<std::size_t> FindEntry(const Section &s, std::string_view key) const {
        for (std::size_t i = BodyStart(s); i < s.end; ++i)
            if (lines_[i].kind == Kind::Entry && SameName(lines_[i].name, key)) return i;
        return std::nullopt;
    }

    std::size_t BodyStart(const Section &s) const { return s.hasHeader ? s.first + 1 : s.first; }

    // Where a new entry of the section goes: after its last non-blank line,
    // after its header when it has none, at the top for an empty lead-in.
    std::size_t InsertionPoint(const Section &s, bool &needsLineEnd) const {
        needsLineEnd = false;
        for (std::size_t i = s.end; i > s.first; --i) {
            const Line &line = lines_[i - 1];
            if (line.kind != Kind::Blank) {
                needsLineEnd = line.contentEnd == line.end;
                return line.end;
            }
        }
        return start_;
    }

    bool EndsWithoutLineEnd() const {
        return !lines_.empty() && lines_.back().contentEnd == lines_.back().end;
    }

    // The file's own line end: that of its first line, CR LF when it has none.
    std::string_view LineEnd() const {
        for (const Line &line : lines_)
            if (line.end != line.contentEnd) return text_.substr(line.contentEnd, line.end - line.contentEnd);
        return "\r\n";
    }

private:
    void Classify(Line &line) const {
        std::string_view content = text_.substr(line.begin, line.contentEnd - line.begin);
        std::string_view trimmed = Trim(content);
        if (trimmed.empty()) {
            line.kind = Kind::Blank;
            return;
        }
        if (trimmed.front() == '[') {
            std::size_t close = trimmed.rfind(']');
            if (close != std::string_view::npos) {
                line.kind = Kind::Header;
                line.name = Trim(trimmed.substr(1, close - 1));
                return;
            }
        }
        line.kind = Kind::Entry;
        std::size_t lead = std::size_t(trimmed.data() - content.data());
        std::size_t eq = trimmed.find('=');
        if (eq == std::string_view::npos) {
            line.name = trimmed;
            line.nameEnd = line.begin + lead + trimmed.size();
            return;
        }
        line.name = TrimRight(trimmed.substr(0, eq));
        line.nameEnd = line.begin + lead + line.name.size();
        line.hasValue = true;
        std::string_view after = TrimLeft(content.substr(lead + eq + 1));
        line.valueAt = std::size_t(after.data() - text_.data());
        line.value = TrimRight(after);
    }

    std::string_view text_;
    std::size_t start_ = 0;  // first byte after a byte order mark
    std::vector<Line> lines_;
    std::vector<Section> sections_;
};

std::string Splice(std::string_view text, std::size_t from, std::size_t to, std::string_view with) {
    std::string out;
    out.reserve(text.size() - (to - from) + with.size());
    out.append(text.substr(0, from));
    out.append(with);
    out.append(text.substr(to));
    return out;
}

std::string EntryLine(std::string_view key, std::string_view value, std::string_view lineEnd) {
    std::string s;
    s.reserve(key.size() + value.size() + 1 + lineEnd.size());
    s.append(key).append("=").append(value).append(lineEnd);
    return s;
}

std::optional<std::string> RemoveSection(std::string_view text, const Profile &p, std::string_view name) {
    const Section *s = p.FindSection(name);
    if (!s || s->first == s->end) return std::nullopt;
    const auto &lines = p.lines();
    return Splice(text, lines[s->first].begin, lines[s->end - 1].end, "");
}

std::optional<std::string> RemoveEntry(std::string_view text, const Profile &p, std::string_view section,
                                       std::string_view key) {
    const Section *s = p.FindSection(section);
    if (!s) return std::nullopt;
    std::optional<std::size_t> i = p.FindEntry(*s, key);
    if (!i) return std::nullopt;
    const Line &line = p.lines()[*i];
    return Splice(text, line.begin, line.end, "");
}

std::optional<std::string> SetEntry(std::string_view text, const Profile &p, std::string_view section,
                                    std::string_view key, std::string_view value) {
    std::string_view lineEnd = p.LineEnd();
    const Section *s = p.FindSection(section);
    if (!s) {
        std::string add;
        if (p.EndsWithoutLineEnd()) add.append(lineEnd);
        add.append("[").append(section).append("]").append(lineEnd);
        add.append(EntryLine(key, value, lineEnd));
        return Splice(text, text.size(), text.size(), add);
    }

    if (std::optional<std::size_t> i = p.FindEntry(*s, key)) {
        const Line &line = p.lines()[*i];
        if (line.hasValue) {
            if (line.value == value) return std::nullopt;
            return Splice(text, line.valueAt, line.contentEnd, value);
        }
        // A bare name line takes the value, as Windows gives it one.
        return Splice(text, line.nameEnd, line.contentEnd, std::string("=").append(value));
    }

    bool needsLineEnd = false;
    std::size_t at = p.InsertionPoint(*s, needsLineEnd);
    std::string add;
    if (needsLineEnd) add.append(lineEnd);
    add.append(EntryLine(key, value, lineEnd));
    return Splice(text, at, at, add);
}

}  // namespace

bool BreaksLine(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::optional<std::string> ApplyWrite(std::string_view text, const WriteRequest &request) {
    Profile p(text);
    // Removals take the names exactly as given, blanks and all, as Windows
    // does: " A " removes nothing, where writing to " A " writes to [A].
    if (!request.key) return RemoveSection(text, p, request.section);
    if (!request.value) return RemoveEntry(text, p, request.section, *request.key);
    // Windows drops the blanks in front of a value but keeps those after it.
    return SetEntry(text, p, Trim(request.section), Trim(*request.key), TrimLeft(*request.value));
}

std::optional<std::string> FindValue(std::string_view text, std::string_view section, std::string_view key) {
    Profile p(text);
    const Section *s = p.FindSection(Trim(section));
    if (!s) return std::nullopt;
    std::optional<std::size_t> i = p.FindEntry(*s, Trim(key));
    if (!i || !p.lines()[*i].hasValue) return std::nullopt;
    return std::string(p.lines()[*i].value);
}

std::vector<std::string> SectionNames(std::string_view text) {
    Profile p(text);
    std::vector<std::string> names;
    for (const Section &s : p.sections())
        if (s.hasHeader && !s.name.empty()) names.emplace_back(s.name);
    return names;
}

std::vector<std::string> KeyNames(std::string_view text, std::string_view section) {
    Profile p(text);
    std::vector<std::string> names;
    // As with removals, the name is taken as given.
    const Section *s = p.FindSection(section);
    if (!s) return names;
    for (std::size_t i = p.BodyStart(*s); i < s->end; ++i) {
        const Line &line = p.lines()[i];
        if (line.kind == Kind::Entry && line.hasValue && !line.name.empty() && line.name.front() != ';')
            names.emplace_back(line.name);
    }
    return names;
}

std::string UnquoteValue(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

std::string PrepareDefault(std::string_view fallback) { return UnquoteValue(TrimRight(fallback)); }

std::size_t CopyString(std::string_view s, char *buffer, std::size_t size) {
    if (!buffer || size == 0) return 0;
    std::size_t n = std::min(s.size(), size - 1);
    std::copy_n(s.data(), n, buffer);
    buffer[n] = '\0';
    return n;
}

std::size_t CopyList(const std::vector<std::string> &items, char *buffer, std::size_t size) {
    if (!buffer || size == 0) return 0;
    std::string all;
    for (const std::string &item : items) all.append(item).push_back('\0');
    if (all.size() + 1 <= size) {
        std::copy(all.begin(), all.end(), buffer);
        buffer[all.size()] = '\0';
        return all.size();
    }
    if (size == 1) {
        buffer[0] = '\0';
        return 0;
    }
    std::copy_n(all.data(), size - 2, buffer);
    buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size - 2;
}

}  // namespace profile
