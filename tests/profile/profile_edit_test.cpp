// The edit of a profile's text: every line a call does not change keeps its
// exact bytes, which Windows does not promise and its own tests cannot see.
#include "layer/posix/profile_edit.h"
#include "tests/profile/profile_bytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using profile::ApplyWrite;
using profile::Outcome;
using profile::WriteRequest;
using profile_testing::Utf16;

// Bytes that are not line breaks or NULs come through raw, so a UTF-16 text shows as its letters
// with \0 between them. The word for a missing text keeps "no change" apart from an edit that
// leaves an empty text, which would print as nothing at all.
std::string Show(const std::optional<std::string> &bytes) {
    return bytes ? profile_testing::Visible(*bytes) : "<unchanged>";
}

// The text after an edit, nothing when the edit leaves it as it is; a
// refusal fails the test.
std::optional<std::string> Edited(std::string_view before, const WriteRequest &request) {
    // The bytes go in as they would come from a file, byte order mark included, so the encoding is
    // worked out inside ApplyWrite and the rows can state whole files.
    profile::EditResult result = ApplyWrite(before, request);
    // EXPECT does not stop the function: a refusal is recorded here and then takes the same return
    // as an unchanged text. Without this check a row that expects no change would pass on a
    // refusal.
    EXPECT_NE(result.outcome, Outcome::Refused);
    if (result.outcome != Outcome::Changed) return std::nullopt;
    return result.text;
}

// The tables write a removal as nullptr: a null key removes the section, a null value removes the
// key. An empty string is something else: {"A", "k", ""} stores an empty value. Being C strings,
// these fields cannot carry a NUL inside, so the test for embedded NULs builds its WriteRequest
// itself.
struct Request {
    const char *section;
    const char *key;
    const char *value;

    WriteRequest Get() const {
        // Both optionals start out empty and are filled only from non-null pointers, because
        // making a string or a view from a null pointer is undefined behaviour.
        WriteRequest r{section, std::nullopt, std::nullopt};
        if (key) r.key = key;
        if (value) r.value = value;
        return r;
    }
};

// The texts are std::string and not C strings because UTF-16 rows hold a NUL in nearly every unit.
// A row whose text should stay the same must say std::nullopt and not repeat the text, since
// Edited gives back a text only for Outcome::Changed.
struct EditCase {
    const char *name;
    std::string before;
    Request request;
    std::optional<std::string> after;  // nothing: unchanged
};

