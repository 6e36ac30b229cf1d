// What WritePrivateProfileStringA and GetPrivateProfileStringA do, through
// the Win32 names only: the Windows build runs this same file against the
// system's implementation, which is the reference for ours.
//
// Files in the form Windows writes them (CR LF, no blank lines, no padding)
// are compared byte for byte, since both implementations must produce the
// same bytes. Files with comments, blank lines or padding are checked by
// reading the values back: Windows rewrites such a file in its own form,
// while ours keeps every line it does not change (checked byte for byte in
// the Linux-only tests).
#include "layer/portable/winapi.h"
#include "tests/profile/profile_bytes.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include "layer/posix/profile_file.h"

#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using profile_testing::Utf16;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

struct Call {
    const char *section;
    const char *key;
    const char *value;
};

std::optional<std::string> Contents(const std::string &path) {
    if (!testing_support::FileExists(path)) return std::nullopt;
    return ReadFile(path);
}

// A readable form of bytes for failure messages.
std::string Show(const std::optional<std::string> &bytes) {
    return bytes ? profile_testing::Visible(*bytes) : "<no file>";
}

std::string Get(const char *section, const char *key, const char *fallback, const std::string &file,
                DWORD size = 256) {
    std::vector<char> buf(size + 1, '#');
    DWORD n = GetPrivateProfileStringA(section, key, fallback, buf.data(), size, file.c_str());
    return std::string(buf.data(), n);
}

// ---------------------------------------------------------------------------
// Writes on files in Windows' own form: exact bytes.

// Every byte code page 1252 gives its own meaning to between 0x80 and 0x9F,
// and what each stands for: a wrong table shows in the bytes written or
// read. The five bytes the code page leaves undefined stand for the C1
// controls of their value, as Windows converts them.
constexpr char k1252High[] =
    "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F"
    "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F";
constexpr char16_t k1252HighUtf16[] =
    u"\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D\u017D\u008F"
    u"\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\u009D\u017E\u0178";
constexpr char8_t k1252HighUtf8[] =
    u8"\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D\u017D\u008F"
    u8"\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\u009D\u017E\u0178";

// A file: its head, the text, its tail.
std::string Utf16Around(std::u16string_view head, std::u16string_view text, std::u16string_view tail) {
    return Utf16(std::u16string(head) + std::u16string(text) + std::u16string(tail));
}
std::string Utf8Around(std::string_view head, std::u8string_view text, std::string_view tail) {
    return std::string(head) + std::string(text.begin(), text.end()) + std::string(tail);
}

struct WriteCase {
    const char *name;
    std::optional<std::string> before;  // nothing: no file yet
    Call call;
    std::optional<std::string> after;
};

