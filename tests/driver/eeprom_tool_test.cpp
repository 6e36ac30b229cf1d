// korin-eeprom, run as a user runs it: on the image a programming run left,
// on the backup taken before it, and on files that are not card images.
#include "tests/driver/driver_harness.h"
#include "tests/driver/json_value.h"
#include "tests/driver/tool_run.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace drivertest {
namespace {

// Fixture for the tests that go through the emulated card. A test puts a known image in place with
// SeedImage or ProgramRowBG, runs the tool as a separate process, and judges it by its exit
// status, its output lines and its error text. Settings made with ts::SetEnv reach that process,
// so they must be made before the run they are meant for.
class EepromTool : public DriverTest {
protected:
    // Runs the tool with the given arguments, the test's settings in its
    // environment.
    ToolRun Tool(const std::vector<std::string> &args) const { return RunTool(dir.path(), args); }

    // Programs row "BG" over a ramp through the real library; returns the
    // backup the library took.
    std::string ProgramRowBG() {
        // On the ramp a byte's value is its own offset, so a written byte stands out: 0x41 reads
        // 41 before programming and 0A after it.
        SeedImage(Ramp());
        Library lib(WdmLibrary());
        EXPECT_EQ(lib.HWInit(), 1);
        // These are the six bytes that tell catalogue rows apart: two configuration bytes at 0x41
        // and 0x42, two at 0xFC and 0xFD, and the maker identifier 3A 5C at 0xFE and 0xFF. A write
        // that does not return 1 fails the test, but the loop goes on.
        for (auto [offset, value] : std::vector<std::pair<uint8_t, uint8_t>>{
                 {0x41, 0x0A}, {0x42, 0x97}, {0xFC, 0x00}, {0xFD, 0x01}, {0xFE, 0x3A}, {0xFF, 0x5C}})
            EXPECT_EQ(lib.Write(offset, value), 1);
        lib.Unload();
        std::vector<std::string> backups = Backups();
        // Six writes are expected to leave exactly one backup. With none, or with more than one,
        // the result is empty, so a test that uses the path must first assert that it is not
        // empty.
        return backups.size() == 1 ? backups[0] : std::string();
    }
};

// Compares whole lines, so the two leading spaces of an indented line are part of what is checked.
bool Has(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Follows one programmed card through every part of show's text: the heading, the hex dump, the
// six bytes, the decoded fields, the maker identifier and the catalogue match.
TEST_F(EepromTool, ShowsTheProgrammedCard) {
    ProgramRowBG();
    ToolRun run = Tool({"show", ImagePath()});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.front(), ImagePath());
    // Only 0x41 and 0x42 differ from the ramp in this row. The bytes around them show that
    // programming left the neighbours alone.
    EXPECT_TRUE(Has(run.out, "40: 40 0A 97 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F"));
    EXPECT_TRUE(Has(run.out, "F0: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB 00 01 3A 5C"));
    EXPECT_TRUE(Has(run.out, "  0x41=0A 0x42=97 0xFC=00 0xFD=01 0xFE=3A 0xFF=5C"));
    // ProductLine is the byte at 0xFD, here 01.
    EXPECT_TRUE(Has(run.out, "  ProductLine 1, SoundPath 0, TunerModule 0, TunerStyle 1, TunerBrand 2,"));
    // TunerSystem is the high half of the byte at 0x42: 0x97 >> 4 = 9.
    EXPECT_TRUE(Has(run.out, "  TunerSystem 9, SoundType 3, Remote 1"));
    EXPECT_TRUE(Has(run.out, "  Maker identifier 3A 5C: present"));
    // Three catalogue rows share these six bytes, so the card's contents cannot tell which of them
    // was programmed, and show has to name them all.
    EXPECT_TRUE(Has(run.out, "  Catalogue: matches BG, row 7; GF, row 76; KE, row 141"));
    EXPECT_EQ(run.err, "");
}

// The backup must hold the plain ramp, with none of the six writes in it. That proves it was taken
// before the first write and not between two of them.
TEST_F(EepromTool, ShowsTheBackupAsTheCardWasBefore) {
    std::string backup = ProgramRowBG();
    ASSERT_FALSE(backup.empty());
    ToolRun run = Tool({"show", backup});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.front(), backup);
    EXPECT_TRUE(Has(run.out, "40: 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F"));
    EXPECT_TRUE(Has(run.out, "  0x41=41 0x42=42 0xFC=FC 0xFD=FD 0xFE=FE 0xFF=FF"));
    // On the ramp 0xFE and 0xFF hold FE FF. That is not 3A 5C, so the identifier counts as absent.
    EXPECT_TRUE(Has(run.out, "  Maker identifier FE FF: absent (not programmed, or not this maker's card)"));
    EXPECT_TRUE(Has(run.out, "  Catalogue: matches no catalogue row"));
}

