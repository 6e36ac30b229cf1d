#include "tool/driver_card.h"

#include "catalogue/card_catalogue.h"
#include "driver/settings.h"
#include "layer/portable/dll_search.h"
#include "programming/driver_library.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace korin_tool {

namespace {

using korin::Printable;

constexpr const char *kPrefix = "korin-eeprom: ";

template <typename Fn>
Fn Resolve(HMODULE driver, LPCSTR name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(::GetProcAddress(driver, name)));
}


#ifdef _WIN32
// The directory the tool was started from, with its trailing backslash;
// empty when it cannot be told.
std::string ProgramDirectory() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return std::string();
    std::string dir(path, n);
    const std::string::size_type slash = dir.find_last_of('\\');
    return slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
}

bool IsFile(const std::string &path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The emulated card is the stand-in's: the release keeps it in
// emulated-card\ beside the tool, where the dialog never looks; a build
// tree has it beside the tool itself. Loaded by its full path, so no
// search can put another library in its place.
HMODULE LoadStandIn(std::string *tried) {
    const std::string dir = ProgramDirectory();
    if (dir.empty()) return nullptr;
    const std::string name = kDriverVariants[0].library;
    for (const std::string &path : {dir + "emulated-card\\" + name, dir + name}) {
        *tried += (tried->empty() ? "" : ", ") + path;
        if (!IsFile(path)) continue;
        if (HMODULE driver = ::LoadLibraryA(path.c_str())) return driver;
    }
    return nullptr;
}
#endif

#if defined(__linux__)
bool g_linkedDriver = false;
#endif

}  // namespace

std::string LoadedFile(HMODULE driver, const char *fallback) {
#ifdef _WIN32
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(driver, path, sizeof path);
    if (n > 0 && n < sizeof path) return std::string(path, n);
#else
    struct link_map *map = nullptr;
    if (dlinfo(static_cast<void *>(driver), RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
        return map->l_name;
#endif
    return fallback;
}

#if defined(__linux__)
void UseLinkedDriverForTesting(bool use) { g_linkedDriver = use; }
#endif

#ifdef _WIN32
// With file virtualization off (the tool's manifest) a refused write fails,
// but only once the card has been written; asked first, nothing is.
bool MayWriteProfile(const std::string &path, DWORD *error) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND)
        // Made and gone again: the run makes it for real after the card.
        file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    CloseHandle(file);
    return true;
}
#endif

std::string ChosenBackend() {
    const std::string backend = korin::Setting("KORIN_BACKEND");
    if (!backend.empty()) return backend;
#if defined(__linux__)
    return "i2c-dev";
#else
    return "emulated";
#endif
}

bool EmulatedCardChosen() {
#ifdef _WIN32
    // Without the setting, a run reaches whatever card the installed driver
    // reaches, which is never the stand-in's image.
    return korin::Setting("KORIN_BACKEND") == "emulated";
#else
    return ChosenBackend() == "emulated";
#endif
}

DriverCard::~DriverCard() { Unload(); }

bool DriverCard::Load(const Context &context, const char *command, unsigned needs) {
    io_ = context.io;
#ifdef _WIN32
    if (context.options.card == CardChoice::Emulated) {
        std::string tried;
        driver_ = LoadStandIn(&tried);
        if (!driver_) {
            std::fprintf(io_.err, "%sthe emulated card needs the stand-in driver library, and it is not there: %s\n",
                         kPrefix, Printable(tried).c_str());
            return false;
        }
        variant_ = &kDriverVariants[0];
        file_ = Printable(LoadedFile(driver_, variant_->library));
        std::fprintf(io_.err, "%sthe emulated card, through the stand-in driver library %s\n", kPrefix,
                     file_.c_str());
    }
#endif
#if defined(__linux__)
    if (g_linkedDriver) {
        driver_ = static_cast<HMODULE>(dlopen(nullptr, RTLD_NOW));
        variant_ = &kDriverVariants[0];
        file_ = "the test program";
    }
#endif
    if (!driver_) {
        // The dialog's search: never the current directory.
        UseProgramDllSearch();
        driver_ = LoadDriverLibrary(&variant_);
        if (!driver_) {
            if (!quiet_) std::fputs(DriverNotFoundReport(kPrefix).c_str(), io_.err);
            return false;
        }
        file_ = Printable(LoadedFile(driver_, variant_->library));
    }
    hwInit_ = Resolve<PFN_KORIN_HWINIT>(driver_, KORIN_NAME_HWINIT);
    write_ = Resolve<PFN_KORIN_I2CWRITE2>(driver_, KORIN_NAME_I2CWRITE2);
    read_ = Resolve<PFN_KORIN_I2CREAD2>(driver_, KORIN_NAME_I2CREAD2);
    if (variant_->wdm == 1) free_ = Resolve<PFN_KORIN_FREE>(driver_, KORIN_NAME_FREE);
    lastError_ = Resolve<PFN_KORIN_LASTERROR>(driver_, KORIN_NAME_LASTERROR);
    describe_ = Resolve<PFN_KORIN_DESCRIBE>(driver_, KORIN_NAME_DESCRIBE);
    backUp_ = Resolve<PFN_KORIN_BACKUP>(driver_, KORIN_NAME_BACKUP);
    diagnose_ = Resolve<PFN_KORIN_DIAGNOSE>(driver_, KORIN_NAME_DIAGNOSE);

    return Offers(command, needs);
}