const WriteCase kWriteCases[] = {
    {"NewFileIsWrittenWithCrLf", std::nullopt, {"App", "key", "val"}, "[App]\r\nkey=val\r\n"},
    {"NewSectionGoesAtTheEnd", "[A]\r\nk1=v1\r\n", {"B", "k2", "v2"}, "[A]\r\nk1=v1\r\n[B]\r\nk2=v2\r\n"},
    {"NewKeyGoesAtTheEndOfItsSection", "[A]\r\nk1=v1\r\n[B]\r\nk2=v2\r\n", {"A", "k3", "v3"},
     "[A]\r\nk1=v1\r\nk3=v3\r\n[B]\r\nk2=v2\r\n"},
    {"NewKeyInTheLastSection", "[A]\r\nk=v\r\n[B]\r\n", {"B", "x", "1"}, "[A]\r\nk=v\r\n[B]\r\nx=1\r\n"},
    {"NewKeyInAnEmptySection", "[A]\r\n[B]\r\nk=1\r\n", {"A", "n", "1"}, "[A]\r\nn=1\r\n[B]\r\nk=1\r\n"},
    {"NewKeyFollowsTheSectionsLastLine", "[A]\r\n;c\r\nk=v\r\n;tail\r\n[B]\r\nx=1\r\n", {"A", "n", "1"},
     "[A]\r\n;c\r\nk=v\r\n;tail\r\nn=1\r\n[B]\r\nx=1\r\n"},
    {"ValueIsReplacedWhereItStands", "[A]\r\nk=1\r\nj=2\r\nm=3\r\n", {"A", "j", "X"},
     "[A]\r\nk=1\r\nj=X\r\nm=3\r\n"},
    {"NamesMatchWithoutCase", "[App]\r\nKey=v\r\n", {"aPP", "KEY", "x"}, "[App]\r\nKey=x\r\n"},
    {"SpacesAroundNamesAreIgnored", "[App]\r\nkey=v\r\n", {"  App ", "\tkey  ", "x"}, "[App]\r\nkey=x\r\n"},
    {"BlanksBeforeAValueAreDropped", "[App]\r\nkey=v\r\n", {"App", "key", "  x  "}, "[App]\r\nkey=x  \r\n"},
    {"QuotesAreWrittenAsGiven", "[App]\r\nkey=v\r\n", {"App", "key", "\"q\""}, "[App]\r\nkey=\"q\"\r\n"},
    {"EmptyValue", "[A]\r\nk=v\r\n", {"A", "k", ""}, "[A]\r\nk=\r\n"},
    {"FirstOfDuplicateKeysIsUsed", "[A]\r\nk=1\r\nk=2\r\n", {"A", "k", "3"}, "[A]\r\nk=3\r\nk=2\r\n"},
    {"FirstOfDuplicateSectionsIsUsed", "[A]\r\nk=1\r\n[A]\r\nj=2\r\n", {"A", "j", "3"},
     "[A]\r\nk=1\r\nj=3\r\n[A]\r\nj=2\r\n"},
    {"NameWithoutValueTakesTheValue", "[A]\r\nk\r\n", {"A", "k", "v"}, "[A]\r\nk=v\r\n"},
    {"EntriesBeforeTheFirstSectionStay", "x=1\r\n[A]\r\nk=v\r\n", {"A", "k", "w"}, "x=1\r\n[A]\r\nk=w\r\n"},
    {"NullValueDeletesTheKey", "[A]\r\nk=1\r\nj=2\r\n[B]\r\nx=1\r\n", {"A", "K", nullptr},
     "[A]\r\nj=2\r\n[B]\r\nx=1\r\n"},
    {"NullKeyDeletesTheSection", "[A]\r\nk=1\r\nj=2\r\n[B]\r\nx=1\r\n", {"a", nullptr, nullptr},
     "[B]\r\nx=1\r\n"},
    {"NullKeyDeletesTheSectionWhateverTheValue", "[A]\r\nk=v\r\n", {"A", nullptr, "v"}, ""},
    {"NullKeyDeletesOnlyTheFirstDuplicate", "[A]\r\nk=1\r\n[B]\r\nx=1\r\n[A]\r\nj=2\r\n", {"A", nullptr, nullptr},
     "[B]\r\nx=1\r\n[A]\r\nj=2\r\n"},
    {"DeletingAKeyCreatesNoFile", std::nullopt, {"A", "k", nullptr}, std::nullopt},
    {"DeletingASectionCreatesNoFile", std::nullopt, {"A", nullptr, nullptr}, std::nullopt},
    {"KeyIsDeletedFromALaterSectionOfTheName", "[A]\r\nk=1\r\n[B]\r\nx=1\r\n[A]\r\nj=2\r\n", {"A", "j", nullptr},
     "[A]\r\nk=1\r\n[B]\r\nx=1\r\n[A]\r\n"},
#ifndef _WIN32
    // Wine stops at the first entry it removes; we leave no entry of the
    // name behind, so that the key reads as missing whichever section of
    // the name comes to count.
    {"KeyIsDeletedFromEverySectionOfTheName", "[A]\r\nk=1\r\n[B]\r\nx=1\r\n[A]\r\nk=2\r\n", {"A", "k", nullptr},
     "[A]\r\n[B]\r\nx=1\r\n[A]\r\n"},
#endif
    // A file that starts with a byte order mark is written in its encoding,
    // the caller's strings converted from code page 1252.
    {"Utf16LeFileStaysUtf16", Utf16(u"[A]\r\nk=v\r\n"), {"A", "k", "\xE9"}, Utf16(u"[A]\r\nk=\u00E9\r\n")},
    {"Utf16LeFileGetsANewSection", Utf16(u"[A]\r\nk=v\r\n"), {"B", "n", "\x80"},
     Utf16(u"[A]\r\nk=v\r\n[B]\r\nn=\u20AC\r\n")},
    {"Utf16BeFileStaysUtf16Be", Utf16(u"[A]\r\nk=v\r\n", true), {"A", "k", "\xE9"},
     Utf16(u"[A]\r\nk=\u00E9\r\n", true)},
    {"Utf16FileOfJustTheMark", Utf16(u""), {"A", "j", "1"}, Utf16(u"[A]\r\nj=1\r\n")},
    {"Utf8MarkedFileGetsUtf8", "\xEF\xBB\xBF[A]\r\nk=v\r\n", {"A", "k", "\xE9"}, "\xEF\xBB\xBF[A]\r\nk=\xC3\xA9\r\n"},
    {"Utf8MarkedFileGetsEvery1252Byte", "\xEF\xBB\xBF[A]\r\nk=1\r\n", {"A", "k", k1252High},
     Utf8Around("\xEF\xBB\xBF[A]\r\nk=", k1252HighUtf8, "\r\n")},
    {"Utf16FileGetsEvery1252Byte", Utf16(u"[A]\r\nk=1\r\n"), {"A", "k", k1252High},
     Utf16Around(u"[A]\r\nk=", k1252HighUtf16, u"\r\n")},
    {"UnmarkedFileTakesTheBytes", "[A]\r\nk=1\r\n", {"A", "k", "\x80\x81\x9D"}, "[A]\r\nk=\x80\x81\x9D\r\n"},
    // The value is the C string it is.
    {"ValueEndsAtItsNul", "[A]\r\nk=1\r\n", {"A", "k", "x\0y"}, "[A]\r\nk=x\r\n"},
};

