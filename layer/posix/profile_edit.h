// The text of a private profile file and the edits the profile calls make
// to it, with no file access: the file layer reads the bytes, asks for the
// edit, and writes what comes back.
//
// The reading rules are the ones Windows applies. A line ends at a CR LF
// pair, a lone CR or a lone LF, so any run of CR and LF ends a line (the
// empty lines between are blank). A line is trimmed of white space before
// it is looked at. A trimmed line that starts with '[' and holds a ']' is a
// section header; its name is what lies between the '[' and the last ']',
// trimmed. Any other non-blank line is an entry: its name is the text
// before the first '=', trimmed, and its value the text after it, trimmed;
// a line without '=' is an entry without a value (such lines are where
// comments end up: there is no comment syntax as such). Lines before the
// first header form a section with the empty name. Names compare without
// regard to ASCII case, and the first of duplicate sections, or of
// duplicate entries in a section, is the one that counts. Names and values
// are C strings to the caller: a NUL byte in the file ends them.
//
// Files are read and written in their own encoding (profile_encoding.h);
// the strings given and returned here are ANSI (code page 1252).
//
// Unlike Windows, an edit changes only the bytes it must: every other line
// keeps its exact bytes, blank lines, padding, line ends, a byte order mark
// and a last line without a line end included.
//
// Nothing here keeps a copy of each line: every function walks the text
// once or twice, so the memory it needs is that of the text and the result.
#ifndef DALCREST_PROFILE_EDIT_H
#define DALCREST_PROFILE_EDIT_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace profile {

// What a WritePrivateProfileString call asks for: with no key, remove the
// whole section; with a key but no value, remove that entry; otherwise set
// the entry, creating the section and the entry as needed. Setting ignores
// blanks around the names; removing takes them exactly as given. Each
// string ends at its first NUL, as the C string it comes from does.
struct WriteRequest {
    std::string_view section;
    std::optional<std::string_view> key;
    std::optional<std::string_view> value;
};

enum class Outcome {
    Unchanged,  // the file already says what was asked: leave it alone
    Changed,    // write `text`
    Refused,    // the request cannot be written so that it reads back
};

struct EditResult {
    Outcome outcome = Outcome::Unchanged;
    std::string text;
};

// The outcome of the request on a file's bytes.
//
// A replaced value stands where the old one stood, after the entry's own
// name and '=' as the file spells them; a value whose trimmed form is the
// stored one's leaves the file unchanged. A new entry goes right after the
// last non-blank line of its section, so blank lines that separate the
// section from the next stay where they are. A new section goes at the end
// of the file. New lines end as the file's first line does, or with CR LF
// in a file that has no line end yet. Removing an entry removes every entry
// of that name from every section of that name; removing a section removes
// the first of that name.
//
// Refused: a name or value with a line break, and any set whose entry would
// not read back as written (a key holding '=', a key that would make its
// line a section header, a first line that would look like a byte order
// mark).
EditResult ApplyWrite(std::string_view file, const WriteRequest &request);

// The trimmed value of an entry, quotes and all, or nothing when the
// section or the entry is missing, or the first entry of that name has no
// '='.
std::optional<std::string> FindValue(std::string_view file, std::string_view section,
                                     std::string_view key);

// Names of the section headers, in file order, duplicates included.
std::vector<std::string> SectionNames(std::string_view file);

// Names of the entries of the first section of that name (taken as given,
// blanks and all) that have a value, in file order; names starting with
// ';' are left out.
std::vector<std::string> KeyNames(std::string_view file, std::string_view section);

// The same lists copied straight into a caller's buffer as CopyList does,
// without building them first; nothing when the list is empty.
std::optional<std::size_t> CopySectionNames(std::string_view file, char *buffer, std::size_t size);
std::optional<std::size_t> CopyKeyNames(std::string_view file, std::string_view section, char *buffer,
                                        std::size_t size);

// What GetPrivateProfileString hands back for a value or a default: one pair
// of matching quotes (' or ") around the whole string is dropped. A default
// loses its trailing white space first, as Windows does.
std::string_view UnquoteValue(std::string_view value);
std::string_view PrepareDefault(std::string_view fallback);

// Copies into a caller's buffer of `size` characters the way the profile
// functions do. A string is cut to size - 1 characters and terminated; the
// result is the number of characters copied. A list is a sequence of
// strings each ended by a NUL, plus one more NUL; when it does not fit, it
// is cut to size - 2 characters followed by two NULs, and the result is
// size - 2. Nothing is written when size is 0.
std::size_t CopyString(std::string_view s, char *buffer, std::size_t size);
std::size_t CopyList(const std::vector<std::string> &items, char *buffer, std::size_t size);

// True when a name or value could not be written as a single line.
bool BreaksLine(std::string_view s);

}  // namespace profile

#endif
