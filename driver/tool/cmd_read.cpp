// read: the card itself, through the chosen back-end.
#include "driver/tool/card_access.h"
#include "driver/tool/command.h"
#include "driver/tool/image_report.h"

namespace korin_tool {

extern const Command kReadCommand;

namespace {

int Read(Context &context, const std::vector<std::string> &args) {
    const Io &io = context.io;
    int status = 0;
    std::optional<Arguments> parsed = ParseArguments(context, kReadCommand, args, {}, 0, 0, &status);
    if (!parsed) return status;
    std::vector<uint8_t> image;
    if (!ReadWholeCard(io, &image)) return 1;
    PrintImage(io.out, image, CardSource());
    return 0;
}

}  // namespace

const Command kReadCommand = {
    "read", "[-o FILE [--force]]", "the card, through the back-end KORIN_BACKEND chooses", "", nullptr, true, Read,
};

}  // namespace korin_tool