// Without a file, show falls back to the emulated card, and its first line is then the "Card:"
// line instead of a bare path.
TEST_F(EepromTool, ShowsTheEmulatedCardWhenNoFileIsGiven) {
    ProgramRowBG();
    ToolRun run = Tool({"show"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.out.empty());
    // Read through the library, and named as read names the card.
    EXPECT_EQ(run.out.front(), "Card: the emulated card, image " + ImagePath());
    EXPECT_TRUE(Has(run.out, "  Catalogue: matches BG, row 7; GF, row 76; KE, row 141"));
}

TEST_F(EepromTool, ReadsTheCardThroughTheBackend) {
    ProgramRowBG();
    ToolRun run = Tool({"read"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.out.empty());
    // The card named as program's "Card:" line names it.
    EXPECT_EQ(run.out.front(), "Card: the emulated card, image " + ImagePath());
    EXPECT_TRUE(Has(run.out, "40: 40 0A 97 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F"));
    // The one backup is the one ProgramRowBG caused. A second would mean that read had gone
    // through the writing path.
    EXPECT_EQ(Backups().size(), 1u) << "reading the card writes nothing, so backs nothing up";
}

// With the fault set, the image file exists but the emulated part gives no answer. The tool must
// then fail with nothing on its output, so that no script takes a partial dump for a card, and the
// image must stay the ramp.
TEST_F(EepromTool, ReadFailsWhenNoPartAnswers) {
    SeedImage(Ramp());
    ts::SetEnv("KORIN_EMULATE_FAULT", "absent");
    ToolRun run = Tool({"read"});
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("did not answer"), std::string::npos) << run.err;
    EXPECT_EQ(Image(), Ramp());
}

// One wrong file size for EepromToolBadSize. The label becomes part of the test's name, and the
// size is in bytes.
struct BadSize {
    const char *label;
    size_t size;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadSize. Without it a failure would print the struct as raw bytes, pointer included.
void PrintTo(const BadSize &b, std::ostream *os) { *os << b.size << " bytes"; }

// Takes the helpers from EepromTool and GetParam from WithParamInterface. EepromTool itself stays
// free of parameters, so TEST_F can go on using it.
class EepromToolBadSize : public EepromTool, public ::testing::WithParamInterface<BadSize> {};

TEST_P(EepromToolBadSize, RefusesAFileThatIsNotACardImage) {
    std::string file = dir.file("odd.bin");
    // The filler is the same byte throughout, so the size is the only thing that varies. Size 0
    // still creates the file, which makes it a different case from a file that does not exist.
    ts::WriteFile(file, std::string(GetParam().size, '\x5A'));
    ToolRun run = Tool({"show", file});
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(run.out.empty());
    // The message has to give the size found as well as the size wanted, for instance "holds 257
    // bytes; a card image holds 256".
    EXPECT_NE(run.err.find("holds " + std::to_string(GetParam().size) + " bytes; a card image holds 256"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ts::ReadFile(file), std::string(GetParam().size, '\x5A'));
}

// 257 is one byte past a whole image, so a tool that read 256 bytes and stopped would wrongly
// accept it. GoogleTest needs the labels to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, EepromToolBadSize,
                         ::testing::Values(BadSize{"empty", 0}, BadSize{"short", 10}, BadSize{"long", 257}),
                         [](const auto &info) { return std::string(info.param.label); });

// Nothing creates no-such.bin, so the run fails on opening the file and never gets as far as the
// size check.
TEST_F(EepromTool, SaysWhenTheFileCannotBeRead) {
    ToolRun run = Tool({"show", dir.file("no-such.bin")});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("cannot read"), std::string::npos) << run.err;
}

// A bare call is an error: status 2, usage on the error stream, nothing on the output. A call for
// help is a success: status 0, usage on the output, no error text.
TEST_F(EepromTool, ExplainsItsUsage) {
    ToolRun bare = Tool({});
    EXPECT_EQ(bare.status, 2);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the usage line. More text may follow it.
    EXPECT_EQ(bare.err.rfind("usage: korin-eeprom [OPTION]... COMMAND [ARGUMENT]...\n", 0), 0u) << bare.err;
    EXPECT_TRUE(bare.out.empty());
    ToolRun help = Tool({"--help"});
    EXPECT_EQ(help.status, 0);
    ASSERT_FALSE(help.out.empty());
    EXPECT_EQ(help.out.front(), "usage: korin-eeprom [OPTION]... COMMAND [ARGUMENT]...");
    for (const char *command :
         {"show [FILE]", "read", "diff A B", "restore FILE|NAME|latest [--yes] [--other-card]", "list-backups"})
        EXPECT_TRUE(std::any_of(help.out.begin(), help.out.end(),
                                [&](const std::string &line) {
                                    // A help line must be the command's form exactly, or that form
                                    // followed by a space and a description. A longer argument
                                    // list that merely begins the same way does not pass.
                                    const std::string head = std::string("  ") + command;
                                    return line == head || line.rfind(head + " ", 0) == 0;
                                }))
            << "the help lists no " << command;
    // --json names the commands that have a JSON form, and only those.
    const auto json = std::find_if(help.out.begin(), help.out.end(),
                                   [](const std::string &line) { return line.rfind("  --json ", 0) == 0; });
    ASSERT_NE(json, help.out.end()) << "the help has no --json line";
    // Only the single line found above is searched, so the help must keep these names on the same
    // line as --json.
    for (const char *with : {"show", "read", "list-backups", "codes"})
        EXPECT_NE(json->find(with), std::string::npos) << *json;
    for (const char *without : {"restore", "diff", "program"})
        EXPECT_EQ(json->find(without), std::string::npos) << *json;
    EXPECT_EQ(help.err, "");
}

// --version, and --help after any command or before it, answer at once
// with the command's own usage, whatever else the line holds.
TEST_F(EepromTool, AnswersVersionAndEachCommandsHelp) {
    struct Row {
        std::vector<std::string> args;
        std::string first;  // the first line of the output
    };
    // The odd rows carry the point: --version wins over the command read, --json does not turn the
    // help into JSON, and restore is given a file that does not exist yet still succeeds with no
    // error text, so help is answered before the file is looked at.
    for (const Row &row : std::vector<Row>{
             {{"--version"}, "korin-eeprom 1.0"},
             {{"read", "--version"}, "korin-eeprom 1.0"},
             {{"show", "--help"}, "usage: korin-eeprom show [FILE]"},
             {{"--help", "show"}, "usage: korin-eeprom show [FILE]"},
             {{"read", "-h"}, "usage: korin-eeprom read [-o FILE [--force]]"},
             {{"diff", "--help"}, "usage: korin-eeprom diff A B"},
             {{"restore", "no-such.bin", "--help"}, "usage: korin-eeprom restore FILE|NAME|latest [--yes] [--other-card]"},
             {{"list-backups", "--json", "--help"}, "usage: korin-eeprom list-backups"},
         }) {
        ToolRun run = Tool(row.args);
        EXPECT_EQ(run.status, 0) << ::testing::PrintToString(row.args) << run.err;
        ASSERT_FALSE(run.out.empty()) << ::testing::PrintToString(row.args);
        EXPECT_EQ(run.out.front(), row.first) << ::testing::PrintToString(row.args);
        EXPECT_EQ(run.err, "");
    }
}

using Bytes = std::vector<uint8_t>;
using Kind = JsonValue::Kind;

// Puts back the newline that ends each output line, the last one included. An empty list gives an
// empty string, which is not a JSON document.
std::string Joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text;
}

