// The edit of a profile's text: every line a call does not change keeps its
// exact bytes, which Windows does not promise and its own tests cannot see.
#include "layer/posix/profile_edit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using profile::ApplyWrite;
using profile::WriteRequest;

std::string Show(const std::optional<std::string> &bytes) {
    if (!bytes) return "<unchanged>";
    std::string out;
    for (char c : *bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

struct Request {
    const char *section;
    const char *key;
    const char *value;

    WriteRequest Get() const {
        WriteRequest r{section, std::nullopt, std::nullopt};
        if (key) r.key = key;
        if (value) r.value = value;
        return r;
    }
};

struct EditCase {
    const char *name;
    std::string before;
    Request request;
    std::optional<std::string> after;  // nothing: unchanged
};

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
    {"ValueWithTrailingBlanksDiffers", "[A]\nk=v\n", {"A", "k", "v "}, "[A]\nk=v \n"},
    {"ValueCaseMatters", "[A]\nk=v\n", {"A", "k", "V"}, "[A]\nk=V\n"},
    {"QuotesAreComparedAsWritten", "[A]\nk=\"v\"\n", {"A", "k", "v"}, "[A]\nk=v\n"},
    {"DeleteOfAMissingKey", "[A]\nk=v\n", {"A", "j", nullptr}, std::nullopt},
    {"DeleteOfAMissingSection", "[A]\nk=v\n", {"B", nullptr, nullptr}, std::nullopt},
    {"DeleteOfAnEmptyLeadIn", "[A]\nk=v\n", {"", nullptr, nullptr}, std::nullopt},
    {"DeleteTakesTheSectionNameAsGiven", "[ A ]\nk=v\n", {" A ", nullptr, nullptr}, std::nullopt},
    {"DeleteTakesTheKeyNameAsGiven", "[A]\nk=v\n", {"A", "k ", nullptr}, std::nullopt},
};

void PrintTo(const EditCase &c, std::ostream *os) { *os << c.name; }

class ProfileEdit : public testing::TestWithParam<EditCase> {};

TEST_P(ProfileEdit, ChangesOnlyWhatTheCallAsks) {
    const EditCase &c = GetParam();
    std::optional<std::string> after = ApplyWrite(c.before, c.request.Get());
    EXPECT_EQ(after, c.after) << "got      " << Show(after) << "\nexpected " << Show(c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileEdit, testing::ValuesIn(kEditCases),
                         [](const testing::TestParamInfo<EditCase> &i) { return std::string(i.param.name); });

TEST(ProfileEdit, UntouchedSectionsSurviveByteForByteAcrossManyWrites) {
    const std::string other = "[Other]\r\n; keep me\r\n  spaced = out  \r\n\r\n";
    const std::string tail = "[Tail]\nodd\n  last=1";
    std::string text = other + "[PRODUCTINFO]\r\n" + tail;
    const char *keys[] = {"0x41", "0x42", "0xFC", "0xFD", "PRODUCTLINE", "SoundPath"};
    for (int round = 0; round < 3; ++round) {
        for (const char *key : keys) {
            std::string value = std::to_string(round);
            std::optional<std::string> next = ApplyWrite(text, {"PRODUCTINFO", key, value});
            ASSERT_TRUE(next) << key;
            text = *next;
        }
    }
    EXPECT_EQ(text.substr(0, other.size()), other);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text, other +
                        "[PRODUCTINFO]\r\n0x41=2\r\n0x42=2\r\n0xFC=2\r\n0xFD=2\r\nPRODUCTLINE=2\r\nSoundPath=2\r\n" +
                        tail);
}

// ---------------------------------------------------------------------------
// Reading.

TEST(ProfileRead, FindValueGivesTheTrimmedValueWithItsQuotes) {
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

TEST(ProfileRead, NamesOfSectionsAndKeys) {
    const std::string text = "lead=1\n[A]\nk=1\n;c=2\nodd\nx=\n[]\n[B]\ny=1\n[a]\nz=1\n";
    EXPECT_EQ(profile::SectionNames(text), (std::vector<std::string>{"A", "B", "a"}));
    EXPECT_EQ(profile::KeyNames(text, "a"), (std::vector<std::string>{"k", "x"}));
    EXPECT_EQ(profile::KeyNames(text, "C"), std::vector<std::string>{});
}

TEST(ProfileRead, UnquoteDropsOneMatchingPair) {
    struct {
        const char *in, *out;
    } cases[] = {{"\"v\"", "v"}, {"'v'", "v"}, {"\"v'", "\"v'"}, {"\"", "\""}, {"\"\"", ""}, {"''x''", "'x'"}, {"v", "v"}};
    for (const auto &c : cases) EXPECT_EQ(profile::UnquoteValue(c.in), c.out) << c.in;
    EXPECT_EQ(profile::PrepareDefault("'d' \t"), "d");
    EXPECT_EQ(profile::PrepareDefault(" d "), " d");
}

TEST(ProfileRead, CopyStringCutsAndTerminates) {
    struct {
        std::size_t size;
        std::string out;
    } cases[] = {{1, ""}, {3, "ab"}, {6, "abcde"}, {7, "abcdef"}, {20, "abcdef"}};
    for (const auto &c : cases) {
        std::vector<char> buf(24, '#');
        EXPECT_EQ(profile::CopyString("abcdef", buf.data(), c.size), c.out.size());
        EXPECT_EQ(std::string(buf.data()), c.out);
    }
    char untouched = '#';
    EXPECT_EQ(profile::CopyString("abc", &untouched, 0), 0u);
    EXPECT_EQ(untouched, '#');
}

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
        EXPECT_EQ(buf[c.out.size()], '#') << "nothing past the buffer, size " << c.size;
    }
}

TEST(ProfileRead, LineBreaksAreFound) {
    EXPECT_TRUE(profile::BreaksLine("a\nb"));
    EXPECT_TRUE(profile::BreaksLine("a\r"));
    EXPECT_FALSE(profile::BreaksLine("a b\t;=[]"));
}

}  // namespace
