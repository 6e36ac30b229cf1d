#include "driver/backup.h"

#include "driver/backend.h"
#include "driver/backup_card.h"
#include "driver/files.h"
#include "driver/korin_core.h"
#include "driver/state_dir.h"

#include <ctime>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace korin {

namespace {

// Counts on from one load of the library to the next in the same process,
// so a process that loads it twice within a second does not ask for the
// same names again.
int g_backupCount = 0;
// Made at first use and freed with the library's other state (CoreRelease).
std::string *g_lastBackup = nullptr;


bool Refuse(const std::string &where, const std::string &why) {
    Trace("# the backup could not be saved: %s", why.c_str());
    RememberFailure("the backup of the card could not be saved: " + why);
    Trace("backup %s -> 0", where.c_str());
    return false;
}

}  // namespace

bool BackUpCard() {
    std::string dir, why;
    if (!StateDir(&dir, &why)) return Refuse("(no state directory)", why);
    const std::string stem = files::Join(dir, BackupNameStem(std::time(nullptr), (long)getpid()));
    // The name says whose card it is; a card the back-end could not name
    // gets a name without, as backups had before.
    const std::string tag = CardTag(CardIdentity());
    const std::string end = (tag.empty() ? "" : "-" + tag) + kBackupSuffix;
    std::vector<uint8_t> image;
    if (!CoreReadAll(&image)) {
        std::string path = stem + std::to_string(g_backupCount + 1) + end;
        Trace("# the card did not answer while it was being backed up; nothing written");
        RememberFailure("the card's EEPROM did not answer when it was read for the backup");
        Trace("backup %s -> 0", path.c_str());
        return false;
    }
    // The label first: a backup on disk then always has one to say which
    // card it is. Without it the name still says that the backup is this
    // card's, so a label that cannot be saved stops nothing.
    if (!SaveCardLabel(dir, CardIdentity(), &why)) Trace("# the card's label could not be saved: %s", why.c_str());
    // A name is taken only by creating the file: an existing one, whoever
    // made it, is never replaced or written through.
    for (int tries = 0; tries < 1000; ++tries) {
        std::string path = stem + std::to_string(++g_backupCount) + end;
        switch (files::CreateNew(path, image, &why)) {
        case files::Outcome::Done:
            Trace("backup %s -> 1", path.c_str());
            if (!g_lastBackup) g_lastBackup = new std::string;
            *g_lastBackup = path;
            return true;
        case files::Outcome::Exists:
            continue;
        default:
            return Refuse(path, why);
        }
    }
    return Refuse(stem + "*" + end, "every name for it is taken");
}

const std::string &LastBackupPath() {
    static const std::string none;
    return g_lastBackup ? *g_lastBackup : none;
}

void ForgetLastBackup() {
    delete g_lastBackup;
    g_lastBackup = nullptr;
}


}  // namespace korin