// The one JSON document a run printed, or a failed test.
JsonValue Document(const ToolRun &run) {
    std::string why;
    // Text that does not parse fails the test but still returns a value, an empty JsonValue, so
    // callers go on and their own checks fail too. EXPECT is needed here because GoogleTest's
    // ASSERT macros work only in functions that return void.
    std::optional<JsonValue> doc = ParseJson(Joined(run.out), &why);
    EXPECT_TRUE(doc) << why << " in:\n" << Joined(run.out);
    return doc ? *doc : JsonValue{};
}

// The {"row", "code"} pairs of a "matches" array, as "BG 7".
std::vector<std::string> MatchPairs(const JsonValue &matches) {
    std::vector<std::string> pairs;
    EXPECT_TRUE(matches.Is(Kind::Array));
    for (const JsonValue &m : matches.array) {
        // The keys are compared as a list, so their order in the document counts too.
        EXPECT_EQ(m.keys, (std::vector<std::string>{"row", "code"}));
        pairs.push_back(m["code"].string + " " + std::to_string((int)m["row"].number));
    }
    return pairs;
}

// Lays the given bytes over a copy of the image, which is passed by value, so the caller's own
// vector is untouched. Offsets index the image directly and must be below its size, 256 for the
// default ramp.
Bytes WithSix(std::vector<std::pair<int, uint8_t>> bytes, Bytes image = Ramp()) {
    for (auto [offset, value] : bytes) image[offset] = value;
    return image;
}

// The catalogue rows whose configuration bytes are all FF, in row order, written as MatchPairs
// writes them. kBlankWords holds the same fourteen rows as the text output words them, so a change
// to one list needs the same change in the other.
const std::vector<std::string> kBlankRows = {"E4 19", "EC 24", "ED 25", "EF 27", "EL 32", "EP 35", "F2 42",
                                             "F4 44", "F5 45", "FE 53", "FF 54", "FM 60", "FR 63", "FX 67"};
const char kBlankWords[] =
    "the blank rows E4, row 19; EC, row 24; ED, row 25; EF, row 27; EL, row 32; EP, row 35; F2, row 42; F4, row 44; "
    "F5, row 45; FE, row 53; FF, row 54; FM, row 60; FR, row 63; FX, row 67";

// One card image and what the tool must say of it, in words and in JSON. The image has to be a
// full 256 bytes, because the test indexes it up to 0xFF.
struct MatchRow {
    const char *label;
    Bytes image;
    std::string said;  // the configuration's last line
    std::vector<std::string> rows;
    // True only when the six bytes are FF, the maker identifier among them. A programmed blank row
    // has FF in its four configuration bytes but 3A 5C at the end, so it matches the same rows and
    // is not erased.
    bool erased;
};
// Prints the label alone, so a failing case is not buried under its 256 image bytes.
void PrintTo(const MatchRow &r, std::ostream *os) { *os << r.label; }

// The first entry must stay the programmed BG card: other tests take kMatchRows[0].image as their
// BG image. The table also has to come after kBlankRows, since objects in one source file are
// initialised in the order they are defined. EJ is a code with two rows, 30 and 57, and the last
// entry shows that the bytes pick out just one of them.
const MatchRow kMatchRows[] = {
    {"ProgrammedBG", WithSix({{0x41, 0x0A}, {0x42, 0x97}, {0xFC, 0x00}, {0xFD, 0x01}, {0xFE, 0x3A}, {0xFF, 0x5C}}),
     "  Catalogue: matches BG, row 7; GF, row 76; KE, row 141", {"BG 7", "GF 76", "KE 141"}, false},
    // The configuration bytes alone are not a programmed row.
    {"BGWithoutMakerId", WithSix({{0x41, 0x0A}, {0x42, 0x97}, {0xFC, 0x00}, {0xFD, 0x01}}),
     "  Catalogue: matches no catalogue row", {}, false},
    {"BGWithAnotherProductHigh",
     WithSix({{0x41, 0x0A}, {0x42, 0x97}, {0xFC, 0x01}, {0xFD, 0x01}, {0xFE, 0x3A}, {0xFF, 0x5C}}),
     "  Catalogue: matches no catalogue row", {}, false},
    {"Unknown", Ramp(), "  Catalogue: matches no catalogue row", {}, false},
    {"Erased", Bytes(256, 0xFF), std::string("  Catalogue: erased; matches ") + kBlankWords, kBlankRows, true},
    // Only the six bytes count: the rest of the part may hold anything.
    {"SixErased", WithSix({{0x41, 0xFF}, {0x42, 0xFF}, {0xFC, 0xFF}, {0xFD, 0xFF}, {0xFE, 0xFF}, {0xFF, 0xFF}}),
     std::string("  Catalogue: erased; matches ") + kBlankWords, kBlankRows, true},
    {"ProgrammedBlank",
     WithSix({{0x41, 0xFF}, {0x42, 0xFF}, {0xFC, 0xFF}, {0xFD, 0xFF}, {0xFE, 0x3A}, {0xFF, 0x5C}}),
     std::string("  Catalogue: matches ") + kBlankWords, kBlankRows, false},
    {"ProgrammedEJ57", WithSix({{0x41, 0x02}, {0x42, 0x29}, {0xFC, 0x00}, {0xFD, 0x02}, {0xFE, 0x3A}, {0xFF, 0x5C}}),
     "  Catalogue: matches EJ, row 57", {"EJ 57"}, false},
};

// Runs once for each entry of kMatchRows, with the helpers of EepromTool.
class ImageMatches : public EepromTool, public ::testing::WithParamInterface<MatchRow> {};

