// Reading a backup's name back, apart from the code that saves backups.
#include "driver/backup.h"
#include "driver/backup_card.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace korin {

bool IsBackupName(const std::string &name) {
    const size_t suffix = std::strlen(kBackupSuffix);
    return name.rfind(kBackupPrefix, 0) == 0 && name.size() >= suffix &&
           name.compare(name.size() - suffix, suffix, kBackupSuffix) == 0;
}

namespace {

// Days from 1970-01-01 to the given day of the proleptic Gregorian
// calendar, without the C library's time zone in the way.
std::int64_t DaysFromCivil(int year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = (unsigned)(year - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (std::int64_t)doe - 719468;
}

// Whether text[at..] matches the pattern, where '9' stands for any digit
// and every other character for itself.
bool Matches(const std::string &text, std::size_t at, const char *pattern) {
    const std::size_t n = std::strlen(pattern);
    if (text.size() < at + n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[at + i];
        if (pattern[i] == '9' ? (c < '0' || c > '9') : c != pattern[i]) return false;
    }
    return true;
}

int Number(const std::string &text, std::size_t at, std::size_t digits) {
    return std::atoi(text.substr(at, digits).c_str());
}

}  // namespace

// "backup-20261225T125907Z-4711-1.bin" is 12:59:07 UTC; the old
// "backup-20240611-142501-4711-1.bin" is 14:25:01 local time.
std::optional<BackupNameTime> BackupTimeFromName(const std::string &name) {
    const size_t at = std::strlen(kBackupPrefix);
    if (name.compare(0, at, kBackupPrefix) != 0) return std::nullopt;
    const bool utc = Matches(name, at, "99999999T999999Z-");
    if (!utc && !Matches(name, at, "99999999-999999-")) return std::nullopt;
    const int year = Number(name, at, 4), month = Number(name, at + 4, 2), day = Number(name, at + 6, 2);
    const int hour = Number(name, at + 9, 2), minute = Number(name, at + 11, 2), second = Number(name, at + 13, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    if (utc) {
        const std::int64_t seconds =
            DaysFromCivil(year, (unsigned)month, (unsigned)day) * 86400 + hour * 3600 + minute * 60 + second;
        return BackupNameTime{seconds, FormatLocalTime(seconds, "%Y-%m-%d %H:%M:%S")};
    }
    std::tm tm{};
    tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
    tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second;
    // Whether summer time was in force the name does not say; the C library
    // chooses, which only matters within the hour that repeats.
    tm.tm_isdst = -1;
    const std::string d = name.substr(at, 15);
    return BackupNameTime{(std::int64_t)std::mktime(&tm),
                          d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + " " + d.substr(9, 2) + ":" +
                              d.substr(11, 2) + ":" + d.substr(13, 2)};
}

long BackupNameCount(const std::string &name) {
    std::string stem = name;
    const size_t suffix = std::strlen(kBackupSuffix);
    if (stem.size() >= suffix && stem.compare(stem.size() - suffix, suffix, kBackupSuffix) == 0)
        stem.resize(stem.size() - suffix);
    // The card's tag follows the count.
    if (const std::string tag = CardTagOfName(name); !tag.empty()) stem.resize(stem.size() - tag.size() - 1);
    size_t dash = stem.rfind('-');
    return dash == std::string::npos ? 0 : std::strtol(stem.c_str() + dash + 1, nullptr, 10);
}

namespace {

std::string FormatTime(std::int64_t seconds, const char *format, bool utc) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    if (utc)
        gmtime_s(&tm, &t);
    else
        localtime_s(&tm, &t);
#else
    if (utc)
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
#endif
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

}  // namespace

std::string FormatLocalTime(std::int64_t seconds, const char *format) { return FormatTime(seconds, format, false); }

std::string BackupNameStem(std::int64_t seconds, long process) {
    return kBackupPrefix + FormatTime(seconds, "%Y%m%dT%H%M%SZ", true) + "-" + std::to_string(process) + "-";
}

}  // namespace korin
