// list-backups: the backups in the state directory, newest first, by the
// names restore takes.
#include "tool/backup_list.h"
#include "tool/card_access.h"
#include "tool/command.h"
#include "tool/image_report.h"
#include "driver/json.h"

#include "driver/image_file.h"
#include "driver/settings.h"

namespace korin_tool {

extern const Command kListBackupsCommand;

namespace {

using korin::Printable;

int ListBackups(Context &context, const std::vector<std::string> &args) {
    const Io &io = context.io;
    int status = 0;
    std::optional<Arguments> parsed = ParseArguments(context, kListBackupsCommand, args, {}, 0, 0, &status);
    if (!parsed) return status;
    std::string dir;
    bool exists = false;
    // The backups are the stand-in's: a maker's driver keeps none.
    switch (DriverBackupDir(context, "list-backups", false, &dir, &exists)) {
    case BackupPlace::Kept:
        break;
    case BackupPlace::NoneKept:
        if (context.options.json)
            std::fprintf(io.out, "[]\n");
        else
            std::fprintf(io.out, "No backups: %s keeps none\n", Card().File().c_str());
        return 0;
    case BackupPlace::Failed:
        return 1;
    }
    std::vector<BackupEntry> backups;
    if (!ListBackupsIn(io, dir, exists, &backups)) return 1;
    korin::JsonWriter json;
    json.BeginArray();
    if (!context.options.json) {
        if (backups.empty()) {
            std::fprintf(io.out, "No backups in %s\n", Printable(dir).c_str());
            return 0;
        }
        std::fprintf(io.out, "Backups in %s, newest first:\n", Printable(dir).c_str());
    }
    for (const BackupEntry &e : backups) {
        std::vector<uint8_t> image;
        std::string why;
        // A link or a special file is listed, but never followed, opened or
        // read as a size; a file swapped for a link meanwhile is refused too.
        const bool isImage = e.regular && korin::ReadImageFile(e.path, &image, &why, korin::files::Links::Refuse) ==
                                              korin::ImageRead::Read;
        if (context.options.json) {
            json.BeginObject().Key("name").String(e.name).Key("path").String(e.path).Key("time");
            const std::string time = e.instant ? UtcTime(*e.instant) : std::string();
            if (!time.empty())
                json.String(time);
            else
                json.Null();
            json.Key("matches");
            if (isImage)
                WriteMatchesJson(json, MatchCatalogue(image));
            else
                json.Null();
            // Whose card: the tag its name records and the identity its
            // label gives; null where either is not known.
            json.Key("card_tag");
            if (e.tag.empty())
                json.Null();
            else
                json.String(e.tag);
            json.Key("card");
            if (e.card.empty())
                json.Null();
            else
                json.String(e.card);
            json.EndObject();
            continue;
        }
        const std::string sizeText = e.regular ? std::to_string(e.size) + " bytes" : "-";
        const std::string what = isImage ? MatchWords(MatchCatalogue(image)) : "not a card image";
        std::fprintf(io.out, "  %s  %s  %s  %s  card: %s\n", e.local.c_str(), sizeText.c_str(),
                     Printable(e.name).c_str(), what.c_str(), BackupCardWords(e).c_str());
    }
    if (context.options.json) std::fprintf(io.out, "%s\n", json.EndArray().Text().c_str());
    return 0;
}

}  // namespace

const Command kListBackupsCommand = {
    "list-backups",
    "",
    "the backups in the state directory, newest first",
    "Each line gives when the backup was taken, in local time with its offset\n"
    "from UTC (so that the hour repeated at the end of summer time reads\n"
    "twice apart), its size, its name, which 'korin-eeprom restore NAME' takes\n"
    "as it is, the catalogue rows it matches, and the card it was taken from:\n"
    "\"emulated image PATH\" for the emulated card, \"pci DEVICE ADAPTER\" for a\n"
    "real one, \"not recorded\" for a backup made before backups recorded their\n"
    "card. A name that is not a regular card image is listed but not read.\n",
    nullptr,
    true,
    ListBackups,
};

}  // namespace korin_tool