// An added line takes the line end of the file's first line, or CR LF when there is none; a
// changed line keeps its own. One row needs more: in "[A]\rk=1\n\n[B]\r" the second \n is a blank
// line. Putting "j=1\r" before it would make \r\n, a single line end, and the blank line would be
// gone. The expected text therefore has "j=1\r\n" and then the \n. The two RemovedLineDoesNotJoin
// rows guard the same joint when a line is taken out.
const EditCase kEditCases[] = {
    {"CommentsBlankLinesAndPaddingStay", "; top\r\n\r\n[A]\r\n  k = v  \r\n; c\r\n\r\n[B]\r\n", {"A", "k", "w"},
     "; top\r\n\r\n[A]\r\n  k = w\r\n; c\r\n\r\n[B]\r\n"},
    {"TabsAroundTheValueStay", "[A]\r\n\tk\t=\tv\t\r\n", {"A", "k", "w"}, "[A]\r\n\tk\t=\tw\r\n"},
    {"OddLinesStay", "[A]\r\nodd line\r\n[not a header\r\nk=v\r\n", {"A", "k", "w"},
     "[A]\r\nodd line\r\n[not a header\r\nk=w\r\n"},
    {"PaddedHeaderMatchesAndStays", "  [ A ] junk\r\nk=v\r\n", {"a", "k", "w"}, "  [ A ] junk\r\nk=w\r\n"},
    {"NewKeyBeforeTheBlankLinesEndingTheSection", "[A]\nk=v\n\n\n[B]\nx=1\n", {"A", "n", "1"},
     "[A]\nk=v\nn=1\n\n\n[B]\nx=1\n"},
    {"NewKeyAfterTheHeaderOfASectionOfBlankLines", "[A]\n\n[B]\n", {"A", "n", "1"}, "[A]\nn=1\n\n[B]\n"},
    {"LfFileStaysLfForANewSection", "[A]\nk=v\n", {"B", "x", "1"}, "[A]\nk=v\n[B]\nx=1\n"},
    {"LfFileStaysLfForAChange", "[A]\nk=v\n", {"A", "k", "w"}, "[A]\nk=w\n"},
    {"FirstLineEndDecides", "[A]\nk=v\r\n", {"A", "n", "1"}, "[A]\nk=v\r\nn=1\n"},
    {"EmptyTextGetsCrLf", "", {"A", "k", "v"}, "[A]\r\nk=v\r\n"},
    {"ChangeElsewhereKeepsAMissingFinalLineEnd", "[A]\r\nk=v\r\n[B]\r\nx=1", {"A", "k", "w"},
     "[A]\r\nk=w\r\n[B]\r\nx=1"},
    {"ChangeOfTheLastLineKeepsItsMissingLineEnd", "[A]\r\nk=v", {"A", "k", "w"}, "[A]\r\nk=w"},
    {"NewKeyAfterALastLineWithoutLineEnd", "[A]\r\nk=v", {"A", "j", "w"}, "[A]\r\nk=v\r\nj=w\r\n"},
    {"NewSectionAfterALastLineWithoutLineEnd", "[A]\nk=v", {"B", "x", "1"}, "[A]\nk=v\n[B]\nx=1\n"},
    {"NewKeyAfterAHeaderWithoutLineEnd", "[A]", {"A", "k", "v"}, "[A]\r\nk=v\r\n"},
    {"ByteOrderMarkStays", "\xEF\xBB\xBF[A]\r\nk=v\r\n", {"A", "k", "w"}, "\xEF\xBB\xBF[A]\r\nk=w\r\n"},
    {"ByteOrderMarkStaysWhenTheFirstSectionGoes", "\xEF\xBB\xBF[A]\r\nk=v\r\n[B]\r\n", {"A", nullptr, nullptr},
     "\xEF\xBB\xBF[B]\r\n"},
    {"LeadInEntryGoesAfterTheByteOrderMark", "\xEF\xBB\xBF[A]\r\n", {"", "k", "v"},
     "\xEF\xBB\xBFk=v\r\n[A]\r\n"},
    {"DeletedSectionTakesItsCommentsAndBlankLines", "[A]\r\nk=v\r\n; c\r\n\r\n[B]\r\nx=1\r\n", {"A", nullptr, nullptr},
     "[B]\r\nx=1\r\n"},
    {"DeletedKeyLeavesItsNeighboursAsTheyWere", "[A]\n  k = v\n; c\n j = 2 \n", {"A", "k", nullptr},
     "[A]\n; c\n j = 2 \n"},
    {"DeletedLastLineWithoutLineEnd", "[A]\r\nj=1\r\nk=v", {"A", "k", nullptr}, "[A]\r\nj=1\r\n"},
    {"NameWithoutValueKeepsItsIndent", "[A]\n  k  \n", {"A", "k", "v"}, "[A]\n  k=v\n"},
    {"EmptyValueKeepsTheSpacingAfterTheEquals", "[A]\nk = v\n", {"A", "k", ""}, "[A]\nk = \n"},
    // Nothing to do.
    {"SameValue", "[A]\nk = v  \n", {"A", "k", "v"}, std::nullopt},
    {"SameValueAfterBlanksDropped", "[A]\nk=v\n", {"A", "k", " \tv"}, std::nullopt},
    {"ValueCaseMatters", "[A]\nk=v\n", {"A", "k", "V"}, "[A]\nk=V\n"},
    {"QuotesAreComparedAsWritten", "[A]\nk=\"v\"\n", {"A", "k", "v"}, "[A]\nk=v\n"},
    {"DeleteOfAMissingKey", "[A]\nk=v\n", {"A", "j", nullptr}, std::nullopt},
    {"DeleteOfAMissingSection", "[A]\nk=v\n", {"B", nullptr, nullptr}, std::nullopt},
    {"DeleteOfAnEmptyLeadIn", "[A]\nk=v\n", {"", nullptr, nullptr}, std::nullopt},
    {"DeleteTakesTheSectionNameAsGiven", "[ A ]\nk=v\n", {" A ", nullptr, nullptr}, std::nullopt},
    {"DeleteTakesTheKeyNameAsGiven", "[A]\nk=v\n", {"A", "k ", nullptr}, std::nullopt},
    // Any run of CR and LF ends a line, a lone CR included.
    {"LoneCrEndsALine", "[A]\rk=1\r[B]\rx=1\r", {"A", "k", "2"}, "[A]\rk=2\r[B]\rx=1\r"},
    {"CrOnlyFileGetsACrForANewKey", "[A]\rk=1\r[B]\rx=1\r", {"A", "n", "2"}, "[A]\rk=1\rn=2\r[B]\rx=1\r"},
    {"CrOnlyFileKeepsItsOnlySection", "[PRODUCTINFO]\r0x41=A\r", {"productinfo", "0x41", "B"},
     "[PRODUCTINFO]\r0x41=B\r"},
    {"MixedLineEndsKeepTheHeader", "[PRODUCTINFO]\r0x41=Z\n", {"PRODUCTINFO", "0x42", "1"},
     "[PRODUCTINFO]\r0x41=Z\n0x42=1\r"},
    {"RunsOfLineBreaksAreBlankLines", "[A]\n\n\r\n\rk=1\n\r\n[B]\n", {"A", "j", "1"},
     "[A]\n\n\r\n\rk=1\nj=1\n\r\n[B]\n"},
    {"NewLineEndingInCrDoesNotSwallowABlankLine", "[A]\rk=1\n\n[B]\r", {"A", "j", "1"},
     "[A]\rk=1\nj=1\r\n\n[B]\r"},
    {"RemovedLineDoesNotJoinACrToAnLf", "[A]\rk=1\n\n[B]\r", {"A", "k", nullptr}, "[A]\r\n\n[B]\r"},
    {"RemovedLineDoesNotJoinABlankCrLineToAnLf", "[A]\r\rk=1\n\n[B]\r", {"A", "k", nullptr},
     "[A]\r\r\n\n[B]\r"},
    // Files in UTF-16 and marked UTF-8 are edited in their own encoding;
    // the caller's strings are code page 1252.
    {"Utf16LeValue", Utf16(u"[A]\r\nk=v\r\n"), {"A", "k", "\xE9\x80"}, Utf16(u"[A]\r\nk=\u00E9\u20AC\r\n")},
    {"Utf16BeValue", Utf16(u"[A]\r\nk=v\r\n", true), {"A", "k", "\xE9"}, Utf16(u"[A]\r\nk=\u00E9\r\n", true)},
    {"Utf16NewSection", Utf16(u"[A]\nk=v\n"), {"B\xC4", "x", "1"}, Utf16(u"[A]\nk=v\n[B\u00C4]\nx=1\n")},
    {"Utf16NamesMatch", Utf16(u"[Caf\u00E9]\r\nk=v\r\n"), {"caf\xE9", "K", "w"}, Utf16(u"[Caf\u00E9]\r\nk=w\r\n")},
    {"Utf16MarkAlone", Utf16(u""), {"A", "k", "v"}, Utf16(u"[A]\r\nk=v\r\n")},
    {"Utf16UnpairedSurrogatesStay", Utf16(u"[A]\r\nx=\xD800\r\ny=\xDC00z\r\n"), {"A", "k", "v"},
     Utf16(u"[A]\r\nx=\xD800\r\ny=\xDC00z\r\nk=v\r\n")},
    {"Utf16OddLastByteStaysLast", Utf16(u"[A]\r\n") + "X", {"A", "k", "v"}, Utf16(u"[A]\r\nk=v\r\n") + "X"},
    {"Utf16RemovedKey", Utf16(u"[A]\r\nk=1\r\nj=2\r\n"), {"A", "k", nullptr}, Utf16(u"[A]\r\nj=2\r\n")},
    {"Utf8MarkedValue", "\xEF\xBB\xBF[A]\r\nk=v\r\n", {"A", "k", "\xE9\x80"},
     "\xEF\xBB\xBF[A]\r\nk=\xC3\xA9\xE2\x82\xAC\r\n"},
    {"Utf8MarkedNamesMatch", "\xEF\xBB\xBF[Caf\xC3\xA9]\r\nk=v\r\n", {"CAF\xE9", "k", "w"},
     "\xEF\xBB\xBF[Caf\xC3\xA9]\r\nk=w\r\n"},
    {"Utf8MarkedSameValue", "\xEF\xBB\xBF[A]\r\nk=\xC3\xA9\r\n", {"A", "k", "\xE9"}, std::nullopt},
    {"AnsiFileTakesTheBytes", "[A]\r\nk=v\r\n", {"A", "k", "\xE9\x80"}, "[A]\r\nk=\xE9\x80\r\n"},
    {"UnmarkedUtf8IsAnsi", "[A]\r\nk=\xC3\xA9\r\n", {"A", "k", "\xC3\xA9"}, std::nullopt},
    // Removing a key removes it from every section of that name.
    {"RemovedKeyGoesFromEverySectionOfTheName", "[A]\r\nk=1\r\n[B]\r\nk=2\r\n[a]\r\nk=3\r\nj=4\r\n",
     {"A", "k", nullptr}, "[A]\r\n[B]\r\nk=2\r\n[a]\r\nj=4\r\n"},
    {"RemovedKeyOnlyInALaterSection", "[A]\r\nk=1\r\n[A]\r\nj=2\r\n", {"A", "j", nullptr},
     "[A]\r\nk=1\r\n[A]\r\n"},
    {"RemovedKeyGoesWithItsDuplicates", "[A]\r\nk=1\r\n;c\r\nK=2\r\n", {"A", "k", nullptr}, "[A]\r\n;c\r\n"},
    {"RemovedKeyOfTheLeadInAndOfAnEmptyHeader", "k=1\r\n[]\r\nk=2\r\n[B]\r\nk=3\r\n", {"", "k", nullptr},
     "[]\r\n[B]\r\nk=3\r\n"},
    // A value is compared trimmed with the stored value trimmed.
    {"TrailingBlanksMakeNoNewValue", "[A]\nk=v\n", {"A", "k", "v "}, std::nullopt},
    {"StoredTrailingBlanksMakeNoNewValue", "[A]\nk=v  \n", {"A", "k", "v  "}, std::nullopt},
    // Names that read back as themselves, odd as they look.
    {"KeyStartingWithABracket", "[A]\r\n", {"A", "[B", "1"}, "[A]\r\n[B=1\r\n"},
    {"SectionWithABracketInside", "", {"a]b", "k", "1"}, "[a]b]\r\nk=1\r\n"},
    {"KeyWithAMarkNotAtTheStart", "[A]\r\n", {"A", "\xEF\xBB\xBFk", "1"}, "[A]\r\n\xEF\xBB\xBFk=1\r\n"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EditCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const EditCase &c, std::ostream *os) { *os << c.name; }

class ProfileEdit : public testing::TestWithParam<EditCase> {};

TEST_P(ProfileEdit, ChangesOnlyWhatTheCallAsks) {
    const EditCase &c = GetParam();
    std::optional<std::string> after = Edited(c.before, c.request.Get());
    // The optionals are compared whole, so an unchanged result matches only an expected
    // std::nullopt, not a text that happens to be equal to the one before.
    EXPECT_EQ(after, c.after) << "got      " << Show(after) << "\nexpected " << Show(c.after);
}

// The row's name becomes part of the test's name. GoogleTest accepts only letters, digits and
// underscores there and stops the run on a duplicate, so a new row needs a name of its own in that
// form.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileEdit, testing::ValuesIn(kEditCases),
                         [](const testing::TestParamInfo<EditCase> &i) { return std::string(i.param.name); });