// show and read say which rows the six programmed bytes match, in words and
// in their JSON documents, from a file and from the emulated card.
TEST_P(ImageMatches, InShowAndRead) {
    const MatchRow &row = GetParam();
    const std::string file = dir.file("image.bin");
    // The same bytes go into a separate file and into the emulated card, so the four command lines
    // below must all give the same answer, whichever source they read.
    ts::WriteFile(file, std::string(row.image.begin(), row.image.end()));
    SeedImage(row.image);
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"show", file}, {"--emulated", "read"}, {"read", "--emulated"}, {"--emulated", "show"}}) {
        ToolRun run = Tool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(Has(run.out, row.said)) << ::testing::PrintToString(args) << "\n" << Joined(run.out);

        std::vector<std::string> json = args;
        // Appending works here because none of these command lines holds a "--", after which
        // --json would no longer be read as an option.
        json.push_back("--json");
        ToolRun j = Tool(json);
        ASSERT_EQ(j.status, 0) << j.err;
        JsonValue doc = Document(j);
        ASSERT_TRUE(doc.Is(Kind::Object));
        // Stops the test before the loop below indexes a document with fewer than 256 bytes.
        ASSERT_EQ(doc["image"].array.size(), 256u);
        for (size_t i = 0; i < 256; ++i) EXPECT_EQ(doc["image"][i].number, row.image[i]) << "offset " << i;
        EXPECT_EQ(MatchPairs(doc["matches"]), row.rows);
        EXPECT_EQ(doc["erased"].boolean, row.erased);
        EXPECT_TRUE(doc["erased"].Is(Kind::Bool));
        EXPECT_EQ(doc["eeprom"]["0x41"].number, row.image[0x41]);
        EXPECT_EQ(doc["eeprom"]["0xFC"].number, row.image[0xFC]);
        EXPECT_EQ(doc["eeprom"]["0xFF"].number, row.image[0xFF]);
        EXPECT_EQ(doc["eeprom"].keys, (std::vector<std::string>{"0x41", "0x42", "0xFC", "0xFD", "0xFE", "0xFF"}));
        EXPECT_EQ(doc["fields"]["PRODUCTLINE"].number, row.image[0xFD]);
        // The shift keeps the high half of the byte: 0x97 gives 9, 0x29 gives 2, and an erased FF
        // gives 15.
        EXPECT_EQ(doc["fields"]["TunerSystem"].number, row.image[0x42] >> 4);
        // Both identifier bytes have to match. One of them alone does not make maker_id true.
        EXPECT_EQ(doc["maker_id"].boolean, row.image[0xFE] == 0x3A && row.image[0xFF] == 0x5C);
        // Only the first command line begins with "show", and it is the one that names a file. The
        // other three read the emulated card, the one ending in "show" included.
        EXPECT_EQ(doc["source"].string, args[0] == "show" ? file : "the emulated card, image " + ImagePath());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ImageMatches, ::testing::ValuesIn(kMatchRows),
                         [](const auto &info) { return std::string(info.param.label); });

// One codes command line and its outcome. Status 0 means rows were listed, 1 that no code matched,
// and 2 that the command line was wrong. An empty err means the error text is not compared.
struct CodesRow {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> rows;  // "CODE ROW", in order; {"all"} for every row
    std::string err;
};

