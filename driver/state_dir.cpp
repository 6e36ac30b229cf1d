#include "driver/state_dir.h"

#include "driver/files.h"
#include "driver/settings.h"

namespace korin {

bool StateDir(std::string *dir, std::string *why) {
    std::string chosen;
    if (!ReadSetting("KORIN_STATE_DIR", &chosen, why)) return false;
    if (chosen.empty()) {
        if (!files::DefaultStateDirectory(&chosen, why)) return false;
    } else if (!files::IsAbsolute(chosen)) {
        // Relative to whatever directory the program was started from, the
        // backups would be scattered and easily lost.
        *why = "KORIN_STATE_DIR is \"" + chosen + "\"; it must be " + files::kAbsolutePath;
        return false;
    }
    if (!files::PrepareStateDirectory(chosen, why)) return false;
    *dir = chosen;
    return true;
}

bool EmulatedImagePath(std::string *path, std::string *why) {
    std::string image;
    if (!ReadSetting("KORIN_EEPROM_IMAGE", &image, why)) return false;
    if (!image.empty()) {
        // Relative, the card would be a different one from each directory
        // the program is started in.
        if (!files::IsAbsolute(image)) {
            *why = "KORIN_EEPROM_IMAGE is \"" + image + "\"; it must be " + files::kAbsolutePath;
            return false;
        }
        *path = image;
        return true;
    }
    std::string dir;
    if (!StateDir(&dir, why)) return false;
    *path = files::Join(dir, "card-eeprom.bin");
    return true;
}

}  // namespace korin
