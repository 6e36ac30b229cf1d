#include "tool/card_access.h"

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

bool DriverKeepsNoBackups(const Context &context, const char *command) {
    if (!Card().Loaded() && !Card().LoadIfThere(context, command)) return false;
    return !Card().KeepsBackups();
}

bool NoBackupToTake(const Context &context, const char *command, const char *verb, const std::string &given) {
    if (!DriverKeepsNoBackups(context, command)) return false;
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
    return true;
}

bool ReadImageOrSay(const Io &io, const std::string &path, std::vector<uint8_t> *image) {
    std::string why;
    if (ReadImageFile(path, image, &why)) return true;
    std::fprintf(io.err, "korin-eeprom: %s\n", Printable(why).c_str());
    return false;
}

}  // namespace korin_tool
