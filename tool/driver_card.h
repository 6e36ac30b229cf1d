// The card as the commands reach it: only through the driver library the
// dialog would load, found by the same search and used by the same variant
// rule, so that what the tool reads is what the dialog writes. The stand-in
// library's extras (naming the card, its backups) are optional entry
// points; a maker's driver lacks them and the commands say so.
#ifndef KORIN_EEPROM_DRIVER_CARD_H
#define KORIN_EEPROM_DRIVER_CARD_H

#include "tool/command.h"

#include "driver/korin_driver.h"
#include "layer/portable/winapi.h"

#include <cstdint>
#include <string>
#include <vector>

struct DRIVER_VARIANT;

namespace korin_tool {

// The back-end our library uses when KORIN_BACKEND does not name one: the
// real card on Linux, the emulated one where it has no real back-end.
std::string ChosenBackend();
bool EmulatedCardChosen();

#if defined(__linux__)
// For a test program that has the library's entry points linked into it
// and exported, so that its fake bus, or a bus it opened itself, sits
// behind them: the commands take the driver from the program instead of
// loading a library file. Nothing a user can reach.
void UseLinkedDriverForTesting(bool use);
#endif

#ifdef _WIN32
// Whether this user may write the profile at path, where the driver reads
// it; *error is why not.
bool MayWriteProfile(const std::string &path, DWORD *error);
#endif

// What a command needs of the driver beyond initialising the card.
// kNeedsDiagnosis: the report of what the machine offers for a real card,
// which only our library makes.
enum Needs : unsigned { kNeedsRead = 1, kNeedsWrite = 2, kNeedsDiagnosis = 4 };

class DriverCard {
public:
    DriverCard() = default;
    ~DriverCard();
    DriverCard(const DriverCard &) = delete;
    DriverCard &operator=(const DriverCard &) = delete;

    // Loads the driver library for the run and resolves its entry points.
    // command names the command in a refusal ("read"). False, said on
    // io.err, when no library loads or it lacks what needs asks for.
    bool Load(const Context &context, const char *command, unsigned needs);
    // Load for a command that can do without a driver: when none loads,
    // nothing is said.
    bool LoadIfThere(const Context &context, const char *command);
    bool Loaded() const { return driver_ != nullptr; }
    // Whether the loaded library has what needs asks for; when not, says
    // so and unloads it.
    bool Offers(const char *command, unsigned needs);
    // Releases the bus and unloads the library.
    void Release() { Unload(); }
    // Brings the card's bus up (KORIN_HWInit, with COM for the WDM
    // variant); Close releases it.
    bool Open();
    void Close();

    bool Read(uint8_t offset, uint8_t *value);
    bool ReadAll(std::vector<uint8_t> *image);
    // Said on io.err when it fails.
    bool ReadAllOrSay(std::vector<uint8_t> *image);
    bool Write(uint8_t offset, uint8_t value);

    // The library's sentence on its last failure; "" when it has none or
    // cannot say.
    std::string LastError() const;
    // KORIN_Describe's answer; "" when the library cannot say.
    std::string Describe(int what) const;
    bool CanDescribe() const { return describe_ != nullptr; }
    // Whether the library keeps backups of the card (our library does).
    bool KeepsBackups() const { return backUp_ != nullptr; }
    // Saves the card as it is now, before the first write; false, with
    // LastError, when it could not.
    bool BackUp();
    // KORIN_Diagnose's report in form (KORIN_DIAGNOSE_WORDS...), and
    // whether the card a run would use is ready; said on io.err when it
    // fails. After Load with kNeedsDiagnosis.
    bool DiagnoseOrSay(int form, std::string *report, bool *ready);

    // Gives the loaded library to a caller that makes the dialog's run on
    // it, and forgets it; *variant is its variant.
    HMODULE HandOver(const DRIVER_VARIANT **variant);

    // The library file as loaded, printable.
    const std::string &File() const { return file_; }
    // "card (emulated back-end)" with our library, "card (through
    // KorinTV2K.dll)" with a maker's; CardName is "the " + CardSource.
    std::string CardSource() const;
    std::string CardName() const { return "the " + CardSource(); }

private:
    void Unload();

    Io io_{};
    HMODULE driver_ = nullptr;
    const DRIVER_VARIANT *variant_ = nullptr;
    std::string file_;
    bool open_ = false;
    bool quiet_ = false;
    bool com_ = false;
    PFN_KORIN_HWINIT hwInit_ = nullptr;
    PFN_KORIN_I2CWRITE2 write_ = nullptr;
    PFN_KORIN_I2CREAD2 read_ = nullptr;
    PFN_KORIN_FREE free_ = nullptr;
    PFN_KORIN_LASTERROR lastError_ = nullptr;
    PFN_KORIN_DESCRIBE describe_ = nullptr;
    PFN_KORIN_BACKUP backUp_ = nullptr;
    PFN_KORIN_DIAGNOSE diagnose_ = nullptr;
};

// The file a loaded library came from, for the user to find it; fallback
// when the system cannot tell.
std::string LoadedFile(HMODULE driver, const char *fallback);

}  // namespace korin_tool

#endif