// codes lists the catalogue from row 0, a shell pattern in any case
// narrowing it; the JSON form gives each row's six bytes and fields.
TEST_F(EepromTool, ListsTheCatalogueCodes) {
    // Rows come out in catalogue order, not by code: E[!0-9A-I] drops the codes whose second
    // character is a digit or A to I, and its second EJ, row 57, comes after EZ, row 41. The error
    // text doubles a backslash, so the pattern \?G is reported as '\\?G'. The split question marks
    // keep a compiler that knows trigraphs from reading two of them and the quote after them as
    // one character.
    for (const CodesRow &row : std::vector<CodesRow>{
             {{"codes"}, 0, {"all"}, ""},
             {{"codes", "*"}, 0, {"all"}, ""},
             {{"codes", "bg"}, 0, {"BG 7"}, ""},
             {{"codes", "BG"}, 0, {"BG 7"}, ""},
             {{"--", "codes", "bg"}, 0, {"BG 7"}, ""},
             {{"codes", "--", "bg"}, 0, {"BG 7"}, ""},
             // After "--", what looks like an option is the pattern.
             {{"codes", "--", "-b"}, 1, {}, "korin-eeprom: no catalogue code matches '-b'\n"},
             {{"codes", "ej"}, 0, {"EJ 30", "EJ 57"}, ""},
             {{"codes", "e[h-j]"}, 0, {"EH 29", "EJ 30", "EJ 57"}, ""},
             {{"codes", "E[!0-9A-I]"}, 0, {"EJ 30", "EK 31", "EL 32", "EM 33", "EN 34", "EP 35", "ER 36", "ES 37",
                                           "EV 38", "EW 39", "EX 40", "EZ 41", "EJ 57"}, ""},
             {{"codes", "E[^0-9A-I]"}, 0, {"EJ 30", "EK 31", "EL 32", "EM 33", "EN 34", "EP 35", "ER 36", "ES 37",
                                           "EV 38", "EW 39", "EX 40", "EZ 41", "EJ 57"}, ""},
             // A backslash quotes the next character: a letter stays itself, a '?' matches only a '?'.
             {{"codes", "B\\G"}, 0, {"BG 7"}, ""},
             {{"codes", "\\?G"}, 1, {}, "korin-eeprom: no catalogue code matches '\\\\?G'\n"},
             {{"codes", "?9"}, 0, {"D9 16", "E9 23", "F9 48", "K9 92", "H9 101", "J9 118", "K9 136"}, ""},
             {{"codes", "[a]b"}, 0, {"AB 0"}, ""},
             // The shell's bracket classes, negated by ! or ^, in any case.
             {{"codes", "[[:alpha:]]?"}, 0, {"all"}, ""},
             {{"codes", "L[[:digit:]]"}, 0, {"L2 150", "L4 151"}, ""},
             {{"codes", "L[^[:alpha:]]"}, 0, {"L2 150", "L4 151"}, ""},
             {{"codes", "[[:lower:]]z"}, 0, {"EZ 41", "FZ 68", "GZ 85", "HZ 90", "KZ 93", "JZ 130", "KZ 149",
                                             "LZ 164"}, ""},
             {{"codes", "[![:alpha:]]?"}, 1, {}, "korin-eeprom: no catalogue code matches '[![:alpha:]]?'\n"},
             // A backslash takes the next character as it is.
             {{"codes", "\\L[\\2]"}, 0, {"L2 150"}, ""},
             // A '[' no ']' closes is itself, which no code holds.
             {{"codes", "L["}, 1, {}, "korin-eeprom: no catalogue code matches 'L['\n"},
             {{"codes", "b"}, 1, {}, "korin-eeprom: no catalogue code matches 'b'\n"},
             {{"codes", "?*?"}, 0, {"all"}, ""},
             {{"codes", "?" "?" "?"}, 1, {}, "korin-eeprom: no catalogue code matches '?" "?" "?'\n"},
             {{"codes", "*G*", "x"}, 2, {}, ""},
         }) {
        ToolRun run = Tool(row.args);
        EXPECT_EQ(run.status, row.status) << ::testing::PrintToString(row.args) << run.err;
        // A wrong command line lists nothing, so there are no rows and no document to compare.
        if (row.status == 2) continue;
        if (!row.err.empty()) {
            EXPECT_EQ(run.err, row.err);
        }

        std::vector<std::string> json = row.args;
        // --json goes first because some of these lines hold a "--". Appended after it, --json
        // would be taken for the pattern or for an extra argument.
        json.insert(json.begin(), "--json");
        ToolRun j = Tool(json);
        EXPECT_EQ(j.status, row.status);
        // A pattern with no match still has to print a document, an empty array, along with its
        // status 1.
        JsonValue doc = Document(j);
        ASSERT_TRUE(doc.Is(Kind::Array));
        std::vector<std::string> listed, lines;
        for (const JsonValue &r : doc.array) listed.push_back(r["code"].string + " " + std::to_string((int)r["row"].number));
        for (size_t i = 1; i < run.out.size(); ++i) {
            char code[8] = "";
            unsigned number = 0;
            // The printed row has the number before the code, so the two are read in that order
            // and swapped to make "BG 7". The %7s leaves room for the terminating null in code[8].
            ASSERT_EQ(std::sscanf(run.out[i].c_str(), "%u %7s", &number, code), 2) << run.out[i];
            lines.push_back(std::string(code) + " " + std::to_string(number));
        }
        // For the whole catalogue the count and two fixed positions stand in for a list of 172
        // rows. The comparison of the words with the document, further down, still covers every
        // row.
        if (row.rows == std::vector<std::string>{"all"}) {
            EXPECT_EQ(listed.size(), 172u);
            EXPECT_EQ(listed.front(), "AB 0");
            EXPECT_EQ(listed[7], "BG 7");
        } else {
            EXPECT_EQ(listed, row.rows) << ::testing::PrintToString(row.args);
        }
        EXPECT_EQ(lines, listed) << "the words and the document list different rows";
        // Not even the heading is printed when no code matches.
        if (row.rows.empty()) {
            EXPECT_TRUE(run.out.empty());
        }
    }

    ToolRun bg = Tool({"codes", "BG"});
    // Pins the exact table, column widths included. The fields are those show prints for a card
    // programmed with the same six bytes.
    EXPECT_EQ(bg.out, (std::vector<std::string>{
                          "Row  Code  41 42 FC FD FE FF  Fields",
                          "  7  BG    0A 97 00 01 3A 5C  ProductLine 1, SoundPath 0, TunerModule 0, TunerStyle 1, "
                          "TunerBrand 2, TunerSystem 9, SoundType 3, Remote 1"}));
    ToolRun blank = Tool({"codes", "E4"});
    ASSERT_EQ(blank.out.size(), 2u);
    // A blank row writes FF to the four configuration bytes and 3A 5C as the identifier. There are
    // no settings to decode, so a phrase takes the place of the fields.
    EXPECT_EQ(blank.out[1], " 19  E4    FF FF FF FF 3A 5C  blank: leaves the configuration erased");

    JsonValue doc = Document(Tool({"--json", "codes", "bg"}));
    ASSERT_EQ(doc.array.size(), 1u);
    const JsonValue &r = doc[0];
    EXPECT_EQ(r.keys, (std::vector<std::string>{"row", "code", "eeprom", "fields"}));
    EXPECT_TRUE(r["row"].Is(Kind::Number));
    EXPECT_EQ(r["eeprom"].keys, (std::vector<std::string>{"0x41", "0x42", "0xFC", "0xFD", "0xFE", "0xFF"}));
    std::vector<double> six;
    // Goes through the keys in document order, so the values can be compared with one list. JSON
    // numbers are held as double, hence the vector's type.
    for (const std::string &k : r["eeprom"].keys) six.push_back(r["eeprom"][k].number);
    EXPECT_EQ(six, (std::vector<double>{0x0A, 0x97, 0x00, 0x01, 0x3A, 0x5C}));
    EXPECT_EQ(r["fields"].keys, (std::vector<std::string>{"PRODUCTLINE", "SoundPath", "TunerModule", "TunerStyle",
                                                          "TunerBrand", "TunerSystem", "SoundType", "Remote"}));
    std::vector<double> fields;
    for (const std::string &k : r["fields"].keys) fields.push_back(r["fields"][k].number);
    // The values stand in the order of the keys checked above. The 9 is TunerSystem, the high half
    // of 0x97.
    EXPECT_EQ(fields, (std::vector<double>{1, 0, 0, 1, 2, 9, 3, 1}));
}

