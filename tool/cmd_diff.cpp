// diff A B: the bytes in which two images differ, either of them the card.
#include "tool/card_access.h"
#include "tool/command.h"
#include "tool/image_report.h"

#include "driver/settings.h"

namespace korin_tool {

extern const Command kDiffCommand;

namespace {

using korin::Printable;

// As cmp: 0 equal, 1 different, 2 trouble.
int Diff(Context &context, const std::vector<std::string> &args) {
    const Io &io = context.io;
    int status = 0;
    std::optional<Arguments> parsed = ParseArguments(context, kDiffCommand, args, {}, 2, 2, &status);
    if (!parsed) return status;
    Side sides[2] = {{"A", parsed->operands[0], {}}, {"B", parsed->operands[1], {}}};
    std::optional<std::vector<uint8_t>> card;
    for (Side &s : sides) {
        if (s.name == "card") {
            // Read once, so "diff card card" compares the card with itself.
            if (!card) {
                card.emplace();
                if (!ReadWholeCard(io, &*card)) return 2;
            }
            s.image = *card;
            s.name = CardName();
        } else if (!ReadImageOrSay(io, s.name, &s.image)) {
            return 2;
        } else {
            s.name = Printable(s.name);
        }
    }
    std::vector<std::size_t> offsets = Differences(sides[0].image, sides[1].image);
    if (offsets.empty()) {
        std::fprintf(io.out, "%s and %s hold the same 256 bytes\n", sides[0].name.c_str(), sides[1].name.c_str());
        return 0;
    }
    PrintDifferences(io.out, sides[0], sides[1], offsets);
    return 1;
}

}  // namespace

const Command kDiffCommand = {
    "diff", "A B", "the bytes in which two images differ; \"card\" is the card", "", nullptr, false, Diff,
};

}  // namespace korin_tool