void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

class ProfileWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, GivesTheBytesWindowsWrites) {
    const WriteCase &c = GetParam();
    TempDir dir;
    std::string file = dir.file("test.ini");
    if (c.before) WriteFile(file, *c.before);
    ASSERT_TRUE(WritePrivateProfileStringA(c.call.section, c.call.key, c.call.value, file.c_str()));
    std::optional<std::string> after = Contents(file);
    EXPECT_EQ(after, c.after) << "got      " << Show(after) << "\nexpected " << Show(c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileWrite, testing::ValuesIn(kWriteCases),
                         [](const testing::TestParamInfo<WriteCase> &i) { return std::string(i.param.name); });

TEST(ProfileWrite, SuccessiveWritesKeepTheOrderOfTheCalls) {
    TempDir dir;
    std::string file = dir.file("seq.ini");
    const Call calls[] = {{"S", "a", "1"}, {"S", "b", "2"}, {"T", "c", "3"}, {"S", "d", "4"}};
    for (const Call &c : calls) ASSERT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, file.c_str()));
    EXPECT_EQ(ReadFile(file), "[S]\r\na=1\r\nb=2\r\nd=4\r\n[T]\r\nc=3\r\n");
}

// ---------------------------------------------------------------------------
// A call that changes nothing does not touch the file. The files here are
// not in Windows' form on purpose: had it been rewritten, Windows would have
// put it into that form.

struct UnchangedCase {
    const char *name;
    std::string before;
    Call call;
};

const UnchangedCase kUnchangedCases[] = {
    {"SameValue", "[A]\nk=v\n\n", {"A", "k", "v"}},
    {"SameValueWithPaddingInTheFile", "[A]\n  k =  v  \n\n", {"A", "k", "v"}},
    {"SameValueOtherCaseOfNames", "[A]\nk=v\n\n", {"a", " K ", "v"}},
    {"SameValueAfterDroppedBlanks", "[A]\nk= v\n\n", {"A", "k", "   v"}},
    {"SameQuotedValue", "[A]\nk=\"v\"\n\n", {"A", "k", "\"v\""}},
    {"DeleteMissingKey", "[A]\nk=v\n\n", {"A", "z", nullptr}},
    {"DeleteKeyOfMissingSection", "[A]\nk=v\n\n", {"B", "k", nullptr}},
    {"DeleteMissingSection", "[A]\nk=v\n\n", {"B", nullptr, nullptr}},
    // Removals take names exactly as given, unlike writes.
    {"DeleteSectionNamedWithBlanks", "[A]\nk=v\n\n", {" A ", nullptr, nullptr}},
    {"DeleteKeyNamedWithBlanks", "[A]\nk=v\n\n", {"A", " k", nullptr}},
    {"DeleteKeyOfASectionNamedWithBlanks", "[A]\nk=v\n\n", {"A ", "k", nullptr}},
    {"SameValueInAUtf8File", "\xEF\xBB\xBF[A]\nk=\xC3\xA9\n\n", {"A", "k", "\xE9"}},
    {"SameValueInAUtf16File", Utf16(u"[A]\nk=\u00E9\n\n"), {"A", "k", "\xE9"}},
    {"SameValueInACrOnlyFile", "[A]\rk=v\r\r", {"A", "k", "v"}},
#ifndef _WIN32
    // A reader sees a value trimmed, so blanks after it make no new value.
    // Wine compares the stored value trimmed with the new one as given and
    // rewrites the file.
    {"SameValueWithTrailingBlanks", "[A]\nk=v  \n\n", {"A", "k", "v  "}},
    {"SameValueBarTrailingBlanks", "[A]\nk=v\n\n", {"A", "k", "v \t"}},
#endif
};

