#include "driver/json.h"

#include <cstdio>

namespace korin {

namespace {

// The length of the valid UTF-8 sequence at text[i], or 0: no overlong
// forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8Length(const std::string &text, std::size_t i, uint32_t *code) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    std::size_t n;
    uint32_t min;
    if (c < 0x80) {
        *code = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2, min = 0x80, *code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, min = 0x800, *code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, *code = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        *code = (*code << 6) | (at(i + k) & 0x3F);
    }
    if (*code < min || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        const std::size_t n = Utf8Length(text, i, &code);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        switch (code) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(code));
                out += buf;
            } else {
                out.append(text, i, n);
            }
        }
        i += n;
    }
    return out + "\"";
}

void JsonWriter::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!filled_.empty()) {
        if (filled_.back()) text_ += ',';
        filled_.back() = true;
    }
}

JsonWriter &JsonWriter::BeginObject() {
    BeforeValue();
    text_ += '{';
    filled_.push_back(false);
    return *this;
}

JsonWriter &JsonWriter::EndObject() {
    text_ += '}';
    filled_.pop_back();
    return *this;
}

JsonWriter &JsonWriter::BeginArray() {
    BeforeValue();
    text_ += '[';
    filled_.push_back(false);
    return *this;
}

JsonWriter &JsonWriter::EndArray() {
    text_ += ']';
    filled_.pop_back();
    return *this;
}

JsonWriter &JsonWriter::Key(const std::string &name) {
    BeforeValue();
    text_ += JsonString(name) + ':';
    afterKey_ = true;
    return *this;
}

JsonWriter &JsonWriter::String(const std::string &s) {
    BeforeValue();
    text_ += JsonString(s);
    return *this;
}

JsonWriter &JsonWriter::Number(std::int64_t n) {
    BeforeValue();
    text_ += std::to_string(n);
    return *this;
}

JsonWriter &JsonWriter::Bool(bool b) {
    BeforeValue();
    text_ += b ? "true" : "false";
    return *this;
}

JsonWriter &JsonWriter::Null() {
    BeforeValue();
    text_ += "null";
    return *this;
}

}  // namespace korin
