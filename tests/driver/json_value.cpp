/*
 * Turns a JSON text into a tree of JsonValue by recursive descent, and looks members up in that
 * tree. ParseJson makes one Parser for each text; Document skips white space, has Value choose a
 * routine by the next character, and then insists that the text is used up. The routines share one
 * cursor, at_, which only moves forward, and each returns false as soon as something is wrong, so
 * a failure unwinds straight to ParseJson. The reason travels separately, in why.
 */
#include "tests/driver/json_value.h"

#include <cstdlib>

namespace drivertest {

namespace {

// Shared by both lookups as the answer for a missing member, so they can return a reference
// without making a value.
const JsonValue kNull;

class Parser {
public:
    // Keeps a reference to the text, not a copy, so the text must outlive the parser.
    explicit Parser(const std::string &text) : t_(text) {}

    bool Document(JsonValue *v) {
        Space();
        if (!Value(v, 0)) return false;
        Space();
        return at_ == t_.size() || Fail("text after the document");
    }
    std::string why;

private:
    // Only the first reason is kept. Callers may therefore add a vaguer one while unwinding, as
    // Object does after String fails, without hiding the exact cause and offset.
    bool Fail(const std::string &what) {
        if (why.empty()) why = what + " at offset " + std::to_string(at_);
        return false;
    }
    void Space() {
        while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r')) ++at_;
    }
    bool Literal(const char *word) {
        std::string w(word);
        // compare stops at the end of the text, so a cut-off "tru" is simply unequal. In "nullx"
        // the word matches, and the x is left for the caller to reject.
        if (t_.compare(at_, w.size(), w) != 0) return Fail("a bad literal");
        at_ += w.size();
        return true;
    }
    bool Value(JsonValue *v, int depth) {
        // Bounds the recursion, and with it the stack. The outermost value has depth 0, so 65
        // nested arrays parse when the innermost is empty, and a value inside that one is refused.
        if (depth > 64) return Fail("too deep");
        if (at_ >= t_.size()) return Fail("the end of the text");
        switch (t_[at_]) {
        case 'n': v->kind = JsonValue::Kind::Null; return Literal("null");
        case 't': v->kind = JsonValue::Kind::Bool, v->boolean = true; return Literal("true");
        case 'f': v->kind = JsonValue::Kind::Bool, v->boolean = false; return Literal("false");
        case '"': v->kind = JsonValue::Kind::String; return String(&v->string);
        case '[': return Array(v, depth);
        case '{': return Object(v, depth);
        // Any other character lands here too, and Number reports it as a bad value.
        default: return Number(v);
        }
    }
    bool Number(JsonValue *v) {
        const std::size_t start = at_;
        auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < t_.size() && t_[at_] >= '0' && t_[at_] <= '9') ++at_;
            return at_ > from;
        };
        if (at_ < t_.size() && t_[at_] == '-') ++at_;
        // A leading zero must stand alone: of "01" only the 0 is taken, and the 1 then fails in
        // the caller as text after the document or a missing comma.
        if (at_ < t_.size() && t_[at_] == '0') {
            ++at_;
        } else if (!digits()) {
            return Fail("a bad value");
        }
        if (at_ < t_.size() && t_[at_] == '.') {
            ++at_;
            if (!digits()) return Fail("a bad fraction");
        }
        if (at_ < t_.size() && (t_[at_] == 'e' || t_[at_] == 'E')) {
            ++at_;
            if (at_ < t_.size() && (t_[at_] == '+' || t_[at_] == '-')) ++at_;
            if (!digits()) return Fail("a bad exponent");
        }
        v->kind = JsonValue::Kind::Number;
        // strtod sees only the slice checked above, so forms it would accept by itself, such as
        // hexadecimal or "inf", never get to it.
        v->number = std::strtod(t_.substr(start, at_ - start).c_str(), nullptr);
        return true;
    }
    // Encodes an escaped code point; String has already paired or refused surrogates. For example
    // 0xE9 becomes 0xC3 0xA9.
    static void Utf8(unsigned long c, std::string *out) {
        if (c < 0x80) {
            *out += (char)c;
        } else if (c < 0x800) {
            *out += (char)(0xC0 | (c >> 6)), *out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out += (char)(0xE0 | (c >> 12)), *out += (char)(0x80 | ((c >> 6) & 0x3F)), *out += (char)(0x80 | (c & 0x3F));
        } else {
            *out += (char)(0xF0 | (c >> 18)), *out += (char)(0x80 | ((c >> 12) & 0x3F));
            *out += (char)(0x80 | ((c >> 6) & 0x3F)), *out += (char)(0x80 | (c & 0x3F));
        }
    }
    bool Hex4(unsigned long *c) {
        if (at_ + 4 > t_.size()) return Fail("a short \\u escape");
        *c = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = t_[at_++];
            *c <<= 4;
            if (h >= '0' && h <= '9') *c |= h - '0';
            else if (h >= 'a' && h <= 'f') *c |= h - 'a' + 10;
            else if (h >= 'A' && h <= 'F') *c |= h - 'A' + 10;
            else return Fail("a bad \\u escape");
        }
        return true;
    }
    // The raw bytes must be valid UTF-8 themselves.
    bool RawUtf8(std::string *out) {
        const unsigned char c = (unsigned char)t_[at_];
        // The lead byte gives the length of the sequence; 0 marks a continuation byte or a lead
        // byte that UTF-8 does not have.
        std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || at_ + n > t_.size()) return Fail("a byte that is not UTF-8");
        // Keeps the payload bits of the lead byte: for n = 2 the mask is 0x1F, so 0xC3 0xA9 gives
        // 3, then (3 << 6) | 0x29 = 0xE9.
        unsigned long code = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char d = (unsigned char)t_[at_ + k];
            if ((d & 0xC0) != 0x80) return Fail("a byte that is not UTF-8");
            code = (code << 6) | (d & 0x3F);
        }
        // The smallest code point that needs n bytes, indexed by n. It refuses overlong forms:
        // 0xC0 0x80 decodes to 0, below 0x80.
        static const unsigned long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kMin[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return Fail("a byte that is not UTF-8");
        out->append(t_, at_, n);
        at_ += n;
        return true;
    }
    bool String(std::string *out) {
        ++at_;
        out->clear();
        while (true) {
            if (at_ >= t_.size()) return Fail("an unended string");
            const unsigned char c = (unsigned char)t_[at_];
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return Fail("a raw control character in a string");
            if (c != '\\') {
                if (!RawUtf8(out)) return false;
                continue;
            }
            if (++at_ >= t_.size()) return Fail("an unended escape");
            const char e = t_[at_++];
            switch (e) {
            case '"': *out += '"'; break;
            case '\\': *out += '\\'; break;
            case '/': *out += '/'; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                unsigned long c1 = 0;
                if (!Hex4(&c1)) return false;
                if (c1 >= 0xD800 && c1 <= 0xDBFF) {
                    unsigned long c2 = 0;
                    if (t_.compare(at_, 2, "\\u") != 0) return Fail("a lone surrogate");
                    at_ += 2;
                    if (!Hex4(&c2) || c2 < 0xDC00 || c2 > 0xDFFF) return Fail("a lone surrogate");
                    c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                } else if (c1 >= 0xDC00 && c1 <= 0xDFFF) {
                    return Fail("a lone surrogate");
                }
                Utf8(c1, out);
                break;
            }
            default: return Fail("a bad escape");
            }
        }
    }
    bool Array(JsonValue *v, int depth) {
        v->kind = JsonValue::Kind::Array;
        ++at_;
        Space();
        // An empty array is accepted only here. After a comma the loop demands a value, so "[1,]"
        // fails at offset 3.
        if (at_ < t_.size() && t_[at_] == ']') return ++at_, true;
        while (true) {
            JsonValue item;
            Space();
            if (!Value(&item, depth + 1)) return false;
            v->array.push_back(std::move(item));
            Space();
            if (at_ >= t_.size()) return Fail("an unended array");
            if (t_[at_] == ']') return ++at_, true;
            if (t_[at_++] != ',') return Fail("no comma in an array");
        }
    }
    bool Object(JsonValue *v, int depth) {
        v->kind = JsonValue::Kind::Object;
        ++at_;
        Space();
        if (at_ < t_.size() && t_[at_] == '}') return ++at_, true;
        while (true) {
            Space();
            std::string key;
            if (at_ >= t_.size() || t_[at_] != '"' || !String(&key)) return Fail("no key in an object");
            // Checked before the value is parsed, since the map could hold only one of the two.
            if (v->object.count(key)) return Fail("a key given twice");
            Space();
            if (at_ >= t_.size() || t_[at_++] != ':') return Fail("no colon in an object");
            Space();
            JsonValue item;
            if (!Value(&item, depth + 1)) return false;
            v->keys.push_back(key);
            v->object[key] = std::move(item);
            Space();
            if (at_ >= t_.size()) return Fail("an unended object");
            if (t_[at_] == '}') return ++at_, true;
            if (t_[at_++] != ',') return Fail("no comma in an object");
        }
    }

    const std::string &t_;
    std::size_t at_ = 0;
};

}  // namespace

// A missing key gives a Null value whose own lookups give Null again, so lookups can be chained
// without checks. A found member is a reference into this value and lives no longer than it.
const JsonValue &JsonValue::operator[](const std::string &key) const {
    auto it = object.find(key);
    return it == object.end() ? kNull : it->second;
}

const JsonValue &JsonValue::operator[](std::size_t i) const { return i < array.size() ? array[i] : kNull; }

// On failure the partly filled value is dropped. *why is written only then, but must be a valid
// pointer, as it is not checked for null.
std::optional<JsonValue> ParseJson(const std::string &text, std::string *why) {
    Parser p(text);
    JsonValue v;
    if (p.Document(&v)) return v;
    *why = p.why;
    return std::nullopt;
}

}  // namespace drivertest