// read -o saves the card as a new image file that show and restore take,
// and never over a file that is there unless asked.
TEST_F(EepromTool, SavesTheCardAsAnImageFile) {
    const Bytes bg = kMatchRows[0].image;
    // The card starts as BG and is changed to the ramp further down, so the contents of a saved
    // file always tell which read wrote it.
    SeedImage(bg);
    const std::string saved = dir.file("saved.bin");
    ToolRun run = Tool({"--emulated", "read", "-o", saved});
    ASSERT_EQ(run.status, 0) << run.err;
    // The whole output is compared: saving prints these two lines and no hex dump.
    EXPECT_EQ(run.out, (std::vector<std::string>{"Card: the emulated card, image " + ImagePath(), "Saved the card in " + saved +
                                                 " (matches BG, row 7; GF, row 76; KE, row 141)"}));
    EXPECT_EQ(ts::ReadBytes(saved), bg);

    // Not over a file already there: neither an image nor anything else.
    SeedImage(Ramp());
    const std::string other = dir.file("other.txt");
    ts::WriteFile(other, "keep me");
    // One path holds a valid image and the other plain text, and both get the same refusal. By now
    // the card holds the ramp, so an overwrite of the saved BG image would show in its bytes.
    for (const std::string &taken : {saved, other}) {
        const std::string before = ts::ReadFile(taken);
        ToolRun again = Tool({"read", "--output", taken});
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.err, "korin-eeprom: " + taken + " already exists; nothing saved (add --force to replace it)\n");
        EXPECT_TRUE(again.out.empty());
        EXPECT_EQ(ts::ReadFile(taken), before);
    }
    // Nor through a link to another file.
    const std::string link = dir.file("link.bin");
    // The link leads to other.txt, so a read that followed it without --force would destroy the
    // text checked below.
    ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
    EXPECT_EQ(Tool({"read", "-o", link}).status, 1);
    EXPECT_EQ(ts::ReadFile(other), "keep me");

    // restore takes what read saved.
    ToolRun back = Tool({"restore", saved, "--yes"});
    EXPECT_EQ(back.status, 0) << back.err;
    // The card held the ramp before this restore, so finding BG here proves that the saved file
    // was really written back.
    EXPECT_EQ(Image(), bg);

    // --force replaces it.
    SeedImage(Ramp());
    ToolRun forced = Tool({"read", "-o", saved, "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    // The file held BG until this run, so the ramp can only have come from the forced save.
    EXPECT_EQ(ts::ReadBytes(saved), Ramp());
    // But only a regular file or a link: anything else is refused, and
    // stays as it was.
    const std::string fifo = dir.file("fifo"), directory = dir.file("directory");
    // Nothing has the FIFO open for reading, so an ordinary open for writing would wait without
    // end. The refusal therefore has to come from a look at the file's type before it is opened.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    for (const auto &[path, kind] : std::vector<std::pair<std::string, std::string>>{{fifo, "a FIFO"},
                                                                                     {directory, "a directory"}}) {
        ToolRun refused = Tool({"read", "-o", path, "--force"});
        EXPECT_EQ(refused.status, 1) << path;
        EXPECT_EQ(refused.err, "korin-eeprom: " + path + " is " + kind +
                                   "; nothing saved (--force replaces only a regular file or a link)\n");
    }
    struct stat st {};
    // lstat looks at the directory entry itself, so something else put in its place, even a link,
    // would fail the check.
    EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(lstat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    ToolRun throughLink = Tool({"read", "-o", link, "--force"});
    EXPECT_EQ(throughLink.status, 0) << throughLink.err;

    ToolRun json = Tool({"read", "-o", dir.file("third.bin"), "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    // With --json the path of the saved file is given in the document instead of in a sentence.
    EXPECT_EQ(Document(json)["saved_to"].string, dir.file("third.bin"));
    EXPECT_EQ(ts::ReadBytes(dir.file("third.bin")), Ramp());

    // --force means something only together with -o. Alone it is a usage error, status 2, and the
    // message points to the command's own help.
    ToolRun force = Tool({"read", "--force"});
    EXPECT_EQ(force.status, 2);
    EXPECT_EQ(force.err, "korin-eeprom read: --force needs -o FILE\nTry 'korin-eeprom read --help' for its usage.\n");
}

// show without FILE on the emulated card that was never used, and with the
// real card chosen, says what to do instead.
TEST_F(EepromTool, ShowWithoutAFileSaysWhatItReads) {
    struct Row {
        std::vector<std::string> args;
        const char *backend;  // KORIN_BACKEND; null: unset
        int status;
        std::string err;
    };
    const std::string never = "korin-eeprom: no emulated card has been used yet (there is no " + ImagePath() +
                              "); a programming run or 'korin-eeprom --emulated read' makes one\n";
    const std::string real = "korin-eeprom: show reads image files, and the real card is chosen; to see the card, "
                             "run 'korin-eeprom read' (or give show a FILE)\n";
    // The options must beat KORIN_BACKEND in both directions: --emulated wins over i2c-dev, and
    // --real-card wins over emulated. --bus chooses the real card even without --real-card. A
    // missing emulated card gives status 1, while asking show for the real card is a usage error
    // and gives 2.
    for (const Row &row : std::vector<Row>{
             {{"show"}, "emulated", 1, never},
             {{"--emulated", "show"}, "i2c-dev", 1, never},
             {{"show", "--real-card"}, "emulated", 2, real},
             {{"show", "--bus", "0"}, "emulated", 2, real},
             {{"show"}, "i2c-dev", 2, real},
         }) {
        ts::SetEnv("KORIN_BACKEND", row.backend);
        ToolRun run = Tool(row.args);
        EXPECT_EQ(run.status, row.status) << ::testing::PrintToString(row.args);
        EXPECT_EQ(run.err, row.err) << ::testing::PrintToString(row.args);
        EXPECT_TRUE(run.out.empty());
        // This test seeds no image, so the file can exist only if show created it.
        EXPECT_FALSE(ts::FileExists(ImagePath())) << "show made the card";
    }
}

// What a command prints must reach its file: written to a full device, it
// fails and says so.
TEST_F(EepromTool, FailsWhenItsOutputCannotBeWritten) {
    // /dev/full is a Linux device on which writes fail with "No space left on device". Systems
    // without it skip the test.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    SeedImage(Ramp());
    Bytes oneOff = Ramp();
    // One byte differs from the card, so restore has something to write and a result line to
    // print.
    oneOff[0x41] = 0x0A;
    ts::WriteFile(dir.file("image.bin"), std::string(oneOff.begin(), oneOff.end()));
    // The diff compares a file with itself, which would normally end with status 0, so a status of
    // 1 here comes from the failed output and not from a difference.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"show", ImagePath()}, {"show", "--json", ImagePath()}, {"read"}, {"codes"}, {"codes", "BG"},
             {"list-backups"}, {"--version"}, {"--help"}, {"show", "--help"}, {"diff", ImagePath(), ImagePath()},
             {"restore", dir.file("image.bin"), "--yes"}}) {
        // Only the standard output goes to the device. The error stream is still collected, which
        // is how the message can be checked.
        ToolRun run = FinishTool(StartTool(dir.path(), args, ToolStart{"/dev/full", {}, ""}));
        EXPECT_EQ(run.status, 1) << ::testing::PrintToString(args);
        EXPECT_EQ(run.err, "korin-eeprom: cannot write the output: No space left on device\n")
            << ::testing::PrintToString(args);
    }
}

