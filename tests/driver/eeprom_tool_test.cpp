// korin-eeprom, run as a user runs it: on the image a programming run left,
// on the backup taken before it, and on files that are not card images.
#include "tests/driver/driver_harness.h"
#include "tests/driver/tool_run.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace drivertest {
namespace {

class EepromTool : public DriverTest {
protected:
    // Runs the tool with the given arguments, the test's settings in its
    // environment.
    ToolRun Tool(const std::vector<std::string> &args) const { return RunTool(dir.path(), args); }

    // Programs row "BG" over a ramp through the real library; returns the
    // backup the library took.
    std::string ProgramRowBG() {
        SeedImage(Ramp());
        Library lib(WdmLibrary());
        EXPECT_EQ(lib.HWInit(), 1);
        for (auto [offset, value] : std::vector<std::pair<uint8_t, uint8_t>>{
                 {0x41, 0x0A}, {0x42, 0x97}, {0xFC, 0x00}, {0xFD, 0x01}, {0xFE, 0x3A}, {0xFF, 0x5C}})
            EXPECT_EQ(lib.Write(offset, value), 1);
        lib.Unload();
        std::vector<std::string> backups = Backups();
        return backups.size() == 1 ? backups[0] : std::string();
    }
};

bool Has(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(EepromTool, ShowsTheProgrammedCard) {
    ProgramRowBG();
    ToolRun run = Tool({"show", ImagePath()});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.front(), ImagePath());
    EXPECT_TRUE(Has(run.out, "40: 40 0A 97 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F"));
    EXPECT_TRUE(Has(run.out, "F0: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB 00 01 3A 5C"));
    EXPECT_TRUE(Has(run.out, "  0x41=0A 0x42=97 0xFC=00 0xFD=01 0xFE=3A 0xFF=5C"));
    EXPECT_TRUE(Has(run.out, "  ProductLine 1, SoundPath 0, TunerModule 0, TunerStyle 1, TunerBrand 2,"));
    EXPECT_TRUE(Has(run.out, "  TunerSystem 9, SoundType 3, Remote 1"));
    EXPECT_TRUE(Has(run.out, "  Maker identifier 3A 5C: present"));
    EXPECT_TRUE(Has(run.out, "  Catalogue: matches BG, row 7; GF, row 76; KE, row 141"));
    EXPECT_EQ(run.err, "");
}

TEST_F(EepromTool, ShowsTheBackupAsTheCardWasBefore) {
    std::string backup = ProgramRowBG();
    ASSERT_FALSE(backup.empty());
    ToolRun run = Tool({"show", backup});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.front(), backup);
    EXPECT_TRUE(Has(run.out, "40: 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F"));
    EXPECT_TRUE(Has(run.out, "  0x41=41 0x42=42 0xFC=FC 0xFD=FD 0xFE=FE 0xFF=FF"));
    EXPECT_TRUE(Has(run.out, "  Maker identifier FE FF: absent (not programmed, or not this maker's card)"));
    EXPECT_TRUE(Has(run.out, "  Catalogue: matches no catalogue row"));
}

TEST_F(EepromTool, ShowsTheEmulatedCardWhenNoFileIsGiven) {
    ProgramRowBG();
    ToolRun run = Tool({"show"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.front(), ImagePath());
    EXPECT_TRUE(Has(run.out, "  Catalogue: matches BG, row 7; GF, row 76; KE, row 141"));
}

TEST_F(EepromTool, ReadsTheCardThroughTheBackend) {
    ProgramRowBG();
    ToolRun run = Tool({"read"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.front(), "card (emulated back-end)");
    EXPECT_TRUE(Has(run.out, "40: 40 0A 97 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F"));
    EXPECT_EQ(Backups().size(), 1u) << "reading the card writes nothing, so backs nothing up";
}

TEST_F(EepromTool, ReadFailsWhenNoPartAnswers) {
    SeedImage(Ramp());
    ts::SetEnv("KORIN_EMULATE_FAULT", "absent");
    ToolRun run = Tool({"read"});
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("did not answer"), std::string::npos) << run.err;
    EXPECT_EQ(Image(), Ramp());
}

struct BadSize {
    const char *label;
    size_t size;
};
void PrintTo(const BadSize &b, std::ostream *os) { *os << b.size << " bytes"; }

class EepromToolBadSize : public EepromTool, public ::testing::WithParamInterface<BadSize> {};

TEST_P(EepromToolBadSize, RefusesAFileThatIsNotACardImage) {
    std::string file = dir.file("odd.bin");
    ts::WriteFile(file, std::string(GetParam().size, '\x5A'));
    ToolRun run = Tool({"show", file});
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("holds " + std::to_string(GetParam().size) + " bytes; a card image holds 256"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ts::ReadFile(file), std::string(GetParam().size, '\x5A'));
}

INSTANTIATE_TEST_SUITE_P(Sizes, EepromToolBadSize,
                         ::testing::Values(BadSize{"empty", 0}, BadSize{"short", 10}, BadSize{"long", 257}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(EepromTool, SaysWhenTheFileCannotBeRead) {
    ToolRun run = Tool({"show", dir.file("no-such.bin")});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("cannot read"), std::string::npos) << run.err;
}

TEST_F(EepromTool, ExplainsItsUsage) {
    ToolRun bare = Tool({});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.err.rfind("usage: korin-eeprom [OPTION]... COMMAND [ARGUMENT]...\n", 0), 0u) << bare.err;
    EXPECT_TRUE(bare.out.empty());
    ToolRun help = Tool({"--help"});
    EXPECT_EQ(help.status, 0);
    ASSERT_FALSE(help.out.empty());
    EXPECT_EQ(help.out.front(), "usage: korin-eeprom [OPTION]... COMMAND [ARGUMENT]...");
    for (const char *command : {"show [FILE]", "read", "diff A B", "restore FILE|NAME|latest [--yes]", "list-backups"})
        EXPECT_TRUE(std::any_of(help.out.begin(), help.out.end(),
                                [&](const std::string &line) {
                                    const std::string head = std::string("  ") + command;
                                    return line == head || line.rfind(head + " ", 0) == 0;
                                }))
            << "the help lists no " << command;
    EXPECT_EQ(help.err, "");
}

// --version, and --help after any command or before it, answer at once
// with the command's own usage, whatever else the line holds.
TEST_F(EepromTool, AnswersVersionAndEachCommandsHelp) {
    struct Row {
        std::vector<std::string> args;
        std::string first;  // the first line of the output
    };
    for (const Row &row : std::vector<Row>{
             {{"--version"}, "korin-eeprom 1.0"},
             {{"read", "--version"}, "korin-eeprom 1.0"},
             {{"show", "--help"}, "usage: korin-eeprom show [FILE]"},
             {{"--help", "show"}, "usage: korin-eeprom show [FILE]"},
             {{"read", "-h"}, "usage: korin-eeprom read [-o FILE [--force]]"},
             {{"diff", "--help"}, "usage: korin-eeprom diff A B"},
             {{"restore", "no-such.bin", "--help"}, "usage: korin-eeprom restore FILE|NAME|latest [--yes]"},
             {{"list-backups", "--json", "--help"}, "usage: korin-eeprom list-backups"},
         }) {
        ToolRun run = Tool(row.args);
        EXPECT_EQ(run.status, 0) << ::testing::PrintToString(row.args) << run.err;
        ASSERT_FALSE(run.out.empty()) << ::testing::PrintToString(row.args);
        EXPECT_EQ(run.out.front(), row.first) << ::testing::PrintToString(row.args);
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
}  // namespace drivertest

#endif
