// korin-eeprom: shows what a card's EEPROM holds, from a backup file, from
// the emulated card, or from the card itself, compares images, lists the
// catalogue, saves the card, and puts a backup back, so a user can see the
// card before and after programming and undo a run.
#include "driver/settings.h"
#include "tool/eeprom_tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Whether a person can answer on standard input, or watch standard error.
// On Windows the C runtime's isatty is true for any character device, NUL
// included, so only a console counts.
bool IsTerminal(int fd) {
#ifdef _WIN32
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(fd == 0 ? STD_INPUT_HANDLE : STD_ERROR_HANDLE), &mode) != 0;
#else
    return isatty(fd) != 0;
#endif
}

}  // namespace

int main(int argc, char **argv) {
    if (korin::RefuseSecureExecution("korin-eeprom")) return 1;
    std::vector<std::string> args(argv + 1, argv + argc);
    korin_tool::Io io{stdin, stdout, stderr, IsTerminal(0), IsTerminal(2)};
    int status = korin_tool::Run(args, io);
    // Run has flushed and checked the output; closing it is the last
    // chance for a write the system deferred to fail.
    errno = 0;
    if (std::fclose(stdout) != 0) {
        std::fprintf(stderr, "korin-eeprom: cannot write the output: %s\n",
                     errno ? std::strerror(errno) : "closing it failed");
        if (status == 0) status = 1;
    }
    if (std::fflush(stderr) != 0 || std::ferror(stderr)) {
        if (status == 0) status = 1;
    }
    return status;
}