// A name someone chose to hold terminal commands reaches the terminal
// escaped in every line that names it.
TEST_F(EepromTool, EscapesTheFileNamesItPrints) {
    SeedImage(Ramp());
    // The name holds an escape sequence that erases the line, a carriage return, and words that
    // look like the tool's own report. Printed raw, it could replace the real line on the screen.
    // The last byte, FF, is not valid UTF-8.
    const std::string raw = dir.file("x\x1b[2K\rWrote 0 bytes\xff.bin");
    // The form expected on the screen: a control or non-ASCII byte becomes \x and two capital hex
    // digits, so a carriage return shows as \x0D. Ordinary characters stay as they are.
    const std::string shown = dir.file("x\\x1B[2K\\x0DWrote 0 bytes\\xFF.bin");
    Bytes oneOff = Ramp();
    oneOff[0x41] = 0x0A;
    ts::WriteFile(raw, std::string(oneOff.begin(), oneOff.end()));
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string line;  // a line of the output that names the file
    };
    // The order matters. The image differs from the card at 0x41 only, so diff ends with 1 and the
    // first restore writes 1 byte. The second restore then finds the card equal to the file and
    // writes nothing. The last row fails because the file already exists.
    for (const Row &row : std::vector<Row>{
             {{"show", raw}, 0, shown},
             {{"diff", raw, "card"}, 1, "A: " + shown},
             {{"diff", raw, raw}, 0, shown + " and " + shown + " hold the same 256 bytes"},
             {{"restore", raw, "--yes"}, 0, "Wrote 1 byte; the card now holds " + shown},
             {{"restore", raw, "--yes"}, 0, "The card already holds " + shown + "; nothing written"},
             {{"read", "-o", raw}, 1, ""},
         }) {
        ToolRun run = Tool(row.args);
        EXPECT_EQ(run.status, row.status) << ::testing::PrintToString(row.args) << run.err;
        if (!row.line.empty()) {
            EXPECT_TRUE(Has(run.out, row.line)) << Joined(run.out);
        }
        // Both streams are searched for the three raw bytes, so a line that is not compared above
        // cannot let one through either.
        for (const std::string &text : {Joined(run.out), run.err})
            EXPECT_EQ(text.find_first_of("\x1b\r\xff"), std::string::npos) << text;
    }
    ToolRun saved = Tool({"read", "-o", raw});
    EXPECT_EQ(saved.err, "korin-eeprom: " + shown + " already exists; nothing saved (add --force to replace it)\n");
    // Adding another escape character names a file that does not exist, which brings the name into
    // the error message for a failed open.
    ToolRun missing = Tool({"show", raw + "\x1b"});
    EXPECT_EQ(missing.err.find('\x1b'), std::string::npos) << missing.err;
}

// A stop signal the tool was started with ignored (nohup, a script's
// background job) stays ignored while restore writes: it runs to its end.
TEST_F(EepromTool, RestoreKeepsASignalIgnoredFromTheStart) {
    for (int signo : {SIGHUP, SIGINT}) {
        // Seeded on each pass, because the pass before leaves the card full of 0A and a second
        // restore would have nothing to write.
        SeedImage(Ramp());
        const std::string file = dir.file("wanted.bin");
        // On the ramp the byte at offset 0x0A already holds 0A, so 255 of the 256 bytes differ.
        // That is the count in the line expected below.
        ts::WriteFile(file, std::string(256, '\x0A'));
        StartedTool tool = StartTool(dir.path(), {"restore", file, "--yes"}, ToolStart{"", {signo}, ""});
        // Waits for the first changed byte, so the signal is sent once writing has begun. Sent
        // earlier, it would say nothing about how restore treats it.
        ASSERT_TRUE(WaitUntilImageDiffers(Ramp()));
        ASSERT_EQ(kill(tool.pid, signo), 0);
        ToolRun run = FinishTool(tool);
        EXPECT_EQ(run.status, 0) << "signal " << signo << ": " << run.err;
        EXPECT_TRUE(Has(run.out, "Wrote 255 bytes; the card now holds " + file)) << Joined(run.out);
        // The full image shows that the restore went on to the last byte and did not merely end
        // with status 0.
        EXPECT_EQ(Image(), Bytes(256, 0x0A));
    }
}

// An option wins over the setting it stands for, and the other settings
// stay as they are.
TEST_F(EepromTool, CardOptionsWinOverTheSettings) {
    SeedImage(kMatchRows[0].image);
    ts::SetEnv("KORIN_BACKEND", "i2c-dev");
    ToolRun emulated = Tool({"read", "--emulated"});
    EXPECT_EQ(emulated.status, 0) << emulated.err;
    ASSERT_FALSE(emulated.out.empty());
    EXPECT_EQ(emulated.out.front(), "Card: the emulated card, image " + ImagePath());

    ts::SetEnv("KORIN_BACKEND", "emulated");
    // A bus from the settings is in place here as well, so the second command line also puts --bus
    // against KORIN_I2C_BUS.
    ts::SetEnv("KORIN_I2C_BUS", "7");
    // KORIN_BACKEND says emulated, and the emulated card is seeded and would answer. Failing to
    // reach the card therefore shows that the option chose the real one.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--real-card", "read"}, {"read", "--bus", "no such adapter"}}) {
        ToolRun real = Tool(args);
        EXPECT_EQ(real.status, 1) << ::testing::PrintToString(args);
        EXPECT_TRUE(real.out.empty());
        EXPECT_NE(real.err.find("korin-eeprom: cannot reach the card: "), std::string::npos) << real.err;
    }
    // Neither the failed runs nor the emulated read may have changed the emulated card.
    EXPECT_EQ(Image(), kMatchRows[0].image);
}

