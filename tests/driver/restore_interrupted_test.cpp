// korin-eeprom restore stopped by a signal, on a terminal as a user stops
// it: the byte being written is finished, no other is begun, the tool says
// how far it got and how to go back, exits non-zero, and leaves nothing in
// the directories but the card and its backup.
#include "tests/driver/driver_harness.h"
#include "tests/driver/tool_run.h"
#include "driver/backup_card.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace drivertest {
namespace {

using Bytes = std::vector<uint8_t>;

// The terminal echoes a typed ^C where the cursor is, before the tool's
// own words.
void DropEchoedCtrlC(std::vector<std::string> &lines) {
    for (std::string &line : lines)
        if (line.rfind("^C", 0) == 0) line.erase(0, 2);
}

struct Stop {
    const char *label;
    int signo;
    const char *name;
    bool typed;  // ^C on the terminal rather than kill
};
void PrintTo(const Stop &s, std::ostream *os) { *os << s.label; }

const Stop kStops[] = {
    {"CtrlC", SIGINT, "SIGINT", true},
    {"Term", SIGTERM, "SIGTERM", false},
    {"Hangup", SIGHUP, "SIGHUP", false},
    {"Quit", SIGQUIT, "SIGQUIT", false},
};

class Interrupted : public DriverTest, public ::testing::WithParamInterface<Stop> {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        SeedImage(Ramp());
        ASSERT_EQ(mkdir(StateDir().c_str(), 0700), 0);
        // 0x0A is the one byte of the ramp that the file does not change.
        ts::WriteFile(File(), std::string(256, '\x0A'));
    }
    std::string File() const { return dir.file("wanted.bin"); }

    // Sends the row's signal to the tool.
    void Send(pid_t tool, int terminal) const {
        if (GetParam().typed) {
            ASSERT_EQ(write(terminal, "\x03", 1), 1);
        } else {
            ASSERT_EQ(kill(tool, GetParam().signo), 0);
        }
    }
    // Nothing the tool made is left but the backups and the label of their
    // card: no scratch file of a save, no lock file.
    void ExpectOnlyTheCardAndItsBackups() const {
        for (const std::string &name : ts::DirectoryNames(StateDir()))
            EXPECT_TRUE(name.rfind("backup-", 0) == 0 || name == korin::CardLabelName(EmulatedCardTag()))
                << "left in the state directory: " << name;
        std::vector<std::string> names = ts::DirectoryNames(dir.path());
        EXPECT_EQ(names, (std::vector<std::string>{"card.bin", "state", "trace.txt", "wanted.bin"}));
    }
};

TEST_P(Interrupted, WhileWritingItStopsAfterTheByteInFlight) {
    const Stop &stop = GetParam();
    ToolRun run = RunToolOnTerminal(
        {"restore", File()},
        {TerminalStep{"[y/N] ", "y\n", {}},
         TerminalStep{"Backup of the card as it was: ", "", [&](pid_t tool, int terminal) {
                          ASSERT_TRUE(WaitUntilImageDiffers(Ramp()));
                          Send(tool, terminal);
                      }}});

    EXPECT_EQ(run.status, 128 + stop.signo);
    const std::vector<std::string> backups = Backups();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(ts::ReadBytes(backups[0]), Ramp());

    // "korin-eeprom: interrupted (SIGINT): 80 of 255 bytes written, 175 still differ from FILE"
    const std::string head = std::string("korin-eeprom: interrupted (") + stop.name + "): ";
    DropEchoedCtrlC(run.out);
    auto said = std::find_if(run.out.begin(), run.out.end(),
                             [&](const std::string &line) { return line.rfind(head, 0) == 0; });
    ASSERT_NE(said, run.out.end()) << "no word of the interruption in:\n" << ::testing::PrintToString(run.out);
    unsigned written = 0, total = 0, differ = 0;
    char rest[4096] = "";
    ASSERT_EQ(std::sscanf(said->c_str() + head.size(), "%u of %u bytes written, %u still differ from %4095[^\n]",
                          &written, &total, &differ, rest),
              4)
        << *said;
    EXPECT_EQ(total, 255u);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, 255u) << "the restore ran to its end";
    EXPECT_EQ(differ, 255u - written);
    EXPECT_EQ(rest, File());
    ASSERT_NE(std::next(said), run.out.end());
    EXPECT_EQ(*std::next(said), "korin-eeprom: the card as it was is in " + backups[0] +
                                    "; to go back: korin-eeprom restore " + backups[0]);
    EXPECT_TRUE(std::none_of(run.out.begin(), run.out.end(),
                             [](const std::string &line) { return line.rfind("Wrote ", 0) == 0; }));

    // The first `written` differing bytes are the file's, the rest the card's.
    Bytes expected = Ramp();
    unsigned done = 0;
    for (int i = 0; i < 256 && done < written; ++i)
        if (expected[i] != 0x0A) expected[i] = 0x0A, ++done;
    EXPECT_EQ(Image(), expected);
    ExpectOnlyTheCardAndItsBackups();

    // The command it printed puts the card back.
    ToolRun back = RunTool(dir.path(), {"restore", backups[0], "--yes"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(Image(), Ramp());
}

TEST_P(Interrupted, AtThePromptNothingIsWritten) {
    const Stop &stop = GetParam();
    ToolRun run = RunToolOnTerminal({"restore", File()},
                                    {TerminalStep{"[y/N] ", "", [&](pid_t tool, int terminal) { Send(tool, terminal); }}});
    EXPECT_EQ(run.status, 128 + stop.signo);
    DropEchoedCtrlC(run.out);
    EXPECT_NE(std::find(run.out.begin(), run.out.end(),
                        std::string("korin-eeprom: interrupted (") + stop.name + "); nothing written"),
              run.out.end());
    EXPECT_EQ(Image(), Ramp());
    EXPECT_TRUE(Backups().empty());
    ExpectOnlyTheCardAndItsBackups();
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::ValuesIn(kStops),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
}  // namespace drivertest