void PrintTo(const UnchangedCase &c, std::ostream *os) { *os << c.name; }

class ProfileUnchanged : public testing::TestWithParam<UnchangedCase> {};

TEST_P(ProfileUnchanged, LeavesTheFileUntouched) {
    const UnchangedCase &c = GetParam();
    TempDir dir;
    std::string file = dir.file("same.ini");
    WriteFile(file, c.before);
    // Whole seconds, which every file system and Windows keep exactly.
    const auto old = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                              std::chrono::hours(24 * 365));
    fs::last_write_time(file, old);
#ifndef _WIN32
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
#endif

    ASSERT_TRUE(WritePrivateProfileStringA(c.call.section, c.call.key, c.call.value, file.c_str()));

    EXPECT_EQ(Show(ReadFile(file)), Show(c.before));
    EXPECT_EQ(fs::last_write_time(file), old);
#ifndef _WIN32
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_dev, before.st_dev);
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileUnchanged, testing::ValuesIn(kUnchangedCases),
                         [](const testing::TestParamInfo<UnchangedCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Files as people leave them: comments, blank lines, padding, LF line ends,
// no final line end. Every value reads back as expected after the writes.

TEST(ProfileWrite, EditsOfAHandWrittenFileReadBack) {
    TempDir dir;
    std::string file = dir.file("KorinData.ini");
    WriteFile(file,
              "; settings of the card\n"
              "\n"
              "[Other]\n"
              "  name  =  kept  \n"
              "\n"
              "[PRODUCTINFO]\n"
              "; raw bytes\n"
              "0x41 = 0A\n"
              "odd line\n"
              "Remark = \"two words\"\n"
              "\n"
              "[Tail]\n"
              "x=1");
    const Call calls[] = {
        {"PRODUCTINFO", "0x41", "A"},
        {"productinfo", "Remote", "1"},
        {"New", "k", "v"},
        {"Tail", "x", nullptr},
        {"Other", "name", "kept"},
    };
    for (const Call &c : calls)
        ASSERT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, file.c_str()))
            << c.section << " " << (c.key ? c.key : "(null)");

    struct Expect {
        const char *section;
        const char *key;
        const char *value;  // the default "-" when missing
    };
    const Expect expected[] = {
        {"Other", "name", "kept"},       {"PRODUCTINFO", "0x41", "A"}, {"PRODUCTINFO", "Remote", "1"},
        {"PRODUCTINFO", "Remark", "two words"}, {"PRODUCTINFO", "odd line", "-"}, {"New", "k", "v"},
        {"Tail", "x", "-"},
    };
    for (const Expect &e : expected)
        EXPECT_EQ(Get(e.section, e.key, "-", file), e.value) << e.section << "/" << e.key;

    EXPECT_EQ(Get("PRODUCTINFO", nullptr, "", file), std::string("0x41\0Remark\0Remote\0", 19));
    EXPECT_EQ(Get(nullptr, nullptr, "", file), std::string("Other\0PRODUCTINFO\0Tail\0New\0", 27));
}

// ---------------------------------------------------------------------------
// Reading values back.

struct GetCase {
    const char *name;
    std::string file;
    const char *section;
    const char *key;
    const char *fallback;
    DWORD size;
    std::string expected;  // also gives the count returned
};

