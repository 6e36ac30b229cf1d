// The Linux program's command line. The dialog itself takes no arguments;
// these options answer questions about the program, or set up the run,
// before any window exists.
#ifndef DALCREST_COMMAND_LINE_H
#define DALCREST_COMMAND_LINE_H

#include <string>
#include <utility>
#include <vector>

namespace layer {

struct CommandLine {
    bool runDialog = true;  // false: print and end with `status`
    int status = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
    // Settings of the driver library the options chose, in the order given;
    // they must be in the environment before the library is loaded.
    std::vector<std::pair<std::string, std::string>> settings;
};

CommandLine ParseCommandLine(int argc, const char *const *argv);

// Puts the chosen settings into the process environment.
void ApplyCommandLine(const CommandLine &command);

}  // namespace layer

#endif
