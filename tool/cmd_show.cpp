// show [FILE]: an image file as bytes and configuration; by default the
// emulated card's image.
#include "tool/card_access.h"
#include "tool/command.h"
#include "tool/image_report.h"
#include "driver/json.h"

#include "driver/image_file.h"
#include "driver/settings.h"
#include "driver/state_dir.h"

namespace korin_tool {

extern const Command kShowCommand;

namespace {

using korin::Printable;

int Show(Context &context, const std::vector<std::string> &args) {
    const Io &io = context.io;
    int status = 0;
    std::optional<Arguments> parsed = ParseArguments(context, kShowCommand, args, {}, 0, 1, &status);
    if (!parsed) return status;
    std::string path;
    if (!parsed->operands.empty()) {
        path = parsed->operands[0];
    } else if (!EmulatedCardChosen()) {
        std::fprintf(io.err,
                     "korin-eeprom: show reads image files, and the real card is chosen; to see the card, run "
                     "'korin-eeprom read' (or give show a FILE)\n");
        return kUsageStatus;
    } else {
        std::string why;
        // Only looked for: showing the card makes no state directory.
        if (!korin::FindEmulatedImagePath(&path, &why)) {
            std::fprintf(io.err, "korin-eeprom: %s\n", Printable(why).c_str());
            return 1;
        }
        std::vector<uint8_t> image;
        if (korin::ReadImageFile(path, &image, &why) == korin::ImageRead::Missing) {
            std::fprintf(io.err,
                         "korin-eeprom: no emulated card has been used yet (there is no %s); a programming run "
                         "or 'korin-eeprom --emulated read' makes one\n",
                         Printable(path).c_str());
            return 1;
        }
    }
    std::vector<uint8_t> image;
    if (!ReadImageOrSay(io, path, &image)) return 1;
    if (context.options.json) {
        korin::JsonWriter json;
        json.BeginObject();
        WriteImageJson(json, image, path);
        json.EndObject();
        std::fprintf(io.out, "%s\n", json.Text().c_str());
    } else {
        PrintImage(io.out, image, Printable(path));
    }
    return 0;
}

}  // namespace

const Command kShowCommand = {
    "show",
    "[FILE]",
    "an image file: a backup, or by default the emulated card",
    "FILE is a card image: a regular file of exactly 256 bytes, as a backup or\n"
    "'read -o' saves it. Without FILE, show shows the emulated card's image;\n"
    "when the real card is chosen it refuses, as the card is read with 'read'.\n"
    "The configuration is the six bytes a programming run writes, their fields,\n"
    "and the catalogue rows whose bytes they are.\n",
    nullptr,
    true,
    Show,
};

}  // namespace korin_tool
