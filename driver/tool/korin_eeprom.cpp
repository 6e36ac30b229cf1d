// korin-eeprom: shows what a card's EEPROM holds, from a backup file, from
// the emulated card, or from the card itself, compares images, and puts a
// backup back, so a user can see the card before and after programming and
// undo a run.
#include "driver/tool/eeprom_tool.h"

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Whether a person can answer on standard input. On Windows the C
// runtime's isatty is true for any character device, NUL included, so only
// a console counts.
bool StdinIsTerminal() {
#ifdef _WIN32
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    korin_tool::Io io{stdin, stdout, stderr, StdinIsTerminal()};
    int status = korin_tool::Run(args, io);
    std::fflush(stdout);
    return status;
}
