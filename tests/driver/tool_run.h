// korin-eeprom run as a separate program, as a user runs it: with no
// terminal at all, or on a pseudo-terminal where a person answers its
// question.
#ifndef DALCREST_TESTS_TOOL_RUN_H
#define DALCREST_TESTS_TOOL_RUN_H

#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace drivertest {

struct ToolRun {
    int status = -1;  // the exit status; -1 when it did not exit normally
    std::vector<std::string> out;
    std::string err;
};

// stdin is the null device; stdout and stderr land in files under scratch,
// which must exist. program is a copy of the tool elsewhere, or empty for
// the built one.
ToolRun RunTool(const std::string &scratch, const std::vector<std::string> &args, const std::string &program = "");

#ifndef _WIN32

// A run of RunTool's kind that goes on while the test does something else.
struct StartedTool {
    pid_t pid = -1;
    std::string scratch;
};
StartedTool StartTool(const std::string &scratch, const std::vector<std::string> &args,
                      const std::string &program = "");
// How else to start it: standard output to another file (a device such as
// /dev/full), signals ignored from the start, as nohup or a shell's
// background job starts a program, and the program as for RunTool.
struct ToolStart {
    std::string out;  // empty: the file under scratch
    std::vector<int> ignored;
    std::string program;
    // Descriptors (1, 2) closed when it starts, as `>&-` starts it.
    std::vector<int> closed = {};
    // Signals that have come already: blocked and pending when it starts,
    // as one that arrives before the program can look at it.
    std::vector<int> pending = {};
    // Its current directory; empty: the test's.
    std::string cwd = {};
};
StartedTool StartTool(const std::string &scratch, const std::vector<std::string> &args, const ToolStart &how);
// Waits for it to end.
ToolRun FinishTool(const StartedTool &tool);

// One step of a run on a terminal: once the terminal has shown `seen`
// (after what the previous step saw), `act` is called with the tool's
// process and the terminal's controlling side, then `typed` is typed.
struct TerminalStep {
    std::string seen;
    std::string typed;
    std::function<void(pid_t tool, int terminal)> act;
};

// stdin, stdout and stderr are one pseudo-terminal, driven by the steps.
// Everything the terminal showed lands in out (line ends without their CR),
// err stays empty. With stdoutTo, standard output goes to that file
// instead, as `> FILE` sends it; with stdinFrom, standard input comes
// from that file, as `< FILE` takes it.
ToolRun RunToolOnTerminal(const std::vector<std::string> &args, const std::vector<TerminalStep> &steps,
                          const std::string &stdoutTo = "", const std::string &stdinFrom = "");
// Once `prompt` has been printed, `answer` is typed.
ToolRun RunToolOnTerminal(const std::vector<std::string> &args, const std::string &prompt,
                          const std::string &answer);

#endif

}  // namespace drivertest

#endif
