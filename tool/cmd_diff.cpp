// diff A B: the bytes in which two images differ, either of them the card.
#include "tool/backup_list.h"
#include "tool/card_access.h"
#include "tool/command.h"
#include "tool/image_report.h"

#include "driver/settings.h"

#include <ctime>
#include <optional>

namespace korin_tool {

extern const Command kDiffCommand;

namespace {

using korin::Printable;

int Compare(const Io &io, const Side (&sides)[2]) {
    std::vector<std::size_t> offsets = Differences(sides[0].image, sides[1].image);
    if (offsets.empty()) {
        std::fprintf(io.out, "%s and %s hold the same 256 bytes\n", sides[0].name.c_str(), sides[1].name.c_str());
        return 0;
    }
    PrintDifferences(io.out, sides[0], sides[1], offsets);
    return 1;
}

// As cmp: 0 equal, 1 different, 2 trouble.
int Diff(Context &context, const std::vector<std::string> &args) {
    const Io &io = context.io;
    int status = 0;
    std::optional<Arguments> parsed = ParseArguments(context, kDiffCommand, args, {}, 2, 2, &status);
    if (!parsed) return status;
    Side sides[2] = {{"A", parsed->operands[0], {}}, {"B", parsed->operands[1], {}}};
    bool cardNeeded = false, haveDir = false, exists = false;
    std::string dir;
    // The files first: a name that is no image is refused before the card
    // is touched, and so is a backup of a driver that keeps none.
    for (Side &s : sides) {
        if ((s.name == "latest" || NamesABackup(s.name)) && !haveDir) {
            if (!BackupDirFor(context, "diff", "compare", s.name, &dir, &exists)) return 2;
            haveDir = true;
        }
        if (s.name == "card" || s.name == "latest") {
            cardNeeded = true;
            continue;
        }
        std::string path;
        if (!FindImage(io, s.name, dir, &path, &s.image)) return 2;
        s.name = Printable(path);
    }
    if (!cardNeeded) return Compare(io, sides);
    // Read once, so "diff card card" compares the card with itself.
    std::vector<uint8_t> card;
    if (!ReadWholeCard(context, "diff", &card)) return 2;
    std::fprintf(io.out, "Card: %s\n", CardDescription().c_str());
    std::vector<BackupEntry> backups;
    std::optional<LatestChoice> latest;
    for (Side &s : sides) {
        if (s.name == "card") {
            s.image = card;
            s.name = "the card";
        } else if (s.name == "latest") {
            if (!latest) {
                if (!ListBackupsIn(io, dir, exists, &backups)) return 2;
                latest = ChooseLatest(backups, CardIdentity(), card, (std::int64_t)std::time(nullptr));
                if (!SayLatestChoice(io, dir, backups, *latest)) return 2;
            }
            s.image = latest->image;
            s.name = Printable(backups[*latest->chosen].path);
        }
    }
    return Compare(io, sides);
}

}  // namespace

const Command kDiffCommand = {
    "diff",
    "A B",
    "the bytes in which two images differ; \"card\" is the card",
    "A and B are each a card image file, the name of a backup in the state\n"
    "directory as list-backups shows it, \"latest\" for the backup that\n"
    "'restore latest' would write, or \"card\" for the card itself.\n",
    nullptr,
    false,
    Diff,
};

}  // namespace korin_tool