const GetCase kGetCases[] = {
    {"PaddingIsStripped", "[A]\r\nk =  v w \t\r\n", "A", "k", "d", 64, "v w"},
    {"DoubleQuotesAreStripped", "[A]\r\nk=\"v\"\r\n", "A", "k", "d", 64, "v"},
    {"SingleQuotesAreStripped", "[A]\r\nk='v'\r\n", "A", "k", "d", 64, "v"},
    {"QuotesKeepInnerSpaces", "[A]\r\nk=\" v \"\r\n", "A", "k", "d", 64, " v "},
    {"OnlyOnePairOfQuotesGoes", "[A]\r\nk=\"\"v\"\"\r\n", "A", "k", "d", 64, "\"v\""},
    {"UnbalancedQuoteStays", "[A]\r\nk=\"v\r\n", "A", "k", "d", 64, "\"v"},
    {"MixedQuotesStay", "[A]\r\nk=\"v'\r\n", "A", "k", "d", 64, "\"v'"},
    {"LoneQuoteStays", "[A]\r\nk=\"\r\n", "A", "k", "d", 64, "\""},
    {"QuotesNotAroundTheWholeValueStay", "[A]\r\nk=\"v\" x\r\n", "A", "k", "d", 64, "\"v\" x"},
    {"EmptyQuotes", "[A]\r\nk=\"\"\r\n", "A", "k", "d", 64, ""},
    {"EmptyValueIsNotTheDefault", "[A]\r\nk=\r\n", "A", "k", "d", 64, ""},
    {"SemicolonIsPartOfTheValue", "[A]\r\nk=v ;c\r\n", "A", "k", "d", 64, "v ;c"},
    {"CutToTheBuffer", "[A]\r\nk=abcdef\r\n", "A", "k", "d", 4, "abc"},
    {"CutAfterQuotesGo", "[A]\r\nk=\"abcdef\"\r\n", "A", "k", "d", 4, "abc"},
    {"BufferOfOne", "[A]\r\nk=abcdef\r\n", "A", "k", "d", 1, ""},
    {"NamesMatchWithoutCaseOrSpaces", "[A]\r\n k =1\r\n", " a ", "K\t", "d", 64, "1"},
    {"FirstDuplicateKey", "[A]\r\nk=1\r\nk=2\r\n", "A", "k", "d", 64, "1"},
    {"OnlyTheFirstDuplicateSection", "[A]\r\nk=1\r\n[a]\r\nj=2\r\n", "A", "j", "d", 64, "d"},
    {"NameWithoutValueIsMissing", "[A]\r\nk\r\n", "A", "k", "d", 64, "d"},
    {"CommentLikeNamesAreNames", "[A]\r\n;c=1\r\n", "A", ";c", "d", 64, "1"},
    {"EntriesBeforeAnySection", "x=1\r\n[A]\r\n", "", "x", "d", 64, "1"},
    {"ByteOrderMarkIsSkipped", "\xEF\xBB\xBF[A]\r\nk=1\r\n", "A", "k", "d", 64, "1"},
    {"MissingKeyGivesTheDefault", "[A]\r\nk=v\r\n", "A", "z", "dflt", 64, "dflt"},
    {"MissingSectionGivesTheDefault", "[A]\r\nk=v\r\n", "B", "k", "dflt", 64, "dflt"},
    {"DefaultLosesTrailingBlanks", "[A]\r\n", "A", "z", "  dflt  ", 64, "  dflt"},
    {"DefaultLosesItsQuotes", "[A]\r\n", "A", "z", "'dflt'  ", 64, "dflt"},
    {"DefaultIsCut", "[A]\r\n", "A", "z", "abcdef", 3, "ab"},
    {"NullDefaultIsEmpty", "[A]\r\n", "A", "z", nullptr, 64, ""},
    {"FoundValueIgnoresTheDefault", "[A]\r\nk=v\r\n", "A", "k", "  d  ", 64, "v"},
    {"KeysOfASection", "[A]\r\nk=1\r\n;c=2\r\nodd\r\nx=\r\nk=3\r\n[B]\r\ny=1\r\n", "A", nullptr, "d", 64,
     std::string("k\0x\0k\0", 6)},
    {"KeysOfASectionNamedExactly", "[A]\r\nk=1\r\n", " A ", nullptr, "d", 64, "d"},
    {"SectionNames", "[A]\r\nk=1\r\n[a]\r\nj=2\r\n[B]\r\n", nullptr, nullptr, "d", 64,
     std::string("A\0a\0B\0", 6)},
    {"SectionNamesWhateverTheKey", "[A]\r\n[B]\r\n", nullptr, "k", "d", 64, std::string("A\0B\0", 4)},
    // Any run of CR and LF ends a line; the first file is one of those
    // Windows' own tests read.
    {"CrOnlyFile", "[section1]\rname1=val1\rname2=\"val2\"\rname3\rname4=a\r[section2]\r", "section1", "name2", "d",
     64, "val2"},
    {"CrOnlyFileLaterSection", "[A]\rk=1\r[B]\rx=2\r", "B", "x", "d", 64, "2"},
    {"CrOnlyFileSectionNames", "[A]\rk=1\r[B]\rx=2\r", nullptr, nullptr, "d", 64, std::string("A\0B\0", 4)},
    {"MixedLineEnds", "[PRODUCTINFO]\r0x41=Z\n", "PRODUCTINFO", "0x41", "d", 64, "Z"},
    {"RunsOfLineBreaks", "[A]\n\n\r\n\rk=1\n\r\n", "A", "k", "d", 64, "1"},
    // Files with a byte order mark are read in its encoding and the values
    // handed over in code page 1252.
    {"Utf16LeFile", Utf16(u"[A]\r\nk=\u00E9\u20AC\r\n"), "A", "k", "d", 64, "\xE9\x80"},
    {"Utf16BeFile", Utf16(u"[A]\r\nk=\u00E9\r\n", true), "a", "K", "d", 64, "\xE9"},
    {"Utf16KeyNames", Utf16(u"[A]\r\nk\u00E9=1\r\nj=2\r\n"), "A", nullptr, "d", 64, std::string("k\xE9\0j\0", 5)},
    {"Utf8MarkedFile", "\xEF\xBB\xBF[A]\r\nk=\xC3\xA9\xE2\x82\xAC\r\n", "A", "k", "d", 64, "\xE9\x80"},
    {"Utf8MarkedFileNamesConverted", "\xEF\xBB\xBF[Caf\xC3\xA9]\r\nk=1\r\n", "Caf\xE9", "k", "d", 64, "1"},
    {"Utf16FileGivesEvery1252Byte", Utf16Around(u"[A]\r\nk=", k1252HighUtf16, u"\r\n"), "A", "k", "d", 64,
     k1252High},
    {"Utf8MarkedFileGivesEvery1252Byte", Utf8Around("\xEF\xBB\xBF[A]\r\nk=", k1252HighUtf8, "\r\n"), "A", "k",
     "d", 64, k1252High},
    {"Utf8MarkedFileInvalidBytes", "\xEF\xBB\xBF[A]\r\nk=\xFF\xFE\r\n", "A", "k", "d", 64, "??"},
    {"NulInTheFileEndsTheValue", std::string("[A]\r\nk=\0v\0\r\n", 11), "A", "k", "d", 64, ""},
};