// Requests that cannot be written so that they read back: refused, so that
// the file stays as it was and the caller hears of it.
struct RefusedCase {
    // No expected text is stored, since each row must end the same way: Refused, with an empty
    // text.
    const char *name;
    std::string before;
    Request request;
};

// Refusal depends on the line that would result, not on the key alone: "[B" with "x]" would give
// "[B=x]", a header, while the edit table accepts "[B" with "1". A mark matters only at the very
// start of the file. Section "" puts its entry there, and removing "k=1" in the last row would
// move the line starting with EF BB BF up to byte 0, so that the whole file would be read as
// marked UTF-8.
const RefusedCase kRefusedCases[] = {
    {"ValueWithALineBreak", "[A]\r\n", {"A", "k", "one\r\n[B]\r\nx=1"}},
    {"KeyWithALineBreak", "[A]\r\n", {"A", "k\rj", "1"}},
    {"SectionWithALineBreak", "[A]\r\n", {"A\n", "k", "1"}},
    {"LineBreakInARemoval", "[A]\r\nk=1\r\n", {"A", "k\n", nullptr}},
    {"KeyStartingWithEquals", "", {"A", "=K", "1"}},
    {"KeyWithEqualsInside", "[A]\r\n", {"A", "a=b", "1"}},
    {"KeyLikeAHeader", "", {"A", "[B]", "1"}},
    {"KeyAndValueMakeAHeader", "[A]\r\n", {"A", "[B", "x]"}},
    {"BareNameLineWouldBecomeAHeader", "[A]\r\n[B\r\n", {"A", "[B", "x]"}},
    {"FirstLineLikeAUtf8Mark", "", {"", "\xEF\xBB\xBFk", "1"}},
    {"FirstLineLikeAUtf16Mark", "[A]\r\n", {"", "\xFF\xFEk", "1"}},
    {"FirstLineLikeAUtf16BeMark", "[A]\r\n", {"", "\xFE\xFFk", "1"}},
    {"RemovalThatWouldLeaveAMarkFirst", "k=1\r\n\xEF\xBB\xBFx=2\r\n", {"", "k", nullptr}},
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class ProfileRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(ProfileRefused, WritesNothing) {
    const RefusedCase &c = GetParam();
    // ApplyWrite is called directly because Edited counts a refusal as a failure.
    profile::EditResult result = ApplyWrite(c.before, c.request.Get());
    EXPECT_EQ(result.outcome, Outcome::Refused) << Show(result.text);
    // An empty text shows that neither the old text nor a half-made edit comes back with the
    // refusal.
    EXPECT_TRUE(result.text.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileRefused, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCase> &i) { return std::string(i.param.name); });

// The sv literals keep their length, so "x\0y"sv reaches ApplyWrite as three characters and the
// cut has to happen there. A plain literal would already be cut on its way into a view.
TEST(ProfileEdit, StringsEndAtTheirFirstNul) {
    using namespace std::string_view_literals;
    EXPECT_EQ(Edited("[A]\r\nk=v\r\n", {"A"sv, "k"sv, "x\0y"sv}), "[A]\r\nk=x\r\n");
    EXPECT_EQ(Edited("[A]\r\nk=v\r\n", {"A\0B"sv, "k\0j"sv, "w"sv}), "[A]\r\nk=w\r\n");
    // The cut applies to a removal too: "k\0j" removes k.
    EXPECT_EQ(Edited("[A]\r\nk=v\r\n", {"A"sv, "k\0j"sv, std::nullopt}), "[A]\r\n");
}

// Six keys over three rounds make 18 writes, each working on the result of the one before. Round 0
// adds the keys and the later rounds change them in place, so both kinds of edit run next to the
// same neighbours. The tail differs on purpose in its line ends and has none after its last line.
TEST(ProfileEdit, UntouchedSectionsSurviveByteForByteAcrossManyWrites) {
    const std::string other = "[Other]\r\n; keep me\r\n  spaced = out  \r\n\r\n";
    const std::string tail = "[Tail]\nodd\n  last=1";
    std::string text = other + "[PRODUCTINFO]\r\n" + tail;
    const char *keys[] = {"0x41", "0x42", "0xFC", "0xFD", "PRODUCTLINE", "SoundPath"};
    for (int round = 0; round < 3; ++round) {
        for (const char *key : keys) {
            std::string value = std::to_string(round);
            std::optional<std::string> next = Edited(text, {"PRODUCTINFO", key, value});
            // The value is the round number, so each write differs from what is stored and must
            // report a change. ASSERT also keeps the next line from reading an empty optional.
            ASSERT_TRUE(next) << key;
            text = *next;
        }
    }
    EXPECT_EQ(text.substr(0, other.size()), other);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The new lines stand in the order they were first written and end in CR LF, taken from the
    // first line of the file even though the section after them uses LF.
    EXPECT_EQ(text, other +
                        "[PRODUCTINFO]\r\n0x41=2\r\n0x42=2\r\n0xFC=2\r\n0xFD=2\r\nPRODUCTLINE=2\r\nSoundPath=2\r\n" +
                        tail);
}

// ---------------------------------------------------------------------------
// Reading.

TEST(ProfileRead, FindValueGivesTheTrimmedValueWithItsQuotes) {
    // A read stops at the first section of the name: j stands only in [a], after [A], and is not
    // found, whereas a removal goes through both. Section names are trimmed for a read, so " a "
    // matches. A line without '=' has no value, which is not the same as an empty one.
    const std::string text = "x=0\n[A]\n k = \"v\" \nbare\n[a]\nj=2\n";
    struct {
        const char *section, *key;
        std::optional<std::string> value;
    } cases[] = {
        {"A", "k", "\"v\""}, {" a ", "K", "\"v\""}, {"A", "bare", std::nullopt},
        {"A", "j", std::nullopt}, {"B", "k", std::nullopt}, {"", "x", "0"},
    };
    for (const auto &c : cases) EXPECT_EQ(profile::FindValue(text, c.section, c.key), c.value) << c.section << "/" << c.key;
}

// Values come back in code page 1252 whatever the file's encoding. A character it lacks, an
// unpaired surrogate and an invalid UTF-8 byte each turn into one '?', while U+0081 comes through
// as byte 81.
TEST(ProfileRead, FindValueInEveryEncodingAndLineEnd) {
    struct {
        const char *name;
        // The rows with a NUL pass an explicit length, such as 12 for "[A]\r\nk=v\0w\r\n", because
        // std::string would otherwise stop at the NUL. Adjust the count when changing such a text.
        std::string text;
        const char *section, *key;
        std::optional<std::string> value;  // code page 1252
    } cases[] = {
        {"LoneCr", "[A]\rk=1\r[B]\rx=2\r", "B", "x", "2"},
        {"LoneCrInsideALine", "[A]\rk=1\rj=2", "A", "j", "2"},
        {"MixedLineEnds", "[PRODUCTINFO]\r0x41=Z\n", "PRODUCTINFO", "0x41", "Z"},
        {"Utf16Le", Utf16(u"[A]\r\nk=\u00E9\u20AC\r\n"), "A", "k", "\xE9\x80"},
        {"Utf16Be", Utf16(u"[A]\rk=v\r", true), "a", "K", "v"},
        {"Utf16NameOutside1252", Utf16(u"[A]\r\nk=\u0100\xD800\r\n"), "A", "k", "??"},
        {"Utf16NamesConverted", Utf16(u"[\u00C9t\u00E9]\r\nk=1\r\n"), "\xC9t\xE9", "k", "1"},
        {"Utf8Marked", "\xEF\xBB\xBF[A]\r\nk=\xC3\xA9\xE2\x82\xAC\xC2\x81\r\n", "A", "k", "\xE9\x80\x81"},
        {"Utf8MarkedInvalidBytes", "\xEF\xBB\xBF[A]\r\nk=\xFF\xFE\r\n", "A", "k", "??"},
        {"UnmarkedIsAnsi", "[A]\r\nk=\xC3\xA9\r\n", "A", "k", "\xC3\xA9"},
        {"NulEndsAValue", std::string("[A]\r\nk=v\0w\r\n", 12), "A", "k", "v"},
        {"NulEndsAName", std::string("[A]\r\nk\0j=v\r\n", 12), "A", "k", "v"},
        {"NoValueAfterANul", std::string("[A]\r\nk=\0v\r\n", 11), "A", "k", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(profile::FindValue(c.text, c.section, c.key), c.value) << c.name;
}

TEST(ProfileRead, NamesOfSectionsAndKeys) {
    // Section names are listed without merging, so A and a both appear, while the empty header and
    // the lead-in do not. Keys come from the first matching section only: z under [a] is missing.
    // The comment and the line without '=' are skipped, but x counts although its value is empty.
    const std::string text = "lead=1\n[A]\nk=1\n;c=2\nodd\nx=\n[]\n[B]\ny=1\n[a]\nz=1\n";
    EXPECT_EQ(profile::SectionNames(text), (std::vector<std::string>{"A", "B", "a"}));
    EXPECT_EQ(profile::KeyNames(text, "a"), (std::vector<std::string>{"k", "x"}));
    EXPECT_EQ(profile::KeyNames(text, "C"), std::vector<std::string>{});
    const std::string utf16 = Utf16(u"[\u00C9]\rk\u00E9=1\r[\u20AC]\r");
    EXPECT_EQ(profile::SectionNames(utf16), (std::vector<std::string>{"\xC9", "\x80"}));
    EXPECT_EQ(profile::KeyNames(utf16, "\xC9"), std::vector<std::string>{"k\xE9"});
}

// The full list is "k\0longer\0", 9 characters, and one more NUL ends it, so it needs 10 bytes.
// With 6 bytes, two are kept for the closing NULs and 6 - 2 = 4 characters remain: "k\0lo". With a
// single byte there is room for one NUL and the count is 0.
TEST(ProfileRead, ListsGoStraightIntoTheBuffer) {
    const std::string text = "[A]\nk=1\nlonger=2\n[B]\n";
    struct {
        std::size_t size;
        std::string out;  // up to and including the final NUL
    } cases[] = {{32, std::string("k\0longer\0\0", 10)}, {6, std::string("k\0lo\0\0", 6)}, {1, std::string("\0", 1)}};
    for (const auto &c : cases) {
        std::vector<char> buf(40, '#');
        std::optional<std::size_t> n = profile::CopyKeyNames(text, "A", buf.data(), c.size);
        ASSERT_TRUE(n) << c.size;
        EXPECT_EQ(*n, c.size >= 11 ? 9u : c.size >= 2 ? c.size - 2 : 0u) << c.size;
        EXPECT_EQ(std::string(buf.data(), std::min(c.out.size(), c.size)), c.out.substr(0, c.size)) << c.size;
        // The vector is larger than the largest size passed, so this byte exists and still holds
        // its filling unless the copy ran over.
        EXPECT_EQ(buf[c.size], '#') << "nothing past the buffer, size " << c.size;
    }
    char buf[8];
    EXPECT_EQ(profile::CopySectionNames(text, buf, sizeof buf), std::optional<std::size_t>(4));
    EXPECT_EQ(std::string(buf, 5), std::string("A\0B\0\0", 5));
    // Nothing to list gives nullopt, for a section without keys as for a text without sections. A
    // count of 0 means something else: the names exist but the buffer had no room for them.
    EXPECT_EQ(profile::CopyKeyNames(text, "B", buf, sizeof buf), std::nullopt);
    EXPECT_EQ(profile::CopySectionNames("k=1\n", buf, sizeof buf), std::nullopt);
}

// Only the outermost pair goes, and only when both ends are the same quote. A single quote
// character is not a pair with itself and stays.
TEST(ProfileRead, UnquoteDropsOneMatchingPair) {
    struct {
        const char *in, *out;
    } cases[] = {{"\"v\"", "v"}, {"'v'", "v"}, {"\"v'", "\"v'"}, {"\"", "\""}, {"\"\"", ""}, {"''x''", "'x'"}, {"v", "v"}};
    for (const auto &c : cases) EXPECT_EQ(profile::UnquoteValue(c.in), c.out) << c.in;
    // The trailing blanks have to go before the quotes: while the tab is still last, the text does
    // not end in a quote and no pair would be seen. Leading blanks stay, as the next line shows.
    EXPECT_EQ(profile::PrepareDefault("'d' \t"), "d");
    EXPECT_EQ(profile::PrepareDefault(" d "), " d");
}

// The count leaves out the closing NUL, so size 3 gives "ab" and 2, and "abcdef" needs 7 bytes to
// come through whole.
TEST(ProfileRead, CopyStringCutsAndTerminates) {
    struct {
        std::size_t size;
        std::string out;
    } cases[] = {{1, ""}, {3, "ab"}, {6, "abcde"}, {7, "abcdef"}, {20, "abcdef"}};
    for (const auto &c : cases) {
        std::vector<char> buf(24, '#');
        EXPECT_EQ(profile::CopyString("abcdef", buf.data(), c.size), c.out.size());
        // Reading up to the first NUL checks the terminator as well: the buffer was filled with
        // '#', which would show up behind the text if it were missing.
        EXPECT_EQ(std::string(buf.data()), c.out);
    }
    char untouched = '#';
    // With size 0 there is no room even for the NUL, so the buffer must not be touched.
    EXPECT_EQ(profile::CopyString("abc", &untouched, 0), 0u);
    EXPECT_EQ(untouched, '#');
}

// When the list fits, the count includes the NUL of the last name: 4 + 5 = 9. When it is cut, the
// count is size - 2 and leaves out both closing NULs: size 7 gives "abc\0d" and 5.
TEST(ProfileRead, CopyListEndsWithTwoNulsEvenWhenCut) {
    const std::vector<std::string> names{"abc", "defg"};
    struct {
        std::size_t size;
        std::size_t count;
        std::string out;  // the bytes up to and including the final NUL
    } cases[] = {
        {10, 9, std::string("abc\0defg\0\0", 10)},
        {20, 9, std::string("abc\0defg\0\0", 10)},
        {9, 7, std::string("abc\0def\0\0", 9)},
        {7, 5, std::string("abc\0d\0\0", 7)},
        {2, 0, std::string("\0\0", 2)},
        {1, 0, std::string("\0", 1)},
    };
    for (const auto &c : cases) {
        std::vector<char> buf(24, '#');
        EXPECT_EQ(profile::CopyList(names, buf.data(), c.size), c.count) << c.size;
        EXPECT_EQ(std::string(buf.data(), c.out.size()), c.out) << c.size;
        // For size 20 this looks at byte 10, inside the buffer, and so shows that the unused rest
        // is not filled either.
        EXPECT_EQ(buf[c.out.size()], '#') << "nothing past the buffer, size " << c.size;
    }
}

// A lone CR counts because it ends a line when a file is read. The characters ; = [ ] are not line
// breaks; whether a name containing them can be written is decided separately, as the refused rows
// show.
TEST(ProfileRead, LineBreaksAreFound) {
    EXPECT_TRUE(profile::BreaksLine("a\nb"));
    EXPECT_TRUE(profile::BreaksLine("a\r"));
    EXPECT_FALSE(profile::BreaksLine("a b\t;=[]"));
}

}  // namespace
