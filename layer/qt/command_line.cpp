#include "layer/qt/command_line.h"

#include <cstdlib>
#include <optional>

#ifndef DALCREST_VERSION
#error "DALCREST_VERSION: the program's version"
#endif

namespace layer {
namespace {

constexpr const char *kProgram = "dalcrest";
constexpr int kUsageError = 2;

struct Option {
    const char *name;     // with its dashes
    const char *valueName;  // shown as NAME=VALUE; null: the option takes no value
    // May be true only with a valueName, which the refusal of a missing value prints.
    bool valueRequired;
    const char *help;
    // Acts on the option. Returns an empty string, or why the value is refused.
    std::string (*apply)(const std::optional<std::string> &value, CommandLine &result);
};

// Declared ahead because the --help row calls it, while its body walks the table.
std::string Help();

// Records the back-end an option chose. Two options that choose different
// cards leave no way to tell which one the user meant.
std::string ChooseCard(CommandLine &r, const char *backend) {
    for (const auto &[name, value] : r.settings)
        if (name == "KORIN_BACKEND" && value != backend)
            return "--emulated and --real-card choose different cards; give one of them";
    r.settings.emplace_back("KORIN_BACKEND", backend);
    return std::string();
}

// Adding an option is adding a row: --help lists every row.
const Option kOptions[] = {
    {"--help", nullptr, false, "print this help and exit",
     [](const std::optional<std::string> &, CommandLine &r) {
         r.runDialog = false;
         r.out = Help();
         return std::string();
     }},
    {"--version", nullptr, false, "print the version and exit",
     [](const std::optional<std::string> &, CommandLine &r) {
         r.runDialog = false;
         if (r.out.empty()) r.out = std::string(kProgram) + " " + DALCREST_VERSION + "\n";
         return std::string();
     }},
    // The driver library's own settings, so that a desktop entry can choose
    // the card without a shell to set them in. They replace what the
    // environment says: an option is the later, more deliberate choice.
    {"--real-card", "BUS", false,
     "program a real card (Linux i2c-dev; the default): the only TV card,\n"
     "                      or the one whose I2C adapter has the name or number BUS",
     [](const std::optional<std::string> &bus, CommandLine &r) {
         if (bus && bus->empty()) return std::string("no bus given after '='; name its adapter or give its number");
         if (std::string why = ChooseCard(r, "i2c-dev"); !why.empty()) return why;
         if (bus) r.settings.emplace_back("KORIN_I2C_BUS", *bus);
         return std::string();
     }},
    {"--emulated", nullptr, false,
     "program the emulated card, an image file in the state directory,\n"
     "                      instead of a real one: to try the program without a card",
     [](const std::optional<std::string> &, CommandLine &r) { return ChooseCard(r, "emulated"); }},
};

std::string Help() {
    std::string text = std::string("Usage: ") + kProgram + " [OPTION]...\n" +
                       "Opens the Dalcrest Utility dialog, which writes the configuration bytes of\n"
                       "the code printed on a TV tuner card into the card's EEPROM through the driver\n"
                       "library: the real card in this machine unless --emulated or KORIN_BACKEND\n"
                       "says otherwise.\n\n";
    for (const Option &o : kOptions) {
        std::string left = o.name;
        if (o.valueName) left += o.valueRequired ? std::string("=") + o.valueName : std::string("[=") + o.valueName + "]";
        text += "  " + left;
        text += left.size() < 20 ? std::string(20 - left.size(), ' ') : std::string("  ");
        text += o.help;
        text += '\n';
    }
    return text;
}

CommandLine Refuse(const std::string &why) {
    CommandLine r;
    r.runDialog = false;
    r.status = kUsageError;
    r.err = std::string(kProgram) + ": " + why + "\nTry '" + kProgram + " --help' for the options.\n";
    return r;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char *const *argv) {
    CommandLine result;
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        // Matches the dashes at position 0 only, so "-h", an empty or null argument and a lone
        // "--" are all refused.
        if (arg.rfind("--", 0) != 0 || arg == "--")
            return Refuse("unexpected argument '" + arg + "': the program takes only options");
        // Only the first '=' splits: "--real-card=a=b" has the value "a=b".
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        std::optional<std::string> value;
        if (eq != std::string::npos) value = arg.substr(eq + 1);
        const Option *option = nullptr;
        for (const Option &o : kOptions)
            if (name == o.name) option = &o;
        if (!option) return Refuse("unknown option '" + name + "'");
        if (value && !option->valueName) return Refuse("option '" + name + "' takes no value");
        if (!value && option->valueRequired)
            return Refuse("option '" + name + "' needs a value: " + name + "=" + option->valueName);
        if (std::string why = option->apply(value, result); !why.empty())
            return Refuse("option '" + arg + "': " + why);
        // Only noted here, as a later bad argument must still win: "--help --bogus" returns the
        // refusal, without the help text.
        help = help || name == "--help";
    }
    // --help answers whatever else was asked.
    if (help) result.out = Help();
    return result;
}

void ApplyCommandLine(const CommandLine &command) {
    // The 1 overwrites: an option beats an inherited variable, and the later of two equal names
    // wins.
    for (const auto &[name, value] : command.settings) setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace layer
