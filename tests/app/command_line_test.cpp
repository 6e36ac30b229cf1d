// The Linux program's command line, given to the real program as a user
// types it. No display is reachable during these runs: an option that
// opened a window, or even started the toolkit, would fail instead of
// printing its answer.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>


#include <string>
#include <vector>

// POSIX leaves this declaration to the program itself.
extern char **environ;

namespace {

using namespace testing_support;

using ProgramResult = CapturedRun;

ProgramResult Program(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv = {}) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            entry.rfind("QT_QPA_PLATFORM=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return RunCaptured(Join(BinDir(), "dalcrest"), args, env);
}

// A row with an empty err demands an empty standard error; any other err must be found there
// together with the hint in kTry.
struct Case {
    std::vector<std::string> args;
    int status;
    const char *out;  // the start of standard output
    const char *err;  // a part of standard error
};

const char kHelp[] = "Usage: dalcrest [OPTION]...\n";
const char kTry[] = "\nTry 'dalcrest --help' for the options.\n";

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, AnswersWithoutAWindow) {
    const Case &c = GetParam();
    ProgramResult run = Program(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Compares a prefix: for kHelp the first 28 characters, leaving the option list to the test
    // below. An empty out sets no condition.
    EXPECT_EQ(run.out.substr(0, std::string(c.out).size()), c.out) << run.out;
    if (*c.err) {
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(kTry), std::string::npos) << run.err;
    } else {
        EXPECT_EQ(run.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(Case{{"--help"}, 0, kHelp, ""},
                      Case{{"--version"}, 0, "dalcrest " DALCREST_VERSION "\n", ""},
                      Case{{"--version", "--help"}, 0, kHelp, ""},
                      Case{{"--help", "--version"}, 0, kHelp, ""},
                      Case{{"--bogus"}, 2, "", "dalcrest: unknown option '--bogus'"},
                      Case{{"--help", "--bogus"}, 2, "", "unknown option '--bogus'"},
                      Case{{"-h"}, 2, "", "unexpected argument '-h'"},
                      Case{{"card"}, 2, "", "unexpected argument 'card'"},
                      Case{{""}, 2, "", "unexpected argument ''"},
                      Case{{"--"}, 2, "", "unexpected argument '--'"},
                      Case{{"--help=yes"}, 2, "", "option '--help' takes no value"},
                      Case{{"--version="}, 2, "", "option '--version' takes no value"},
                      Case{{"-platform", "offscreen"}, 2, "", "unexpected argument '-platform'"},
                      Case{{"--real-card", "--help"}, 0, kHelp, ""},
                      Case{{"--real-card=3", "--version"}, 0, "dalcrest 1.0\n", ""},
                      Case{{"--real-card="}, 2, "",
                           "option '--real-card=': no bus given after '='; name its adapter or give its number"},
                      Case{{"--real-card", "x"}, 2, "", "unexpected argument 'x'"},
                      Case{{"--emulated", "--help"}, 0, kHelp, ""},
                      Case{{"--emulated=yes"}, 2, "", "option '--emulated' takes no value"},
                      Case{{"--emulated", "--real-card"}, 2, "",
                           "option '--real-card': --emulated and --real-card choose different cards"},
                      Case{{"--real-card=0", "--emulated"}, 2, "",
                           "option '--emulated': --emulated and --real-card choose different cards"}));

TEST(CommandLineHelp, ListsEveryOption) {
    ProgramResult run = Program({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char *option : {"\n  --help ", "\n  --version ", "\n  --real-card[=BUS] ", "\n  --emulated "})
        EXPECT_NE(run.out.find(option), std::string::npos) << option << " missing from:\n" << run.out;
}

// Without a display the program says so in one line and exits 1, instead
// of the toolkit's abort and its lines about plugins.
struct DisplayCase {
    const char *label;
    std::vector<std::string> env;
    std::string err;
};
void PrintTo(const DisplayCase &c, std::ostream *os) { *os << c.label; }

class NoDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(NoDisplay, IsOneLineAndStatusOne) {
    const DisplayCase &c = GetParam();
    // The loader's own account of what it loaded: the driver library must
    // not be among it, since nothing could be done with it.
    TempDir loads;
    std::vector<std::string> env = c.env;
    env.push_back("LD_DEBUG=files");
    env.push_back("LD_DEBUG_OUTPUT=" + loads.file("ld"));
    ProgramResult run = Program({}, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    const std::vector<std::string> written = DirectoryNames(loads.path());
    EXPECT_FALSE(written.empty()) << "the loader wrote no account";
    for (const std::string &name : written)
        EXPECT_EQ(ReadFile(loads.file(name)).find("KorinTV"), std::string::npos) << "the driver was loaded";
}

INSTANTIATE_TEST_SUITE_P(
    Each, NoDisplay,
    ::testing::Values(DisplayCase{"NoneSet", {},
                                  "dalcrest: cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set "
                                  "(start it in a graphical session)\n"},
                      // No X server has this number: its socket is missing.
                      DisplayCase{"NobodyServesIt", {"DISPLAY=:64999"},
                                  "dalcrest: cannot open the display :64999: could not connect to display :64999\n"}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
