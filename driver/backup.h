// The backup taken before a session's first write, so that a user can
// always put the card back as it was.
#ifndef KORIN_BACKUP_H
#define KORIN_BACKUP_H

#include <cstdint>
#include <optional>
#include <string>

namespace korin {

// A backup's file name is backup-<local time YYYYMMDD-HHMMSS>-<process>-
// <count within the process>.bin. What makes the name and what reads it
// back (korin-eeprom list-backups) keep to these functions.
inline constexpr const char *kBackupPrefix = "backup-";
inline constexpr const char *kBackupSuffix = ".bin";

// Whether name is one a backup may have: backup-*.bin.
bool IsBackupName(const std::string &name);
// The time a backup's name gives, as "2024-06-11 14:25:01"; none when the
// name does not hold one.
std::optional<std::string> BackupNameTime(const std::string &name);
// The count within its process a backup's name gives (0 when it has none).
long BackupNameCount(const std::string &name);
// A moment (seconds since the epoch) as local time in strftime's format.
std::string FormatLocalTime(std::int64_t seconds, const char *format);

// Reads the whole part and saves it as a new file in the state directory.
// True only once the backup is complete and on disk; otherwise the trace
// and the last failure say why, and nothing may be written.
bool BackUpCard();

// The backup taken before this session's first write; empty until one is
// saved.
const std::string &LastBackupPath();
// A new session starts without one.
void ForgetLastBackup();

}  // namespace korin

#endif