void PrintTo(const GetCase &c, std::ostream *os) { *os << c.name; }

class ProfileGet : public testing::TestWithParam<GetCase> {};

TEST_P(ProfileGet, ReadsLikeWindows) {
    const GetCase &c = GetParam();
    TempDir dir;
    std::string file = dir.file("get.ini");
    WriteFile(file, c.file);
    std::vector<char> buf(256, '#');
    DWORD n = GetPrivateProfileStringA(c.section, c.key, c.fallback, buf.data(), c.size, file.c_str());
    ASSERT_EQ(n, c.expected.size());
    EXPECT_EQ(std::string(buf.data(), n), c.expected);
    EXPECT_EQ(buf[n], '\0') << "a string ends with a NUL, a list with one more";
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileGet, testing::ValuesIn(kGetCases),
                         [](const testing::TestParamInfo<GetCase> &i) { return std::string(i.param.name); });

TEST(ProfileGet, MissingFileGivesTheDefault) {
    TempDir dir;
    EXPECT_EQ(Get("A", "k", "dflt", dir.file("none.ini")), "dflt");
    EXPECT_FALSE(testing_support::FileExists(dir.file("none.ini")));
}

TEST(ProfileGet, ZeroSizedBufferIsLeftAlone) {
    TempDir dir;
    std::string file = dir.file("get.ini");
    WriteFile(file, "[A]\r\nk=v\r\n");
    char buf[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(GetPrivateProfileStringA("A", "k", "d", buf, 0, file.c_str()), 0u);
    EXPECT_EQ(buf[0], '#');
}

// A CR-only file, and one that mixes line ends, are edited as the lines
// they are: the section is found, not added a second time.
TEST(ProfileWrite, CrLineEndsFindTheirSection) {
    const std::string files[] = {"[PRODUCTINFO]\r0x41=Z\r[Other]\rx=1\r", "[PRODUCTINFO]\r0x41=Z\n[Other]\nx=1"};
    for (const std::string &before : files) {
        TempDir dir;
        std::string file = dir.file("cr.ini");
        WriteFile(file, before);
        ASSERT_TRUE(WritePrivateProfileStringA("PRODUCTINFO", "0x41", "A", file.c_str())) << Show(before);
        ASSERT_TRUE(WritePrivateProfileStringA("PRODUCTINFO", "Remote", "1", file.c_str())) << Show(before);
        EXPECT_EQ(Get("PRODUCTINFO", "0x41", "-", file), "A") << Show(before);
        EXPECT_EQ(Get("PRODUCTINFO", "Remote", "-", file), "1") << Show(before);
        EXPECT_EQ(Get("Other", "x", "-", file), "1") << Show(before);
        EXPECT_EQ(Get(nullptr, nullptr, "", file), std::string("PRODUCTINFO\0Other\0", 18)) << Show(before);
    }
}

// ---------------------------------------------------------------------------
// Error codes, each from what Windows documents or what Windows' own
// conformance tests for the profile functions assert.

TEST(ProfileWrite, NullSectionIsFileNotFound) {
    // Conformance tests, WritePrivateProfileString: "NULL lpAppName", with
    // and without the file.
    TempDir dir;
    std::string file = dir.file("none.ini");
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "key", "string", file.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(testing_support::FileExists(file));

    WriteFile(file, "[A]\r\nk=v\r\n");
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "key", "string", file.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ReadFile(file), "[A]\r\nk=v\r\n");
}

