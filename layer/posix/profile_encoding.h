// The encodings a private profile file can be in, as the Win32 profile
// service tells them apart: a file that starts with a byte order mark is in
// that mark's encoding (UTF-8, UTF-16LE, UTF-16BE), any other file is in
// the ANSI code page. The A functions take and give ANSI strings, which on
// these builds are code page 1252.
#ifndef DALCREST_PROFILE_ENCODING_H
#define DALCREST_PROFILE_ENCODING_H

#include <string>
#include <string_view>

namespace profile {

enum class Encoding { Ansi, Utf8, Utf16Le, Utf16Be };

Encoding DetectEncoding(std::string_view file);

// The mark a file in that encoding starts with; empty for ANSI.
std::string_view ByteOrderMark(Encoding encoding);

// UTF-16 code units (without the mark) to UTF-8. An unpaired surrogate
// becomes the three bytes UTF-8 would give its code point, so that
// Utf8ToUtf16 gives back the very same units: lines a call does not touch
// keep their bytes even when they are not valid UTF-16. An odd last byte
// is not a code unit and is ignored; the caller keeps it.
std::string Utf16ToUtf8(std::string_view units, bool bigEndian);
std::string Utf8ToUtf16(std::string_view text, bool bigEndian);

// Code page 1252 to UTF-8 and back. The five bytes 1252 leaves undefined
// stand for the C1 control characters of the same number, as Windows maps
// them, so every byte survives the round trip. A character 1252 has no
// byte for, and a byte that is not valid UTF-8, becomes '?'.
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

}  // namespace profile

#endif
