// The korin-eeprom commands, apart from the program's entry point, so that
// tests can run them in-process over a fake bus as well as the program does.
#ifndef KORIN_EEPROM_TOOL_H
#define KORIN_EEPROM_TOOL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace korin_tool {

struct Io {
    FILE *in;
    FILE *out;
    FILE *err;
    // Whether a person can answer a question on `in`; without one, writing
    // to the card needs --yes.
    bool terminal;
    // Whether `err` is a terminal, where a long write shows its progress.
    bool errTerminal = false;
    // Where a question and what it asks about are shown; null for `err`.
    // Never `out`, which may be a log.
    FILE *ask = nullptr;
    FILE *Ask() const { return ask ? ask : err; }
};

// The program: makes sure descriptors 0 to 2 are open before anything is,
// finds the terminal, runs the command line and checks that the output was
// written. Returns the exit status.
int Main(int argc, char **argv);

// args excludes the program name. Returns the exit status. The global
// options (--emulated, --real-card, --bus) set the driver core's settings
// for the run and put them back as they were before it returns.
int Run(const std::vector<std::string> &args, const Io &io);

// Reads a card image: a regular file of exactly 256 bytes. Never blocks on a
// FIFO or a device, and never reads more than one byte past the 256.
bool ReadImageFile(const std::string &path, std::vector<uint8_t> *image, std::string *why);

}  // namespace korin_tool

#endif
