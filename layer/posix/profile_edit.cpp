#include "layer/posix/profile_edit.h"

#include "layer/posix/profile_encoding.h"

#include <algorithm>

namespace profile {

namespace {

// Windows trims these around names, values and lines; Ctrl-Z is the old
// end-of-file mark that editors of the day left behind.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\x1A';
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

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

std::string_view CutAtNul(std::string_view s) { return s.substr(0, s.find('\0')); }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

enum class Kind { Blank, Header, Entry };

// One line of the text, found as the reader reaches it and never stored
// beyond that. Offsets are into the whole text: [begin, contentEnd) is the
// line without its line end, [contentEnd, end) the line end (CR LF, CR or
// LF; empty for a last line without one).
struct Line {
    std::size_t begin = 0;
    std::size_t contentEnd = 0;
    std::size_t end = 0;
    Kind kind = Kind::Blank;
    std::string_view name;     // up to a NUL, as the C string a caller sees
    bool hasValue = false;
    std::string_view value;    // trimmed
    std::size_t nameEnd = 0;   // just after the trimmed name of an entry
    std::size_t valueAt = 0;   // where the value starts: after '=' and the blanks after it

    bool HasLineEnd() const { return end != contentEnd; }
};

class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    bool Next(Line &line) {
        if (pos_ >= text_.size()) return false;
        line = Line{};
        line.begin = pos_;
        std::size_t brk = text_.find_first_of("\r\n", pos_);
        if (brk == std::string_view::npos) {
            line.contentEnd = line.end = text_.size();
        } else {
            line.contentEnd = brk;
            line.end = brk + 1;
            if (text_[brk] == '\r' && brk + 1 < text_.size() && text_[brk + 1] == '\n') line.end = brk + 2;
        }
        Classify(line);
        pos_ = line.end;
        return true;
    }

private:
    void Classify(Line &line) const {
        std::string_view content = text_.substr(line.begin, line.contentEnd - line.begin);
        std::string_view trimmed = Trim(content);
        if (trimmed.empty()) return;
        if (trimmed.front() == '[') {
            std::size_t close = trimmed.rfind(']');
            if (close != std::string_view::npos) {
                line.kind = Kind::Header;
                line.name = CutAtNul(Trim(trimmed.substr(1, close - 1)));
                return;
            }
        }
        line.kind = Kind::Entry;
        std::size_t lead = std::size_t(trimmed.data() - content.data());
        std::size_t eq = trimmed.find('=');
        std::string_view name = eq == std::string_view::npos ? trimmed : TrimRight(trimmed.substr(0, eq));
        line.name = CutAtNul(name);
        line.nameEnd = line.begin + lead + name.size();
        if (eq == std::string_view::npos) return;
        line.hasValue = true;
        std::string_view after = TrimLeft(content.substr(lead + eq + 1));
        line.valueAt = std::size_t(after.data() - text_.data());
        line.value = TrimRight(after);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Follows which section each line belongs to. The lead-in before the
// first header is the section with the empty name, and comes first, so a
// later "[]" is never the first section of that name.
class SectionTracker {
public:
    explicit SectionTracker(std::string_view wanted) : wanted_(wanted), inWanted_(wanted.empty()) {}

    // After a header: whether its section is one of those wanted.
    void Enter(const Line &header) {
        inWanted_ = SameName(header.name, wanted_);
        if (inWanted_) ++seen_;
    }
    bool InWanted() const { return inWanted_; }
    // Whether the current section is the first one of the wanted name.
    bool InFirstWanted() const { return inWanted_ && seen_ == (wanted_.empty() ? 0 : 1); }

private:
    std::string_view wanted_;
    bool inWanted_;
    int seen_ = 0;
};

std::string Splice(std::string_view text, std::size_t from, std::size_t to, std::string_view with) {
    std::string out;
    out.reserve(text.size() - (to - from) + with.size());
    out.append(text.substr(0, from));
    out.append(with);
    out.append(text.substr(to));
    return out;
}

struct BodyEdit {
    bool changed = false;
    std::string text;
};

BodyEdit Changed(std::string text) { return {true, std::move(text)}; }

// The value of the first entry of that name in the first section of that
// name; the names are already trimmed.
std::optional<std::string_view> FindInBody(std::string_view text, std::string_view section, std::string_view key) {
    LineReader reader(text);
    SectionTracker sections(section);
    Line line;
    while (reader.Next(line)) {
        if (line.kind == Kind::Header) {
            if (sections.InFirstWanted()) return std::nullopt;
            sections.Enter(line);
            continue;
        }
        if (sections.InFirstWanted() && line.kind == Kind::Entry && SameName(line.name, key)) {
            if (!line.hasValue) return std::nullopt;
            return CutAtNul(line.value);
        }
    }
    return std::nullopt;
}

BodyEdit SetInBody(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
    LineReader reader(text);
    SectionTracker sections(section);
    std::string_view lineEnd = "\r\n";
    bool lineEndSeen = false;
    bool found = sections.InFirstWanted();
    std::size_t insertAt = 0;  // the lead-in starts the text
    bool insertNeedsLineEnd = false;
    std::optional<Line> entry;
    Line line;
    while (reader.Next(line)) {
        if (!lineEndSeen && line.HasLineEnd()) {
            lineEnd = text.substr(line.contentEnd, line.end - line.contentEnd);
            lineEndSeen = true;
        }
        if (line.kind == Kind::Header) {
            if (sections.InFirstWanted()) break;
            sections.Enter(line);
            if (sections.InFirstWanted()) {
                found = true;
                insertAt = line.end;
                insertNeedsLineEnd = !line.HasLineEnd();
            }
            continue;
        }
        if (!sections.InFirstWanted()) continue;
        if (line.kind == Kind::Entry && SameName(line.name, key)) {
            entry = line;
            break;
        }
        if (line.kind != Kind::Blank) {
            insertAt = line.end;
            insertNeedsLineEnd = !line.HasLineEnd();
        }
    }

    if (!found) {
        std::string add;
        if (!text.empty() && !IsLineBreak(text.back())) add.append(lineEnd);
        add.append("[").append(section).append("]").append(lineEnd);
        add.append(key).append("=").append(value).append(lineEnd);
        return Changed(Splice(text, text.size(), text.size(), add));
    }
    if (entry) {
        if (entry->hasValue) {
            // Readers see the value trimmed: blanks after it make no new value.
            if (entry->value == TrimRight(value)) return {};
            return Changed(Splice(text, entry->valueAt, entry->contentEnd, value));
        }
        // A bare name line takes the value, as Windows gives it one.
        return Changed(Splice(text, entry->nameEnd, entry->contentEnd, std::string("=").append(value)));
    }
    std::string add;
    if (insertNeedsLineEnd) add.append(lineEnd);
    add.append(key).append("=").append(value);
    // A lone CR right before an LF would make the two one line end and
    // swallow the blank line that LF ends.
    if (lineEnd == "\r" && insertAt < text.size() && text[insertAt] == '\n') add.append("\r\n");
    else add.append(lineEnd);
    return Changed(Splice(text, insertAt, insertAt, add));
}

BodyEdit RemoveEntriesInBody(std::string_view text, std::string_view section, std::string_view key) {
    auto doomed = [&](SectionTracker &sections, const Line &line) {
        if (line.kind == Kind::Header) {
            sections.Enter(line);
            return false;
        }
        return sections.InWanted() && line.kind == Kind::Entry && SameName(line.name, key);
    };
    {
        LineReader reader(text);
        SectionTracker sections(section);
        Line line;
        bool any = false;
        while (!any && reader.Next(line)) any = doomed(sections, line);
        if (!any) return {};
    }
    LineReader reader(text);
    SectionTracker sections(section);
    std::string out;
    out.reserve(text.size());
    bool removedSinceKept = false;
    Line line;
    while (reader.Next(line)) {
        if (doomed(sections, line)) {
            removedSinceKept = true;
            continue;
        }
        // The kept line before ends in a lone CR and this one is a blank
        // line ended by LF: side by side they would read as one line end,
        // and the blank line would be gone. The CR becomes a CR LF.
        if (removedSinceKept && !out.empty() && out.back() == '\r' && text[line.begin] == '\n') out.push_back('\n');
        removedSinceKept = false;
        out.append(text.substr(line.begin, line.end - line.begin));
    }
    return Changed(std::move(out));
}

BodyEdit RemoveSectionInBody(std::string_view text, std::string_view section) {
    LineReader reader(text);
    SectionTracker sections(section);
    std::optional<std::size_t> from;
    if (sections.InFirstWanted()) from = 0;
    std::size_t to = text.size();
    Line line;
    while (reader.Next(line)) {
        if (line.kind != Kind::Header) continue;
        if (from) {
            to = line.begin;
            break;
        }
        sections.Enter(line);
        if (sections.InFirstWanted()) from = line.begin;
    }
    if (!from || *from == to) return {};
    return Changed(Splice(text, *from, to, ""));
}

// Visits the names of the section headers, or of the entries with a value
// in the first section of a name.
template <typename Visit>
void VisitSectionNames(std::string_view text, Visit visit) {
    LineReader reader(text);
    Line line;
    while (reader.Next(line))
        if (line.kind == Kind::Header && !line.name.empty()) visit(line.name);
}

template <typename Visit>
void VisitKeyNames(std::string_view text, std::string_view section, Visit visit) {
    LineReader reader(text);
    SectionTracker sections(section);
    Line line;
    while (reader.Next(line)) {
        if (line.kind == Kind::Header) {
            if (sections.InFirstWanted()) return;
            sections.Enter(line);
            continue;
        }
        if (sections.InFirstWanted() && line.kind == Kind::Entry && line.hasValue && !line.name.empty() &&
            line.name.front() != ';')
            visit(line.name);
    }
}

// The lines of a file in the encoding they are edited in: the bytes
// themselves for ANSI and UTF-8, UTF-8 for UTF-16. The caller's ANSI
// strings are brought into that encoding before they meet the text.
class Body {
public:
    explicit Body(std::string_view file) : encoding_(DetectEncoding(file)) {
        std::string_view rest = file.substr(ByteOrderMark(encoding_).size());
        if (IsUtf16()) {
            tail_ = rest.substr(rest.size() - rest.size() % 2);
            decoded_ = Utf16ToUtf8(rest.substr(0, rest.size() - tail_.size()), encoding_ == Encoding::Utf16Be);
            text_ = decoded_;
        } else {
            text_ = rest;
        }
    }
    Body(const Body &) = delete;
    Body &operator=(const Body &) = delete;

    std::string_view text() const { return text_; }
    Encoding encoding() const { return encoding_; }

    std::string FromAnsi(std::string_view ansi) const {
        return encoding_ == Encoding::Ansi ? std::string(ansi) : AnsiToUtf8(ansi);
    }
    std::string ToAnsi(std::string_view s) const {
        return encoding_ == Encoding::Ansi ? std::string(s) : Utf8ToAnsi(s);
    }

    // The whole file again, with `text` for the lines.
    std::string File(std::string_view text) const {
        std::string out(ByteOrderMark(encoding_));
        if (IsUtf16()) out.append(Utf8ToUtf16(text, encoding_ == Encoding::Utf16Be));
        else out.append(text);
        out.append(tail_);
        return out;
    }

private:
    bool IsUtf16() const { return encoding_ == Encoding::Utf16Le || encoding_ == Encoding::Utf16Be; }

    Encoding encoding_;
    std::string_view text_;
    std::string decoded_;
    std::string_view tail_;  // an odd last byte of a UTF-16 file, kept where it was
};

// Builds a list in a caller's buffer as it is visited; see CopyList.
class ListWriter {
public:
    ListWriter(char *buffer, std::size_t size) : buffer_(buffer), size_(size) {}

    void Add(std::string_view item) {
        for (char c : item) Put(c);
        Put('\0');
    }
    std::size_t Finish() {
        if (!buffer_ || size_ == 0) return 0;
        if (total_ + 1 <= size_) {
            buffer_[total_] = '\0';
            return total_;
        }
        if (size_ == 1) {
            buffer_[0] = '\0';
            return 0;
        }
        buffer_[size_ - 2] = '\0';
        buffer_[size_ - 1] = '\0';
        return size_ - 2;
    }
    bool empty() const { return total_ == 0; }

private:
    void Put(char c) {
        if (buffer_ && total_ + 1 < size_) buffer_[total_] = c;
        ++total_;
    }

    char *buffer_;
    std::size_t size_;
    std::size_t total_ = 0;
};

}  // namespace

bool BreaksLine(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

EditResult ApplyWrite(std::string_view file, const WriteRequest &request) {
    std::string_view section = CutAtNul(request.section);
    std::optional<std::string_view> key, value;
    if (request.key) key = CutAtNul(*request.key);
    if (request.value) value = CutAtNul(*request.value);
    // A line break would start a line of its own: a value could forge a
    // section or an entry.
    if (BreaksLine(section) || (key && BreaksLine(*key)) || (value && BreaksLine(*value)))
        return {Outcome::Refused, {}};

    Body body(file);
    BodyEdit edit;
    if (!key) {
        // Removals take the names exactly as given, blanks and all, as
        // Windows does: " A " removes nothing, where writing to " A " writes
        // to [A].
        edit = RemoveSectionInBody(body.text(), body.FromAnsi(section));
    } else if (!value) {
        edit = RemoveEntriesInBody(body.text(), body.FromAnsi(section), body.FromAnsi(*key));
    } else {
        // Windows drops the blanks in front of a value but keeps those after it.
        std::string s = body.FromAnsi(Trim(section)), k = body.FromAnsi(Trim(*key)),
                    v = body.FromAnsi(TrimLeft(*value));
        edit = SetInBody(body.text(), s, k, v);
        // Whatever the names hold, the entry must read back as written, or
        // the call would report a value nobody can read.
        if (edit.changed && FindInBody(edit.text, s, k) != std::optional<std::string_view>(TrimRight(v)))
            return {Outcome::Refused, {}};
    }
    if (!edit.changed) return {Outcome::Unchanged, {}};
    std::string out = body.File(edit.text);
    // An ANSI file whose new first line starts like a byte order mark would
    // be read in another encoding from then on.
    if (DetectEncoding(out) != body.encoding()) return {Outcome::Refused, {}};
    return {Outcome::Changed, std::move(out)};
}

std::optional<std::string> FindValue(std::string_view file, std::string_view section, std::string_view key) {
    Body body(file);
    std::optional<std::string_view> value =
        FindInBody(body.text(), body.FromAnsi(Trim(CutAtNul(section))), body.FromAnsi(Trim(CutAtNul(key))));
    if (!value) return std::nullopt;
    return body.ToAnsi(*value);
}

std::vector<std::string> SectionNames(std::string_view file) {
    Body body(file);
    std::vector<std::string> names;
    VisitSectionNames(body.text(), [&](std::string_view name) { names.push_back(body.ToAnsi(name)); });
    return names;
}

std::vector<std::string> KeyNames(std::string_view file, std::string_view section) {
    Body body(file);
    std::vector<std::string> names;
    VisitKeyNames(body.text(), body.FromAnsi(CutAtNul(section)),
                  [&](std::string_view name) { names.push_back(body.ToAnsi(name)); });
    return names;
}

std::optional<std::size_t> CopySectionNames(std::string_view file, char *buffer, std::size_t size) {
    Body body(file);
    ListWriter list(buffer, size);
    VisitSectionNames(body.text(), [&](std::string_view name) { list.Add(body.ToAnsi(name)); });
    if (list.empty()) return std::nullopt;
    return list.Finish();
}

std::optional<std::size_t> CopyKeyNames(std::string_view file, std::string_view section, char *buffer,
                                        std::size_t size) {
    Body body(file);
    ListWriter list(buffer, size);
    VisitKeyNames(body.text(), body.FromAnsi(CutAtNul(section)),
                  [&](std::string_view name) { list.Add(body.ToAnsi(name)); });
    if (list.empty()) return std::nullopt;
    return list.Finish();
}

std::string_view UnquoteValue(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

std::string_view PrepareDefault(std::string_view fallback) { return UnquoteValue(TrimRight(fallback)); }

std::size_t CopyString(std::string_view s, char *buffer, std::size_t size) {
    if (!buffer || size == 0) return 0;
    std::size_t n = std::min(s.size(), size - 1);
    std::copy_n(s.data(), n, buffer);
    buffer[n] = '\0';
    return n;
}

std::size_t CopyList(const std::vector<std::string> &items, char *buffer, std::size_t size) {
    ListWriter list(buffer, size);
    for (const std::string &item : items) list.Add(item);
    return list.Finish();
}

}  // namespace profile
