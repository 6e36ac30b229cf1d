// What every korin-eeprom command is to the front end: a name, its usage,
// its help, and a function that runs it. Adding a command is adding its
// file (cmd_NAME.cpp) and its row in the table of commands
// (command_table.cpp).
#ifndef KORIN_EEPROM_COMMAND_H
#define KORIN_EEPROM_COMMAND_H

#include "tool/eeprom_tool.h"

#include <cstddef>
#include <utility>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korin_tool {

// The card the user chose by option; Unset leaves it to the settings.
enum class CardChoice { Unset, Emulated, Real };

// The options any command takes, before or after its name.
struct Options {
    bool json = false;
    CardChoice card = CardChoice::Unset;
    std::string bus;  // --bus NAME; empty when not given
};

struct Context {
    Io io;
    Options options;
};

struct Command {
    const char *name;
    // The arguments after the name, as the usage shows them: "[FILE]".
    const char *synopsis;
    // One line for the list of commands.
    const char *summary;
    // The rest of `korin-eeprom NAME --help`, after its usage line; ends in
    // a newline, or is empty.
    const char *help;
    // The command's own options that take a value ("-o", "--row"), ended by
    // nullptr, so that the front end leaves their values alone; nullptr for
    // none.
    const char *const *valueOptions;
    // Whether the command has a JSON form (--json); the front end refuses
    // --json for one that has none.
    bool json;
    // args: what followed the name, the global options taken out. Returns
    // the exit status.
    int (*run)(Context &context, const std::vector<std::string> &args);
};

// Every command, in the order the usage lists them.
std::span<const Command *const> Commands();

// A command line's mistake, named in a line of its own, then where the
// help is; returns the usage error's status, 2.
int UsageError(const Context &context, const Command &command, const std::string &why);

// A command's own arguments: its options (flags and valued ones, a value
// given next or after '='), and its operands; "--" ends the options.
struct Arguments {
    std::vector<std::pair<std::string, std::string>> options;  // name as given, value
    std::vector<std::string> operands;
    bool Has(const char *name) const;
    // The value of the first of the names given; nullopt when none is.
    std::optional<std::string> Value(std::initializer_list<const char *> names) const;
};
// Parses args by the command's valueOptions and the flags it takes; an
// unknown option, a missing value, or fewer or more operands than
// [minOperands, maxOperands] is a usage error, said, with nullopt returned
// and *status set.
std::optional<Arguments> ParseArguments(const Context &context, const Command &command,
                                        const std::vector<std::string> &args,
                                        std::initializer_list<const char *> flags, std::size_t minOperands,
                                        std::size_t maxOperands, int *status);

inline constexpr int kUsageStatus = 2;

}  // namespace korin_tool

#endif
