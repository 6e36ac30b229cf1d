// A small JSON writer for the tool's --json documents and the library's
// reports: one value after another, with the commas and the nesting kept
// for the caller.
#ifndef KORIN_JSON_H
#define KORIN_JSON_H

#include <cstdint>
#include <string>
#include <vector>

namespace korin {

// text as a JSON string, quotes included. Control characters (C0, DEL, C1)
// and U+2028/U+2029 are escaped; a byte that is not part of valid UTF-8
// becomes U+FFFD, since a JSON document is UTF-8 throughout.
std::string JsonString(const std::string &text);

class JsonWriter {
public:
    JsonWriter &BeginObject();
    JsonWriter &EndObject();
    JsonWriter &BeginArray();
    JsonWriter &EndArray();
    // The next value's name, inside an object.
    JsonWriter &Key(const std::string &name);
    JsonWriter &String(const std::string &text);
    JsonWriter &Number(std::int64_t n);
    JsonWriter &Bool(bool b);
    JsonWriter &Null();

    // The document so far; complete once every object and array is ended.
    const std::string &Text() const { return text_; }

private:
    void BeforeValue();
    std::string text_;
    // Per open object or array: whether it holds a value yet.
    std::vector<bool> filled_;
    bool afterKey_ = false;
};

}  // namespace korin

#endif
