#include "driver/state_dir.h"

#include "driver/files.h"
#include "driver/settings.h"

namespace korin {

namespace {

bool ChosenStateDir(std::string *dir, std::string *why) {
    std::string chosen;
    if (!ReadSetting("KORIN_STATE_DIR", &chosen, why)) return false;
    if (chosen.empty()) return files::DefaultStateDirectory(dir, why);
    if (!files::IsAbsolute(chosen)) {
        // Relative to whatever directory the program was started from, the
        // backups would be scattered and easily lost.
        *why = "KORIN_STATE_DIR is \"" + chosen + "\"; it must be " + files::kAbsolutePath;
        return false;
    }
    *dir = chosen;
    return true;
}

// KORIN_EEPROM_IMAGE as it stands: true with *path empty when unset.
bool ImageSetting(std::string *path, std::string *why) {
    std::string image;
    if (!ReadSetting("KORIN_EEPROM_IMAGE", &image, why)) return false;
    // Relative, the card would be a different one from each directory the
    // program is started in.
    if (!image.empty() && !files::IsAbsolute(image)) {
        *why = "KORIN_EEPROM_IMAGE is \"" + image + "\"; it must be " + files::kAbsolutePath;
        return false;
    }
    *path = image;
    return true;
}

const char kImageName[] = "card-eeprom.bin";

}  // namespace

bool StateDir(std::string *dir, std::string *why) {
    std::string chosen;
    if (!ChosenStateDir(&chosen, why) || !files::PrepareStateDirectory(chosen, why)) return false;
    *dir = chosen;
    return true;
}

bool FindStateDir(std::string *dir, bool *exists, std::string *why) {
    std::string chosen;
    if (!ChosenStateDir(&chosen, why)) return false;
    switch (files::CheckStateDirectory(chosen, why)) {
    case files::Outcome::Done:
        *exists = true;
        break;
    case files::Outcome::Missing:
        *exists = false;
        break;
    default:
        return false;
    }
    *dir = chosen;
    return true;
}

bool EmulatedImagePath(std::string *path, std::string *why) {
    std::string dir;
    if (!ImageSetting(path, why)) return false;
    if (!path->empty()) return true;
    if (!StateDir(&dir, why)) return false;
    *path = files::Join(dir, kImageName);
    return true;
}

bool FindEmulatedImagePath(std::string *path, std::string *why) {
    std::string dir;
    bool exists = false;
    if (!ImageSetting(path, why)) return false;
    if (!path->empty()) return true;
    if (!FindStateDir(&dir, &exists, why)) return false;
    *path = files::Join(dir, kImageName);
    return true;
}

}  // namespace korin
