// list-backups: the backups in the state directory, newest first.
#include "driver/tool/command.h"
#include "driver/tool/image_report.h"

#include "catalogue/card_catalogue.h"
#include "driver/backup.h"
#include "driver/files.h"
#include "driver/korin_core.h"

#include <algorithm>

namespace korin_tool {

extern const Command kListBackupsCommand;

namespace {

using korin::Printable;

std::string OldCodes(const std::vector<uint8_t> &image) {
    std::string codes;
    for (std::size_t i : MatchCatalogue(image).rows)
        codes += (codes.empty() ? "" : ", ") + std::string(g_cardTable[i].code) + " (row " + std::to_string(i) + ")";
    return codes.empty() ? "none" : codes;
}

int ListBackups(Context &context, const std::vector<std::string> &args) {
    const Io &io = context.io;
    int status = 0;
    std::optional<Arguments> parsed = ParseArguments(context, kListBackupsCommand, args, {}, 0, 0, &status);
    if (!parsed) return status;
    std::string dir, why;
    if (!korin::StateDir(&dir, &why)) {
        std::fprintf(io.err, "korin-eeprom: %s\n", Printable(why).c_str());
        return 1;
    }
    struct Entry {
        std::string name, time;
        std::int64_t instant;  // seconds since the epoch
        std::int64_t mtime;    // ns
        long count;
        bool regular;
        std::uint64_t size;
    };
    std::vector<Entry> entries;
    std::vector<korin::files::DirEntry> listed;
    if (!korin::files::ListDirectory(dir, &listed, &why)) {
        std::fprintf(io.err, "korin-eeprom: %s\n", Printable(why).c_str());
        return 1;
    }
    for (const korin::files::DirEntry &f : listed) {
        const std::string &name = f.name;
        if (!korin::IsBackupName(name)) continue;
        Entry e{name, "", f.modified_ns / 1000000000, f.modified_ns, korin::BackupNameCount(name), f.regular, f.size};
        if (std::optional<korin::BackupNameTime> t = korin::BackupTimeFromName(name)) {
            e.instant = t->seconds;
            e.time = t->shown;
        } else {
            e.time = f.modified_ns == 0 ? std::string("time unknown")
                                        : korin::FormatLocalTime(e.instant, "%Y-%m-%d %H:%M:%S");
        }
        entries.push_back(e);
    }
    // By the instant, which a name gives to the second; within a second the
    // file's time, then the process's own count decide.
    std::sort(entries.begin(), entries.end(), [](const Entry &x, const Entry &y) {
        if (x.instant != y.instant) return x.instant > y.instant;
        if (x.mtime != y.mtime) return x.mtime > y.mtime;
        if (x.count != y.count) return x.count > y.count;
        return x.name > y.name;
    });
    if (entries.empty()) {
        std::fprintf(io.out, "No backups in %s\n", Printable(dir).c_str());
        return 0;
    }
    std::fprintf(io.out, "Backups in %s, newest first:\n", Printable(dir).c_str());
    for (const Entry &e : entries) {
        std::string path = korin::files::Join(dir, e.name);
        std::vector<uint8_t> image;
        std::string why;
        // A link or a special file is listed, but never followed, opened or
        // read as a size; a file swapped for a link meanwhile is refused too.
        std::string sizeText = e.regular ? std::to_string(e.size) + " bytes" : "-";
        const bool isImage = e.regular && korin::ReadImageFile(path, &image, &why, korin::files::Links::Refuse) ==
                                              korin::ImageRead::Read;
        std::string codes = isImage ? "codes: " + OldCodes(image) : "not a card image";
        std::fprintf(io.out, "  %s  %s  %s  %s\n", e.time.c_str(), sizeText.c_str(), Printable(e.name).c_str(),
                     codes.c_str());
    }
    return 0;
}

}  // namespace

const Command kListBackupsCommand = {
    "list-backups", "", "the backups in the state directory, newest first", "", nullptr, true, ListBackups,
};

}  // namespace korin_tool
