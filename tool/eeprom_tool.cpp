// The front end: the global options wherever they stand, the command's
// name, --help and --version, then the command with the rest.
#include "tool/eeprom_tool.h"

#include "driver/image_file.h"
#include "driver/settings.h"
#include "tool/card_access.h"
#include "tool/command.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef DALCREST_VERSION
#error "DALCREST_VERSION: the program's version"
#endif

namespace korin_tool {

namespace {

using korin::Printable;

const char kProgram[] = "korin-eeprom";

std::string UsageText() {
    std::string text = "usage: korin-eeprom [OPTION]... COMMAND [ARGUMENT]...\n\nCommands:\n";
    for (const Command *c : Commands()) {
        std::string left = std::string(c->name) + (*c->synopsis ? " " : "") + c->synopsis;
        text += "  " + left + (left.size() < 30 ? std::string(30 - left.size(), ' ') : std::string("\n" + std::string(32, ' '))) +
                c->summary + "\n";
    }
    std::string jsonCommands;
    for (const Command *c : Commands())
        if (c->json) jsonCommands += (jsonCommands.empty() ? "" : ", ") + std::string(c->name);
    text +=
        "\n"
        "Options, before or after the command:\n"
        "  --emulated                    the emulated card, an image file in the state directory\n"
        "  --real-card                   the real card, through Linux i2c-dev\n"
        "  --bus NAME                    the real card on the I2C adapter with this name, number or\n"
        "                                PCI device (0000:01:06.0)\n"
        "  --json                        one JSON document (" + jsonCommands + ")\n"
        "  --version                     print the version and exit\n"
        "  -h, --help                    this help; after a command, that command's help\n"
        "\n"
        "An option wins over the setting it stands for (KORIN_BACKEND, KORIN_I2C_BUS).\n"
        "\n"
        "Exit status: 0 on success (diff: the images are equal), 1 on failure\n"
        "(diff: the images differ; restore: the card does not hold the image), 2 on\n"
        "a usage error (diff: also when an image cannot be read; restore: also when\n"
        "there is no terminal to ask on and --yes is missing).\n";
    return text;
}

std::string CommandUsage(const Command &c) {
    return std::string("usage: korin-eeprom ") + c.name + (*c.synopsis ? " " : "") + c.synopsis + "\n" +
           c.summary + "\n";
}

int FrontEndError(const Io &io, const std::string &why) {
    std::fprintf(io.err, "%s: %s\nTry '%s --help' for the commands and options.\n", kProgram,
                 Printable(why).c_str(), kProgram);
    return kUsageStatus;
}

const Command *FindCommand(const std::string &name) {
    for (const Command *c : Commands())
        if (name == c->name) return c;
    return nullptr;
}

bool TakesValue(const Command &c, const std::string &arg) {
    if (!c.valueOptions) return false;
    for (const char *const *o = c.valueOptions; *o; ++o)
        if (arg == *o) return true;
    return false;
}

// The driver core's settings, set for one run and put back after it, so
// that a caller running commands in-process keeps its own.
class ScopedSettings {
public:
    ~ScopedSettings() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Put(it->first, it->second);
    }
    void Set(const char *name, const std::string &value) {
        saved_.emplace_back(name, korin::SettingAsSet(name));
        Put(name, value);
    }

private:
    static void Put(const std::string &name, const std::optional<std::string> &value) {
#ifdef _WIN32
        SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
#else
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
#endif
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Whether what the command wrote reached its file: a full disk, a closed
// pipe or /dev/full must not pass for success.
bool OutputWritten(const Io &io) {
    errno = 0;
    const bool flushed = std::fflush(io.out) == 0;
    const int error = errno;
    if (flushed && !std::ferror(io.out)) return true;
    std::fprintf(io.err, "%s: cannot write the output: %s\n", kProgram,
                 !flushed && error ? std::strerror(error) : "a write to it failed");
    return false;
}

}  // namespace

int UsageError(const Context &context, const Command &command, const std::string &why) {
    std::fprintf(context.io.err, "%s %s: %s\nTry '%s %s --help' for its usage.\n", kProgram, command.name,
                 Printable(why).c_str(), kProgram, command.name);
    return kUsageStatus;
}

bool Arguments::Has(const char *name) const {
    for (const auto &o : options)
        if (o.first == name) return true;
    return false;
}

std::optional<std::string> Arguments::Value(std::initializer_list<const char *> names) const {
    for (const char *n : names)
        for (const auto &o : options)
            if (o.first == n) return o.second;
    return std::nullopt;
}

std::optional<Arguments> ParseArguments(const Context &context, const Command &command,
                                        const std::vector<std::string> &args,
                                        std::initializer_list<const char *> flags, std::size_t minOperands,
                                        std::size_t maxOperands, int *status) {
    Arguments parsed;
    bool operandsOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (operandsOnly || arg.empty() || arg[0] != '-' || arg == "-") {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            operandsOnly = true;
            continue;
        }
        const std::size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, eq);
        if (TakesValue(command, name)) {
            if (parsed.Has(name.c_str())) {
                *status = UsageError(context, command, "option '" + name + "' given twice");
                return std::nullopt;
            }
            if (eq != std::string::npos) {
                parsed.options.emplace_back(name, arg.substr(eq + 1));
            } else if (i + 1 < args.size()) {
                parsed.options.emplace_back(name, args[++i]);
            } else {
                *status = UsageError(context, command, "option '" + name + "' needs a value");
                return std::nullopt;
            }
            continue;
        }
        if (parsed.Has(name.c_str())) {
            *status = UsageError(context, command, "option '" + name + "' given twice");
            return std::nullopt;
        }
        bool flag = false;
        for (const char *f : flags) flag = flag || name == f;
        if (!flag) {
            *status = UsageError(context, command, "unknown option '" + arg + "'");
            return std::nullopt;
        }
        if (eq != std::string::npos) {
            *status = UsageError(context, command, "option '" + name + "' takes no value");
            return std::nullopt;
        }
        parsed.options.emplace_back(name, "");
    }
    if (parsed.operands.size() > maxOperands) {
        *status = UsageError(context, command, "unexpected argument '" + parsed.operands[maxOperands] + "'");
        return std::nullopt;
    }
    if (parsed.operands.size() < minOperands) {
        *status = UsageError(context, command, "missing argument: " + std::string(command.name) + " " +
                                                   command.synopsis);
        return std::nullopt;
    }
    return parsed;
}

