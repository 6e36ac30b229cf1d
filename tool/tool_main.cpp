// The whole of a korin-eeprom process around the commands: the standard
// descriptors made safe before anything is opened, the terminal found, the
// run, and the output closed and checked.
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
#include <fcntl.h>
#include <unistd.h>
#endif

namespace korin_tool {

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

// Where a question and what it asks about are shown: the terminal the
// answer is typed on, whatever standard output has been sent to, so that
// `program BG > run.log` asks on the screen rather than into the log.
// Null for standard error.
FILE *OpenQuestionStream(bool terminal) {
#ifndef _WIN32
    if (terminal) {
        const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            if (FILE *f = ::fdopen(fd, "w")) return f;
            ::close(fd);
        }
    }
#else
    (void)terminal;
#endif
    return nullptr;
}

}  // namespace

int Main(int argc, char **argv) {
    // First of all: no file of the run may become standard output or error.
    if (!korin::OpenStandardDescriptors()) return 1;
    if (korin::RefuseSecureExecution("korin-eeprom")) return 1;
    std::vector<std::string> args(argv + 1, argv + argc);
    Io io{stdin, stdout, stderr, IsTerminal(0), IsTerminal(2)};
    io.ask = OpenQuestionStream(io.terminal);
    int status = Run(args, io);
    if (io.ask) std::fclose(io.ask);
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

}  // namespace korin_tool