// The words bash's completion offers for a command line whose last word is
// being typed, with the tool found on PATH as a user's shell finds it.
std::vector<std::string> Completions(const ts::TempDir &dir, const std::vector<std::string> &words) {
    // Makes a word literal for the shell. Within single quotes only the quote itself needs care:
    // it closes the string, adds an escaped quote and opens the string again, so it's becomes
    // 'it'\''s'.
    auto quoted = [](const std::string &w) {
        std::string q = "'";
        for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    // The script does what bash does when Tab is pressed: it fills COMP_WORDS and COMP_CWORD,
    // calls the completion function and prints COMPREPLY. It exits with 3 if the completion file
    // cannot be loaded and with 4 if the file registers nothing for korin-eeprom.
    std::string script = "source " + quoted(DALCREST_COMPLETION) + " || exit 3\n" +
                         "PATH=" + quoted(ts::BinDir()) + ":$PATH\nCOMP_WORDS=(";
    for (const std::string &w : words) script += quoted(w) + " ";
    // The last word is the one being completed, so its index is the size less one. The list must
    // not be empty, or the subtraction would wrap around.
    script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
              "\ncomplete -p korin-eeprom >/dev/null || exit 4\n_korin_eeprom\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const std::string here = dir.file("completing");
    // From the second call in a test on, the directory already exists and mkdir fails, so its
    // result is not looked at.
    mkdir(here.c_str(), 0700);
    ts::WriteFile(dir.file("complete.sh"), script);
    // The script runs inside a directory of its own, so a file created by accident during
    // completion turns up there and can be looked for.
    const std::string command = "cd " + quoted(here) + " && bash " + quoted(dir.file("complete.sh")) + " >" +
                                quoted(dir.file("completions.txt"));
    EXPECT_EQ(std::system(command.c_str()), 0) << script;
    std::vector<std::string> offered = ts::ReadLines(dir.file("completions.txt"));
    // With an empty COMPREPLY, printf still prints one empty line. Removing empty lines turns that
    // into an empty list.
    offered.erase(std::remove(offered.begin(), offered.end(), std::string()), offered.end());
    // Sorted, so that tests need not depend on the order in which the completion offers its words.
    std::sort(offered.begin(), offered.end());
    return offered;
}

// The installed completion completes commands, options, codes and the
// names of the backups restore takes.
TEST_F(EepromTool, CompletesCommandsOptionsCodesAndBackups) {
    // No tool run comes before this in the test, so the directory that holds the backups has to be
    // made by hand.
    ASSERT_EQ(mkdir(StateDir().c_str(), 0700), 0);
    const std::string a = "backup-20261224T100000Z-7-1.bin", b = "backup-20261225T100000Z-8-1.bin";
    for (const std::string &name : {a, b}) ts::WriteFile(ts::Join(StateDir(), name), std::string(256, '\x0A'));
    struct Row {
        std::vector<std::string> words;
        std::vector<std::string> offered;  // sorted
    };
    // The value after --bus must not be taken for the command, so "li" still completes to
    // list-backups. Codes are offered in capitals whatever was typed, and EJ is offered once
    // although two catalogue rows carry it.
    for (const Row &row : std::vector<Row>{
             {{"korin-eeprom", "--j"}, {"--json"}},
             {{"korin-eeprom", "--emulated", "re"}, {"read", "restore"}},
             {{"korin-eeprom", "--bus", "3", "li"}, {"list-backups"}},
             {{"korin-eeprom", "read", "--f"}, {"--force"}},
             {{"korin-eeprom", "restore", "--y"}, {"--yes"}},
             {{"korin-eeprom", "codes", "b"}, {"BG", "BH", "BK", "BM", "BP"}},
             {{"korin-eeprom", "--json", "codes", "ej"}, {"EJ"}},
             // No code begins with C: the listing's heading is no code.
             {{"korin-eeprom", "program", "c"}, {}},
             {{"korin-eeprom", "restore", ""}, {a, b, "latest"}},
             {{"korin-eeprom", "restore", "backup-20261225"}, {b}},
             {{"korin-eeprom", "--emulated", "restore", "la"}, {"latest"}},
         }) {
        EXPECT_EQ(Completions(dir, row.words), row.offered) << ::testing::PrintToString(row.words);
    }
    // A name is offered as it is, quoted, and never run.
    const std::string odd = "backup-20261226T100000Z-9-1$(date>ran).bin";
    // If the name were ever expanded by the shell, the $(...) in it would run date and leave a
    // file called ran in the current directory.
    ts::WriteFile(ts::Join(StateDir(), odd), std::string(256, '\x0A'));
    // The $, the parentheses and the > come back with a backslash before each, so the completed
    // command line passes the name to restore as plain text.
    EXPECT_EQ(Completions(dir, {"korin-eeprom", "restore", "backup-20261226"}),
              std::vector<std::string>{"backup-20261226T100000Z-9-1\\$\\(date\\>ran\\).bin"});
    EXPECT_FALSE(ts::FileExists(dir.file("completing/ran"))) << "completing ran a backup's name";
    // An empty last word asks for every command. The test looks for these six and lets the
    // completion offer others besides.
    const std::vector<std::string> commands = Completions(dir, {"korin-eeprom", ""});
    for (const char *command : {"codes", "show", "read", "diff", "restore", "list-backups"})
        EXPECT_NE(std::find(commands.begin(), commands.end(), command), commands.end()) << command;
}

}  // namespace
}  // namespace drivertest

#else  // Windows

#include <string>
#include <vector>

namespace drivertest {
namespace {

// On Windows the fixture adds nothing to the harness: the one test here calls RunTool directly and
// needs no emulated card.
class EepromTool : public DriverTest {};

// Windows has no i2c-dev: detect reports the driver search instead. From
// the build, the search finds both variants beside the tool and a run
// loads the WDM one.
TEST_F(EepromTool, DetectReportsTheDriverSearchFromTheBuild) {
    ToolRun words = RunTool(dir.path(), {"detect"});
    EXPECT_EQ(words.status, 0) << words.err;
    // Guards the two reads below: the second line names the directory searched, and the last line
    // gives the next step. With at least three lines these cannot be the same line.
    ASSERT_GE(words.out.size(), 3u);
    // Both libraries must be listed on one line, under the directory that holds the built tool.
    EXPECT_EQ(words.out[1], "  " + ts::BinDir() + ": KorinTV2K.dll, KorinTV32.dll");
    EXPECT_EQ(words.out.back(), "Next: program the card: korin-eeprom program CODE (korin-eeprom codes lists the codes)");
    EXPECT_EQ(words.err, "");
}

}  // namespace
}  // namespace drivertest

#endif
