#include "tool/backup_list.h"

#include "driver/backup.h"
#include "driver/files.h"
#include "driver/korin_core.h"

#include <algorithm>
#include <ctime>

namespace korin_tool {

namespace {

bool Broken(std::int64_t seconds, std::tm *local, std::tm *utc) {
    const std::time_t t = static_cast<std::time_t>(seconds);
#ifdef _WIN32
    return localtime_s(local, &t) == 0 && gmtime_s(utc, &t) == 0;
#else
    return localtime_r(&t, local) && gmtime_r(&t, utc);
#endif
}

}  // namespace

std::string LocalTimeWithOffset(std::int64_t seconds, const std::string &shown) {
    std::tm local{}, utc{};
    if (!Broken(seconds, &local, &utc)) return shown.empty() ? std::string("time unknown") : shown;
    // The offset from the two broken-down times, as strftime's %z does not
    // give it everywhere.
    int days = local.tm_yday - utc.tm_yday;
    if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
    const long minutes = (days * 24L + local.tm_hour - utc.tm_hour) * 60L + local.tm_min - utc.tm_min;
    char offset[16];
    std::snprintf(offset, sizeof offset, "%c%02ld%02ld", minutes < 0 ? '-' : '+', std::labs(minutes) / 60,
                  std::labs(minutes) % 60);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return (shown.empty() ? std::string(text) : shown) + " " + offset;
}

std::string UtcTime(std::int64_t seconds) {
    std::tm local{}, utc{};
    if (!Broken(seconds, &local, &utc)) return "";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool ListStateBackups(const Io &io, std::string *dir, std::vector<BackupEntry> *backups) {
    std::string why;
    std::vector<korin::files::DirEntry> listed;
    bool exists = false;
    // A listing makes nothing: a state directory not made yet holds no
    // backups.
    if (!korin::FindStateDir(dir, &exists, &why) || (exists && !korin::files::ListDirectory(*dir, &listed, &why))) {
        std::fprintf(io.err, "korin-eeprom: %s\n", korin::Printable(why).c_str());
        return false;
    }
    struct Sorted {
        BackupEntry entry;
        std::int64_t instant, mtime;
        long count;
    };
    std::vector<Sorted> entries;
    for (const korin::files::DirEntry &f : listed) {
        if (!korin::IsBackupName(f.name)) continue;
        Sorted s{{}, f.modified_ns / 1000000000, f.modified_ns, korin::BackupNameCount(f.name)};
        BackupEntry &e = s.entry;
        e.name = f.name;
        e.path = korin::files::Join(*dir, f.name);
        e.regular = f.regular;
        e.size = f.size;
        if (std::optional<korin::BackupNameTime> t = korin::BackupTimeFromName(f.name)) {
            s.instant = t->seconds;
            e.instant = t->seconds;
            e.local = LocalTimeWithOffset(t->seconds, t->shown);
        } else if (f.modified_ns != 0) {
            e.instant = s.instant;
            e.local = LocalTimeWithOffset(s.instant, "");
        } else {
            e.local = "time unknown";
        }
        entries.push_back(s);
    }
    // By the instant, which a name gives to the second; within a second the
    // file's time, then the process's own count decide.
    std::sort(entries.begin(), entries.end(), [](const Sorted &x, const Sorted &y) {
        if (x.instant != y.instant) return x.instant > y.instant;
        if (x.mtime != y.mtime) return x.mtime > y.mtime;
        if (x.count != y.count) return x.count > y.count;
        return x.entry.name > y.entry.name;
    });
    backups->clear();
    for (Sorted &s : entries) backups->push_back(std::move(s.entry));
    return true;
}

}  // namespace korin_tool
