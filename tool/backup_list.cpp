#include "tool/backup_list.h"

#include "tool/image_report.h"

#include "driver/backup.h"
#include "driver/backup_card.h"
#include "driver/files.h"
#include "driver/image_file.h"
#include "driver/settings.h"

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
    // From the count of days, not the C library's broken-down time, whose
    // years are not four digits before 1000 and whose range differs
    // between systems: the same text everywhere, or none.
    const std::int64_t kDay = 86400;
    std::int64_t days = seconds / kDay, rest = seconds % kDay;
    if (rest < 0) rest += kDay, --days;
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2);
    // ISO 8601 writes four digits; a year outside them has no plain form.
    if (year < 0 || year > 9999) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", (int)year, (int)month, (int)day,
                  (int)(rest / 3600), (int)(rest / 60 % 60), (int)(rest % 60));
    return text;
}

bool ListBackupsIn(const Io &io, const std::string &dir, bool exists, std::vector<BackupEntry> *backups) {
    std::string why;
    std::vector<korin::files::DirEntry> listed;
    // A listing makes nothing: a directory not made yet holds no backups.
    if (exists && !korin::files::ListDirectory(dir, &listed, &why)) {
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
        e.path = korin::files::Join(dir, f.name);
        e.regular = f.regular;
        e.size = f.size;
        e.tag = korin::CardTagOfName(f.name);
        if (!e.tag.empty()) e.card = korin::ReadCardLabel(dir, e.tag).value_or("");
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

std::string BackupCardWords(const BackupEntry &e) {
    if (e.tag.empty()) return "not recorded";
    if (e.card.empty()) return e.tag + ", whose label is missing";
    return e.card;
}

namespace {

using korin::Printable;

// A clock set back a little must not make the last backup unusable; a name
// a day ahead of the clock is no backup this machine made.
constexpr std::int64_t kClockSlack = 24 * 60 * 60;

std::string BaseName(const std::string &path) {
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\:");
#else
    const std::size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string &path) {
    const std::string base = BaseName(path);
    return base.size() == path.size() ? std::string(".") : path.substr(0, path.size() - base.size());
}

}  // namespace

LatestChoice ChooseLatest(const std::vector<BackupEntry> &backups, const std::string &identity,
                          const std::vector<uint8_t> &card, std::int64_t now) {
    LatestChoice choice;
    const std::string mine = korin::CardTag(identity);
    for (std::size_t i = 0; i < backups.size(); ++i) {
        const BackupEntry &e = backups[i];
        auto pass = [&](const std::string &why) { choice.passed.emplace_back(i, why); };
        if (e.tag.empty()) {
            // Whose card it was is not known: taken by its name only, by a
            // user who knows.
            pass("made before backups recorded their card; restore it by name if it is this card's");
            continue;
        }
        if (e.tag != mine) {
            pass("a backup of another card (" + BackupCardWords(e) + ")");
            continue;
        }
        if (e.instant && *e.instant > now + kClockSlack) {
            pass("its name is dated after the present time");
            continue;
        }
        if (!e.regular) {
            pass("not a regular file");
            continue;
        }
        if (e.size != kImageSize) {
            pass("it holds " + std::to_string(e.size) + " bytes; a card image holds " + std::to_string(kImageSize));
            continue;
        }
        std::vector<uint8_t> image;
        std::string why;
        if (korin::ReadImageFile(e.path, &image, &why, korin::files::Links::Refuse) != korin::ImageRead::Read) {
            pass(Printable(why));
            continue;
        }
        if (image == card) {
            // Undoing it would change nothing: the change it was taken
            // before is not on the card (the same code twice, or undone).
            pass("the card holds it already");
            continue;
        }
        choice.chosen = i;
        choice.image = std::move(image);
        break;
    }
    return choice;
}

bool SayLatestChoice(const Io &io, const std::string &dir, const std::vector<BackupEntry> &backups,
                     const LatestChoice &choice) {
    for (const auto &[i, why] : choice.passed)
        std::fprintf(io.out, "Passed over %s: %s\n", Printable(backups[i].name).c_str(), why.c_str());
    if (!choice.chosen) {
        std::fprintf(io.err,
                     "korin-eeprom: no backup of this card in %s differs from what it holds, so there is no "
                     "change to undo; nothing written\n",
                     Printable(dir).c_str());
        return false;
    }
    std::fprintf(io.out, "Latest backup of this card that differs from it: %s\n",
                 Printable(backups[*choice.chosen].name).c_str());
    return true;
}

bool NamesABackup(const std::string &given) {
    const bool bare = given.find('/') == std::string::npos
#ifdef _WIN32
                      && given.find('\\') == std::string::npos && given.find(':') == std::string::npos
#endif
        ;
    return bare && korin::IsBackupName(given);
}

bool FindImage(const Io &io, const std::string &given, const std::string &backupDir, std::string *path,
               std::vector<uint8_t> *image) {
    std::string why;
    *path = given;
    // A backup's name is the driver's backup, never a file of
    // that name where the command runs: what list-backups shows is what
    // is taken. Anything else is a file, as given.
    if (!NamesABackup(given)) {
        if (korin::ReadImageFile(given, image, &why) == korin::ImageRead::Read) return true;
        std::fprintf(io.err, "korin-eeprom: %s\n", Printable(why).c_str());
        return false;
    }
    // In a directory not made yet the name is simply not found.
    *path = korin::files::Join(backupDir, given);
    if (korin::ReadImageFile(*path, image, &why, korin::files::Links::Refuse) == korin::ImageRead::Read) return true;
    std::fprintf(io.err, "korin-eeprom: %s\n", Printable(why).c_str());
    return false;
}

bool BackupIsForThisCard(const Io &io, const std::string &path, const std::string &backupDir,
                         const std::string &identity, const std::string &description, bool otherCard) {
    const std::string tag = korin::CardTagOfName(BaseName(path));
    // A backup named before backups recorded their card, or any other
    // image: whose it is, only the user knows.
    if (tag.empty() || (!identity.empty() && tag == korin::CardTag(identity))) return true;
    // Its label beside it, or, for a copy elsewhere, where the driver keeps
    // its backups.
    std::optional<std::string> label = korin::ReadCardLabel(DirName(path), tag);
    if (!label && !backupDir.empty()) label = korin::ReadCardLabel(backupDir, tag);
    const std::string theirs = label ? *label : tag + ", whose label is missing";
    if (otherCard) {
        std::fprintf(io.out, "%s is a backup of another card (%s); restoring it all the same, as --other-card says\n",
                     Printable(path).c_str(), theirs.c_str());
        return true;
    }
    if (identity.empty())
        std::fprintf(io.err,
                     "korin-eeprom: %s is a backup of %s, and the driver library does not say which card %s is; "
                     "nothing written (add --other-card to restore it all the same)\n",
                     Printable(path).c_str(), theirs.c_str(), description.c_str());
    else
        std::fprintf(io.err,
                     "korin-eeprom: %s is a backup of another card (%s), not of %s (%s); nothing written (add "
                     "--other-card to restore it all the same)\n",
                     Printable(path).c_str(), theirs.c_str(), description.c_str(), identity.c_str());
    return false;
}

}  // namespace korin_tool
