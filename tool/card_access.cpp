#include "tool/card_access.h"

#include "driver/files.h"
#include "driver/settings.h"

namespace korin_tool {

using korin::Printable;

DriverCard &Card() {
    static DriverCard card;
    return card;
}

std::string CardDescription() {
    const std::string named = Card().Describe(KORIN_DESCRIBE_CARD);
    return named.empty() ? Card().CardName() : named;
}

std::string CardIdentity() { return Card().Describe(KORIN_DESCRIBE_CARD_ID); }

bool OpenCard(const Context &context, const char *command, unsigned needs) {
    if (Card().Loaded() ? !Card().Offers(command, needs) : !Card().Load(context, command, needs)) return false;
    return Card().Open();
}

void CloseCard() { Card().Close(); }

bool ReadCard(const Io &io, std::vector<uint8_t> *image) {
    (void)io;
    return Card().ReadAllOrSay(image);
}

bool ReadWholeCard(const Context &context, const char *command, std::vector<uint8_t> *image) {
    if (!OpenCard(context, command, kNeedsRead)) return false;
    bool ok = ReadCard(context.io, image);
    CloseCard();
    return ok;
}

void ReleaseCard() { Card().Release(); }

BackupPlace DriverBackupDir(const Context &context, const char *command, bool quiet, std::string *dir,
                            bool *exists) {
    if (!Card().Loaded() && !(quiet ? Card().LoadIfThere(context, command) : Card().Load(context, command, 0)))
        return BackupPlace::Failed;
    if (!Card().CanDescribe()) return BackupPlace::NoneKept;
    const std::string named = Card().Describe(KORIN_DESCRIBE_BACKUP_DIR);
    std::string why;
    if (named.empty()) {
        // Ours says why it refused the directory; one that says nothing
        // keeps none.
        why = Card().LastError();
        if (why.empty()) return BackupPlace::NoneKept;
        if (!quiet) std::fprintf(context.io.err, "korin-eeprom: %s\n", why.c_str());
        return BackupPlace::Failed;
    }
    // The library's word is judged as the library judges the state
    // directory: another library could name any directory.
    if (!korin::files::IsAbsolute(named)) {
        if (!quiet)
            std::fprintf(context.io.err, "korin-eeprom: %s keeps its backups in \"%s\", which is not %s\n",
                         Card().File().c_str(), Printable(named).c_str(), korin::files::kAbsolutePath);
        return BackupPlace::Failed;
    }
    const korin::files::Outcome outcome = korin::files::CheckStateDirectory(named, &why);
    if (outcome != korin::files::Outcome::Done && outcome != korin::files::Outcome::Missing) {
        if (!quiet) std::fprintf(context.io.err, "korin-eeprom: %s\n", Printable(why).c_str());
        return BackupPlace::Failed;
    }
    *dir = named;
    *exists = outcome == korin::files::Outcome::Done;
    return BackupPlace::Kept;
}

bool BackupDirFor(const Context &context, const char *command, const char *verb, const std::string &given,
                  std::string *dir, bool *exists) {
    const BackupPlace place = DriverBackupDir(context, command, false, dir, exists);
    if (place != BackupPlace::NoneKept) return place == BackupPlace::Kept;
    // Never the stand-in's folder: a backup an --emulated run left there
    // is no backup of the card this driver reaches.
    if (given == "latest")
        std::fprintf(context.io.err,
                     "korin-eeprom: %s keeps no backups, so there is no latest one to %s; give %s an image FILE "
                     "(korin-eeprom read -o FILE saves one)\n",
                     Card().File().c_str(), verb, command);
    else
        std::fprintf(context.io.err,
                     "korin-eeprom: %s keeps no backups, so there is no backup %s to %s; give %s the path of an "
                     "image file (./%s for a file of that name here)\n",
                     Card().File().c_str(), Printable(given).c_str(), verb, command, Printable(given).c_str());
    return false;
}

bool ReadImageOrSay(const Io &io, const std::string &path, std::vector<uint8_t> *image) {
    std::string why;
    if (ReadImageFile(path, image, &why)) return true;
    std::fprintf(io.err, "korin-eeprom: %s\n", Printable(why).c_str());
    return false;
}

}  // namespace korin_tool
