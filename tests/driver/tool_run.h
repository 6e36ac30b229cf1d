// korin-eeprom run as a separate program, as a user runs it: with no
// terminal at all, or on a pseudo-terminal where a person answers its
// question.
#ifndef DALCREST_TESTS_TOOL_RUN_H
#define DALCREST_TESTS_TOOL_RUN_H

#ifndef _WIN32

#include <string>
#include <vector>

namespace drivertest {

struct ToolRun {
    int status = -1;  // the exit status; -1 when it did not exit normally
    std::vector<std::string> out;
    std::string err;
};

// stdin is /dev/null; stdout and stderr land in files under scratch.
ToolRun RunTool(const std::string &scratch, const std::vector<std::string> &args);

// stdin, stdout and stderr are one pseudo-terminal; once `prompt` has been
// printed, `answer` is typed. Everything the terminal showed lands in out
// (line ends without their CR), err stays empty.
ToolRun RunToolOnTerminal(const std::vector<std::string> &args, const std::string &prompt,
                          const std::string &answer);

}  // namespace drivertest

#endif
#endif
