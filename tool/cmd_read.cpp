// read [-o FILE [--force]]: the card itself, through the driver library,
// and saved as an image file if asked.
#include "tool/card_access.h"
#include "tool/command.h"
#include "tool/image_report.h"
#include "driver/json.h"

#include "driver/files.h"
#include "driver/settings.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace korin_tool {

extern const Command kReadCommand;

namespace {

using korin::Printable;

// What --force may replace: a regular file or a link. Anything else at the
// path (a FIFO, a device, a directory, a socket) is someone's that a saved
// image must not take the place of; its kind, or empty when it may go.
std::string NotReplaceable(const std::string &path) {
#ifndef _WIN32
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return "";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISCHR(st.st_mode)) return "a character device";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "no regular file";
#else
    (void)path;
    return "";
#endif
}

// Saves the image as a new file, or over an old one only when asked; the
// file appears whole or not at all.
bool Save(const Io &io, const std::string &path, const std::vector<uint8_t> &image, bool force) {
    std::string why;
    switch (korin::files::CreateNew(path, image, &why)) {
    case korin::files::Outcome::Done:
        return true;
    case korin::files::Outcome::Exists:
        if (force) {
            const std::string kind = NotReplaceable(path);
            if (!kind.empty()) {
                std::fprintf(io.err,
                             "korin-eeprom: %s is %s; nothing saved (--force replaces only a regular file or a "
                             "link)\n",
                             Printable(path).c_str(), kind.c_str());
                return false;
            }
            if (korin::files::Replace(path, image, &why)) return true;
            break;
        }
        std::fprintf(io.err, "korin-eeprom: %s already exists; nothing saved (add --force to replace it)\n",
                     Printable(path).c_str());
        return false;
    default:
        break;
    }
    std::fprintf(io.err, "korin-eeprom: cannot save the card in %s: %s\n", Printable(path).c_str(),
                 Printable(why).c_str());
    return false;
}

int Read(Context &context, const std::vector<std::string> &args) {
    const Io &io = context.io;
    int status = 0;
    std::optional<Arguments> parsed = ParseArguments(context, kReadCommand, args, {"--force"}, 0, 0, &status);
    if (!parsed) return status;
    const std::optional<std::string> output = parsed->Value({"-o", "--output"});
    if (parsed->Has("--force") && !output) return UsageError(context, kReadCommand, "--force needs -o FILE");
    if (output && output->empty()) return UsageError(context, kReadCommand, "-o needs a file name, not nothing");
    std::vector<uint8_t> image;
    if (!ReadWholeCard(context, "read", &image)) return 1;
    if (output && !Save(io, *output, image, parsed->Has("--force"))) return 1;
    if (context.options.json) {
        korin::JsonWriter json;
        json.BeginObject();
        WriteImageJson(json, image, CardDescription());
        if (output) json.Key("saved_to").String(*output);
        json.EndObject();
        std::fprintf(io.out, "%s\n", json.Text().c_str());
    } else if (output) {
        std::fprintf(io.out, "Card: %s\nSaved the card in %s (%s)\n", CardDescription().c_str(),
                     Printable(*output).c_str(), MatchWords(MatchCatalogue(image)).c_str());
    } else {
        PrintImage(io.out, image, "Card: " + CardDescription());
    }
    return 0;
}

const char *const kValueOptions[] = {"-o", "--output", nullptr};

}  // namespace

const Command kReadCommand = {
    "read",
    "[-o FILE [--force]]",
    "the card, through the driver library (see --emulated, --real-card)",
    "read reads all 256 bytes of the card's EEPROM and shows them, with the\n"
    "configuration and the catalogue rows it matches; it writes nothing.\n"
    "\n"
    "  -o, --output FILE  save the card in FILE instead, as an image restore\n"
    "                     takes; FILE must not exist yet\n"
    "  --force            replace FILE when it exists, if it is a regular file\n"
    "                     or a link (never a FIFO, a device or a directory)\n",
    kValueOptions,
    true,
    Read,
};

}  // namespace korin_tool