bool DriverCard::Offers(const char *command, unsigned needs) {
    const char *missing = nullptr, *what = nullptr;
    if (!hwInit_)
        missing = KORIN_NAME_HWINIT, what = "initialise the card";
    else if ((needs & kNeedsRead) && !read_)
        missing = KORIN_NAME_I2CREAD2, what = "read the card";
    else if ((needs & kNeedsWrite) && !write_)
        missing = KORIN_NAME_I2CWRITE2, what = "write the card";
    else if ((needs & kNeedsDiagnosis) && !diagnose_)
        missing = KORIN_NAME_DIAGNOSE, what = "report on this machine's TV cards and I2C buses";
    if (missing) {
        std::fprintf(io_.err, "%s%s has no entry point %s, so %s cannot %s through it; the card was not touched\n",
                     kPrefix, file_.c_str(), missing, command, what);
        Unload();
        return false;
    }
    return true;
}

bool DriverCard::Open() {
    // As the dialog does: COM around the WDM driver's use.
    if (variant_->wdm == 1) com_ = SUCCEEDED(::CoInitialize(nullptr));
    if (hwInit_()) {
        open_ = true;
        return true;
    }
    const std::string why = LastError();
    std::fprintf(io_.err, "%scannot reach the card: %s\n", kPrefix,
                 why.empty() ? (file_ + " could not initialise it (KORIN_HWInit failed)").c_str() : why.c_str());
    if (com_) ::CoUninitialize();
    com_ = false;
    return false;
}

void DriverCard::Close() {
    if (open_ && free_) free_();
    open_ = false;
    if (com_) ::CoUninitialize();
    com_ = false;
}

void DriverCard::Unload() {
    Close();
    if (driver_) ::FreeLibrary(driver_);
    driver_ = nullptr;
    hwInit_ = nullptr, write_ = nullptr, read_ = nullptr, free_ = nullptr;
    lastError_ = nullptr, describe_ = nullptr, backUp_ = nullptr, diagnose_ = nullptr;
}

bool DriverCard::LoadIfThere(const Context &context, const char *command) {
    quiet_ = true;
    const bool loaded = Load(context, command, 0);
    quiet_ = false;
    return loaded;
}

HMODULE DriverCard::HandOver(const DRIVER_VARIANT **variant) {
    Close();
    HMODULE driver = driver_;
    *variant = variant_;
    driver_ = nullptr;
    Unload();
    return driver;
}

bool DriverCard::Read(uint8_t offset, uint8_t *value) {
    unsigned char byte = 0;
    if (!read_ || !read_(kEepromDevice, offset, &byte)) return false;
    *value = byte;
    return true;
}

bool DriverCard::ReadAll(std::vector<uint8_t> *image) {
    image->assign(256, 0xFF);
    for (std::size_t offset = 0; offset < image->size(); ++offset)
        if (!Read((uint8_t)offset, &(*image)[offset])) return false;
    return true;
}

bool DriverCard::ReadAllOrSay(std::vector<uint8_t> *image) {
    if (ReadAll(image)) return true;
    const std::string why = LastError();
    std::fprintf(io_.err, "%sthe card's EEPROM did not answer: %s\n", kPrefix,
                 why.empty() ? "a read failed (KORIN_I2CRead2)" : why.c_str());
    return false;
}

bool DriverCard::Write(uint8_t offset, uint8_t value) { return write_ && write_(kEepromDevice, offset, value); }

std::string DriverCard::LastError() const {
    if (!lastError_) return std::string();
    char text[512] = "";
    // Our library escapes its sentences already.
    return lastError_(text, sizeof text) > 0 ? std::string(text) : std::string();
}

std::string DriverCard::Describe(int what) const {
    if (!describe_) return std::string();
    // An identity may be longer than a path: the length first.
    const int n = describe_(what, nullptr, 0);
    if (n <= 0 || n > 65536) return std::string();
    std::vector<char> text((std::size_t)n + 1, '\0');
    return describe_(what, text.data(), n + 1) > 0 ? std::string(text.data()) : std::string();
}

bool DriverCard::BackUp() { return backUp_ && backUp_(); }

bool DriverCard::DiagnoseOrSay(int form, std::string *report, bool *ready) {
    // Each call reads the buses again, so the first buffer is one a report
    // fits in, and a report that fills it is asked for again in a larger
    // one; never without bound.
    constexpr std::size_t kFirst = 16 * 1024, kMost = 2 * 1024 * 1024;
    std::string why;
    for (std::vector<char> text(kFirst); diagnose_; text.resize(text.size() * 2)) {
        int isReady = 0;
        const int n = diagnose_(form, text.data(), (int)text.size(), &isReady);
        if (n <= 0) {
            why = LastError();
            break;
        }
        if ((std::size_t)n + 1 < text.size()) {
            report->assign(text.data(), (std::size_t)n);
            *ready = isReady == 1;
            return true;
        }
        if (text.size() >= kMost) {
            why = "its report is longer than " + std::to_string(kMost / (1024 * 1024)) + " MiB";
            break;
        }
    }
    std::fprintf(io_.err, "%s%s could not report on this machine: %s\n", kPrefix, file_.c_str(),
                 why.empty() ? "KORIN_Diagnose failed" : why.c_str());
    return false;
}

std::string DriverCard::CardSource() const {
    if (describe_) return "card (" + Printable(ChosenBackend()) + " back-end)";
    return "card (through " + file_ + ")";
}

}  // namespace korin_tool
