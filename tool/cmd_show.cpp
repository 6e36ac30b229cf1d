// show [FILE]: an image file as bytes and configuration; by default the
// emulated card, read through the driver library as read reads it.
#include "tool/card_access.h"
#include "tool/command.h"
#include "tool/image_report.h"

#include "driver/json.h"
#include "driver/settings.h"
#include "driver/state_dir.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace korin_tool {

extern const Command kShowCommand;

namespace {

using korin::Printable;

// Whether nothing is at path, a link included that leads nowhere. Only
// looked at: the library would make an erased card there, and showing the
// card makes nothing.
bool NothingAt(const std::string &path) {
#ifdef _WIN32
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
#else
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
#endif
}

void Print(const Context &context, const std::vector<uint8_t> &image, const std::string &source,
           const std::string &title) {
    if (context.options.json) {
        korin::JsonWriter json;
        json.BeginObject();
        WriteImageJson(json, image, source);
        json.EndObject();
        std::fprintf(context.io.out, "%s\n", json.Text().c_str());
    } else {
        PrintImage(context.io.out, image, title);
    }
}

int Show(Context &context, const std::vector<std::string> &args) {
    const Io &io = context.io;
    int status = 0;
    std::optional<Arguments> parsed = ParseArguments(context, kShowCommand, args, {}, 0, 1, &status);
    if (!parsed) return status;
    std::vector<uint8_t> image;
    if (!parsed->operands.empty()) {
        const std::string &path = parsed->operands[0];
        if (!ReadImageOrSay(io, path, &image)) return 1;
        Print(context, image, path, Printable(path));
        return 0;
    }
    if (!EmulatedCardChosen()) {
        std::fprintf(io.err,
                     "korin-eeprom: show reads image files, and the real card is chosen; to see the card, run "
                     "'korin-eeprom read' (or give show a FILE)\n");
        return kUsageStatus;
    }
    std::string path, why;
    // Only looked for: showing the card makes no state directory.
    if (!korin::FindEmulatedImagePath(&path, &why)) {
        std::fprintf(io.err, "korin-eeprom: %s\n", Printable(why).c_str());
        return 1;
    }
    if (NothingAt(path)) {
        std::fprintf(io.err,
                     "korin-eeprom: no emulated card has been used yet (there is no %s); a programming run "
                     "or 'korin-eeprom --emulated read' makes one\n",
                     Printable(path).c_str());
        return 1;
    }
    // The card is what the library reads, which a run would write: never
    // the file as this program finds it.
    if (!ReadWholeCard(context, "show", &image)) return 1;
    Print(context, image, CardDescription(), "Card: " + CardDescription());
    return 0;
}

}  // namespace

const Command kShowCommand = {
    "show",
    "[FILE]",
    "an image file: a backup, or by default the emulated card",
    "FILE is a card image: a regular file of exactly 256 bytes, as a backup or\n"
    "'read -o' saves it. Without FILE, show reads the emulated card through the\n"
    "driver library, as 'read' does, once a run has made it (show makes none);\n"
    "when the real card is chosen it refuses, as the card is read with 'read'.\n"
    "The configuration is the six bytes a programming run writes, their fields,\n"
    "and the catalogue rows whose bytes they are.\n",
    nullptr,
    true,
    Show,
};

}  // namespace korin_tool
