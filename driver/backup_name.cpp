// Reading a backup's name back, apart from the code that saves backups: only
// the tool lists them, so the driver libraries never link this.
#include "driver/backup.h"

#include <cstdlib>
#include <cstring>

namespace korin {

bool IsBackupName(const std::string &name) {
    const size_t suffix = std::strlen(kBackupSuffix);
    return name.rfind(kBackupPrefix, 0) == 0 && name.size() >= suffix &&
           name.compare(name.size() - suffix, suffix, kBackupSuffix) == 0;
}

// "backup-20240611-142501-4711-1.bin" -> "2024-06-11 14:25:01".
std::optional<std::string> BackupNameTime(const std::string &name) {
    const size_t prefix = std::strlen(kBackupPrefix);
    if (name.size() < prefix + 15 || name.compare(0, prefix, kBackupPrefix) != 0) return std::nullopt;
    std::string d = name.substr(prefix, 15);
    for (size_t i = 0; i < d.size(); ++i)
        if (i == 8 ? d[i] != '-' : (d[i] < '0' || d[i] > '9')) return std::nullopt;
    return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + " " + d.substr(9, 2) + ":" +
           d.substr(11, 2) + ":" + d.substr(13, 2);
}

long BackupNameCount(const std::string &name) {
    std::string stem = name;
    const size_t suffix = std::strlen(kBackupSuffix);
    if (stem.size() >= suffix && stem.compare(stem.size() - suffix, suffix, kBackupSuffix) == 0)
        stem.resize(stem.size() - suffix);
    size_t dash = stem.rfind('-');
    return dash == std::string::npos ? 0 : std::strtol(stem.c_str() + dash + 1, nullptr, 10);
}

}  // namespace korin
