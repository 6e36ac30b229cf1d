// The backups in the driver library's backup directory as list-backups
// shows them and as restore finds one by its bare name or as the latest.
#ifndef KORIN_EEPROM_BACKUP_LIST_H
#define KORIN_EEPROM_BACKUP_LIST_H

#include "tool/eeprom_tool.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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
    // The tag of the card its name records (backup_card.h); empty for one
    // named before backups recorded their card.
    std::string tag;
    // That card's identity, as its label gives it; empty when there is none.
    std::string card;
};

// Whose a backup is, in words: the card's identity, "TAG, whose label is
// missing", or "not recorded"; printable.
std::string BackupCardWords(const BackupEntry &e);

// The backups in dir (exists: whether it is there), newest first. False,
// the reason said on io.err, when the directory cannot be listed.
bool ListBackupsIn(const Io &io, const std::string &dir, bool exists, std::vector<BackupEntry> *backups);

// Which of the backups `latest` is for a card: the undo of its last change,
// the newest backup of that card whose bytes differ from what the card
// holds now. identity is the card's as the library gives it, card its
// bytes, now the present time.
struct LatestChoice {
    std::optional<std::size_t> chosen;  // an index into the backups
    std::vector<uint8_t> image;         // the chosen backup's bytes
    // The newer backups passed over, newest first, each with why (printable).
    std::vector<std::pair<std::size_t, std::string>> passed;
};
LatestChoice ChooseLatest(const std::vector<BackupEntry> &backups, const std::string &identity,
                          const std::vector<uint8_t> &card, std::int64_t now);
// The backups the choice passed over, and the one it took, on io.out; when
// it took none, false and why on io.err. dir is where the backups are.
bool SayLatestChoice(const Io &io, const std::string &dir, const std::vector<BackupEntry> &backups,
                     const LatestChoice &choice);

// Whether what a command was given where it takes an image is the bare
// name of a backup, as list-backups shows it, rather than a file.
bool NamesABackup(const std::string &given);

// What a command was given where it takes an image: the bare name of a
// backup (as list-backups shows it), always the one in backupDir (the
// driver library's), never a file of that name in the current directory;
// else a file. A backup there is never followed through a link. False, the
// reason said, when it is no card image.
bool FindImage(const Io &io, const std::string &given, const std::string &backupDir, std::string *path,
               std::vector<uint8_t> *image);

// Whether the image at path may go onto the card with this identity and
// description (printable): a backup of another card only when the user
// said so (otherCard). A refusal names both cards on io.err. The card's
// label is looked for beside the image, then in backupDir (empty: none).
bool BackupIsForThisCard(const Io &io, const std::string &path, const std::string &backupDir,
                         const std::string &identity, const std::string &description, bool otherCard);

// Local time with its offset from UTC, which tells apart the two runs of
// the hour repeated at the end of summer time. shown: the local time as a
// backup's name gives it, or empty to format the instant.
std::string LocalTimeWithOffset(std::int64_t seconds, const std::string &shown);
// "2026-12-25T12:59:07Z", with four digits of year; empty for an instant
// outside the years 0000 to 9999.
std::string UtcTime(std::int64_t seconds);

}  // namespace korin_tool

#endif
