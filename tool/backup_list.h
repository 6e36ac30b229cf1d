// The backups in the state directory as list-backups shows them and as
// restore finds one by its bare name or as the latest.
#ifndef KORIN_EEPROM_BACKUP_LIST_H
#define KORIN_EEPROM_BACKUP_LIST_H

#include "tool/eeprom_tool.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korin_tool {

struct BackupEntry {
    std::string name;  // as the directory holds it, not yet printable
    std::string path;
    // When it was taken, in seconds since the epoch: from the name, else
    // the file's time; none when neither says.
    std::optional<std::int64_t> instant;
    // Local time, as "2026-12-25 13:59:07 +0100".
    std::string local;
    bool regular = false;
    std::uint64_t size = 0;
};

// Newest first. False, the reason said on io.err, when the directory cannot
// be listed.
bool ListStateBackups(const Io &io, std::string *dir, std::vector<BackupEntry> *backups);

// Local time with its offset from UTC, which tells apart the two runs of
// the hour repeated at the end of summer time. shown: the local time as a
// backup's name gives it, or empty to format the instant.
std::string LocalTimeWithOffset(std::int64_t seconds, const std::string &shown);
// "2026-12-25T12:59:07Z".
std::string UtcTime(std::int64_t seconds);

}  // namespace korin_tool

#endif
