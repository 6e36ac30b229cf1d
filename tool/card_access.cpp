#include "tool/card_access.h"

#include "driver/korin_core.h"

namespace korin_tool {

using korin::Printable;

std::string ChosenBackend() {
    std::string backend = korin::Setting("KORIN_BACKEND");
    return backend.empty() ? std::string(korin::DefaultBackend()->name) : backend;
}

bool EmulatedCardChosen() { return ChosenBackend() == "emulated"; }

std::string CardDescription() {
    const std::string &named = korin::CardName();
    return named.empty() ? "the card (" + Printable(ChosenBackend()) + " back-end)" : Printable(named);
}

std::string CardIdentity() { return korin::CardIdentity(); }

bool OpenCard(const Io &io) {
    std::string why;
    if (korin::CoreInit(&why)) return true;
    std::fprintf(io.err, "korin-eeprom: cannot reach the card: %s\n", Printable(why).c_str());
    return false;
}

bool ReadCard(const Io &io, std::vector<uint8_t> *image) {
    if (korin::CoreReadAll(image)) return true;
    // LastFailure is printable already.
    std::fprintf(io.err, "korin-eeprom: the card's EEPROM did not answer: %s\n",
                 korin::LastFailure().c_str());
    return false;
}

bool ReadWholeCard(const Io &io, std::vector<uint8_t> *image) {
    if (!OpenCard(io)) return false;
    bool ok = ReadCard(io, image);
    korin::CoreFree();
    return ok;
}

bool ReadImageOrSay(const Io &io, const std::string &path, std::vector<uint8_t> *image) {
    std::string why;
    if (ReadImageFile(path, image, &why)) return true;
    std::fprintf(io.err, "korin-eeprom: %s\n", Printable(why).c_str());
    return false;
}

}  // namespace korin_tool
