// The Linux program's command line. The dialog itself takes no arguments;
// these options answer questions about the program, or set up the run,
// before any window exists.
#ifndef DALCREST_COMMAND_LINE_H
#define DALCREST_COMMAND_LINE_H

#include <string>

namespace layer {

struct CommandLine {
    bool runDialog = true;  // false: print and end with `status`
    int status = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

CommandLine ParseCommandLine(int argc, const char *const *argv);

}  // namespace layer

#endif
