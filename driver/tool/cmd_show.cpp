// show [FILE]: an image file as bytes and configuration; by default the
// emulated card's image.
#include "driver/tool/card_access.h"
#include "driver/tool/command.h"
#include "driver/tool/image_report.h"

#include "driver/korin_core.h"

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
    } else {
        std::string why;
        if (!korin::EmulatedImagePath(&path, &why)) {
            std::fprintf(io.err, "korin-eeprom: %s\n", Printable(why).c_str());
            return 1;
        }
    }
    std::vector<uint8_t> image;
    if (!ReadImageOrSay(io, path, &image)) return 1;
    PrintImage(io.out, image, Printable(path));
    return 0;
}

}  // namespace

const Command kShowCommand = {
    "show", "[FILE]", "an image file: a backup, or by default the emulated card", "", nullptr, true, Show,
};

}  // namespace korin_tool
