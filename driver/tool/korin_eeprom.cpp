// korin-eeprom: shows what a card's EEPROM holds, from a backup file, from
// the emulated card, or from the card itself, compares images, and puts a
// backup back, so a user can see the card before and after programming and
// undo a run.
#include "driver/tool/eeprom_tool.h"

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    korin_tool::Io io{stdin, stdout, stderr, isatty(fileno(stdin)) != 0};
    int status = korin_tool::Run(args, io);
    std::fflush(stdout);
    return status;
}
