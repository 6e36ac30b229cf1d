// A strict JSON parser for checking the tool's --json documents: anything
// that is not exactly one valid document (RFC 8259) fails to parse.
#ifndef DALCREST_TESTS_JSON_VALUE_H
#define DALCREST_TESTS_JSON_VALUE_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace drivertest {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string string;  // UTF-8
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object;
    std::vector<std::string> keys;  // in document order

    // The member, or a Null value when there is none (and *this is not an
    // object); tests compare kinds and values from there.
    const JsonValue &operator[](const std::string &key) const;
    const JsonValue &operator[](std::size_t i) const;
    bool Is(Kind k) const { return kind == k; }
};

// One document, with nothing but white space around it; nullopt and *why
// when the text is not one.
std::optional<JsonValue> ParseJson(const std::string &text, std::string *why);

}  // namespace drivertest

#endif
