// The backup taken before a session's first write, so that a user can
// always put the card back as it was.
#ifndef KORIN_BACKUP_H
#define KORIN_BACKUP_H

#include <cstdint>
#include <optional>
#include <string>

namespace korin {

// A backup's file name is backup-<UTC time YYYYMMDDTHHMMSSZ>-<process>-
// <count within the process>-<card's tag>.bin, as
// backup-20261225T125907Z-4711-1-3f09a1c2b4d6.bin: with the zone in the
// name, names sort and compare by the true instant whatever the local clock
// does; the tag says whose card it is (backup_card.h). Names made before
// carry no tag (backup-20261225T125907Z-4711-1.bin), or local time and no
// zone (backup-20240611-142501-4711-1.bin), and are still read. What makes
// the name and what reads it back (korin-eeprom list-backups) keep to these
// functions.
inline constexpr const char *kBackupPrefix = "backup-";
inline constexpr const char *kBackupSuffix = ".bin";

// Whether name is one a backup may have: backup-*.bin.
bool IsBackupName(const std::string &name);
// A new backup's name up to its count: "backup-20261225T125907Z-4711-".
std::string BackupNameStem(std::int64_t seconds, long process);
// When a backup's name says it was taken.
struct BackupNameTime {
    std::int64_t seconds;  // since the epoch
    std::string shown;     // local time, as "2026-12-25 13:59:07"
};
// None when the name holds no time. An old name's local time is taken in
// the present zone, and shown as the name gives it.
std::optional<BackupNameTime> BackupTimeFromName(const std::string &name);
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