bool ReadImageFile(const std::string &path, std::vector<uint8_t> *image, std::string *why) {
    return korin::ReadImageFile(path, image, why) == korin::ImageRead::Read;
}

namespace {

int RunParsed(const std::vector<std::string> &args, const Io &io) {
    Context context{io, {}};
    Options &options = context.options;
    const Command *command = nullptr;
    std::vector<std::string> rest;
    bool help = false, version = false, emulated = false, real = false, ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (ended && !command) {
            // "-- COMMAND ...": the command, then only its operands.
            if (!(command = FindCommand(arg))) return FrontEndError(io, "unknown command '" + arg + "'");
            rest.push_back("--");
            continue;
        }
        if (ended) {
            rest.push_back(arg);
            continue;
        }
        if (arg == "--") {
            // What follows is the command's, never an option of ours.
            ended = true;
            if (command) rest.push_back(arg);
            continue;
        }
        if (command && TakesValue(*command, arg)) {
            rest.push_back(arg);
            if (i + 1 < args.size()) rest.push_back(args[++i]);
            continue;
        }
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--emulated") {
            emulated = true;
        } else if (arg == "--real-card") {
            real = true;
        } else if (arg == "--bus" || arg.rfind("--bus=", 0) == 0) {
            std::string bus;
            if (arg == "--bus") {
                if (i + 1 >= args.size()) return FrontEndError(io, "option '--bus' needs a value: --bus NAME");
                bus = args[++i];
            } else {
                bus = arg.substr(6);
            }
            if (bus.empty())
                return FrontEndError(io, "option '--bus' needs an adapter name or bus number, not nothing");
            options.bus = bus;
            real = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (command) {
            rest.push_back(arg);
        } else if (!arg.empty() && arg[0] == '-') {
            return FrontEndError(io, "unknown option '" + arg + "'");
        } else if (!(command = FindCommand(arg))) {
            return FrontEndError(io, "unknown command '" + arg + "'");
        }
    }
    if (emulated && real)
        return FrontEndError(io, "--emulated and --real-card (or --bus) choose different cards; give one of them");
    if (version) {
        std::fprintf(io.out, "%s %s\n", kProgram, DALCREST_VERSION);
        return 0;
    }
    if (help) {
        std::fputs(command ? (CommandUsage(*command) + (*command->help ? "\n" : "") + command->help).c_str()
                           : UsageText().c_str(),
                   io.out);
        return 0;
    }
    if (!command) {
        std::fputs(UsageText().c_str(), io.err);
        return kUsageStatus;
    }
    if (options.json && !command->json)
        return UsageError(context, *command, "--json: this command has no JSON form");
    options.card = emulated ? CardChoice::Emulated : real ? CardChoice::Real : CardChoice::Unset;

    // As the program's own --real-card does: the option becomes the setting
    // the driver core reads.
    ScopedSettings settings;
    if (options.card == CardChoice::Emulated) settings.Set("KORIN_BACKEND", "emulated");
    if (options.card == CardChoice::Real) settings.Set("KORIN_BACKEND", "i2c-dev");
    if (!options.bus.empty()) settings.Set("KORIN_I2C_BUS", options.bus);
    const int status = command->run(context, rest);
    // The driver library goes before the settings it read are put back.
    ReleaseCard();
    return status;
}

}  // namespace

int Run(const std::vector<std::string> &args, const Io &io) {
    const int status = RunParsed(args, io);
    if (!OutputWritten(io)) return status == 0 ? 1 : status;
    return status;
}

}  // namespace korin_tool