TEST(ProfileWrite, AllNullFlushesAndReturnsFalse) {
    // Documented: the return value is zero when the call flushes the cache.
    TempDir dir;
    std::string file = dir.file("flush.ini");
    WriteFile(file, "[A]\r\nk=v\r\n");
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str()));
    EXPECT_EQ(ReadFile(file), "[A]\r\nk=v\r\n");
}

TEST(ProfileWrite, EmptyFileNameIsAccessDenied) {
    // Conformance tests, WritePrivateProfileString: "empty lpFileName".
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WritePrivateProfileStringA("App", "key", "string", ""));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

TEST(ProfileGet, MissingFileIsFileNotFound) {
    // Documented: when the file is not found, GetLastError returns 2.
    TempDir dir;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(Get("A", "k", "dflt", dir.file("none.ini")), "dflt");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

// ---------------------------------------------------------------------------
// Failures.

TEST(ProfileWrite, MissingDirectoryFails) {
    TempDir dir;
    std::string file = testing_support::Join(dir.file("absent"), "x.ini");
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "v", file.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(testing_support::FileExists(dir.file("absent")));
}

TEST(ProfileWrite, DirectoryInPlaceOfTheFileFails) {
    TempDir dir;
    std::string file = dir.file("sub.ini");
    fs::create_directory(file);
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "v", file.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(fs::is_directory(file));
}

// ---------------------------------------------------------------------------
// A bare name goes to the platform's place for profiles, and reads back from
// there: the Windows directory on Windows, the user's configuration
// directory here.

TEST(ProfileWrite, BareNameReadsBackFromItsPlace) {
    const char *name = "dalcrest-profile-test.ini";
#ifdef _WIN32
    char windir[MAX_PATH];
    UINT n = GetWindowsDirectoryA(windir, MAX_PATH);
    ASSERT_GT(n, 0u);
    std::string expectedPath = testing_support::Join(std::string(windir, n), name);
#else
    TempDir config;
    testing_support::EnvGuard guard({"XDG_CONFIG_HOME"});
    testing_support::SetEnv("XDG_CONFIG_HOME", config.path());
    std::string expectedPath = ProfilePathFor(name);
#endif
    testing_support::RemoveFile(expectedPath);

    EXPECT_TRUE(WritePrivateProfileStringA("PRODUCTINFO", "0x41", "A", name));
    EXPECT_EQ(Get("PRODUCTINFO", "0x41", "-", name), "A");
    EXPECT_EQ(ReadFile(expectedPath), "[PRODUCTINFO]\r\n0x41=A\r\n");

    testing_support::RemoveFile(expectedPath);
}

}  // namespace
