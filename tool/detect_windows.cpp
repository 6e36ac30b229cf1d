// detect on Windows: the driver search as a run makes it. Each place the
// dialog's search looks in, in order, and the driver libraries there; the
// one a run loads, its variant and its entry points; where the profile is
// written and whether this user may write it. Nothing touches the card.
#ifdef _WIN32

#include "tool/command.h"
#include "tool/driver_card.h"
#include "driver/json.h"

#include "driver/korin_driver.h"
#include "driver/settings.h"
#include "layer/portable/dll_search.h"
#include "layer/portable/profile_location.h"
#include "programming/card_programmer.h"
#include "programming/driver_library.h"

#include <windows.h>

#include <cstdio>

namespace korin_tool {

namespace {

using korin::Printable;

struct Place {
    std::string dir;
    std::vector<std::string> libraries;  // the variants' files found there
};

struct Found {
    std::string file;     // as loaded; empty when none loaded
    std::string variant;  // "KorinTV2K.dll with KORIN_Free" ...
    bool wdm = false;
    std::vector<std::string> entryPoints;
    std::string missing;  // a required entry point it lacks, or ""
    std::string profile;
    bool profileWritable = false;
    std::string profileError;
};

bool IsFile(const std::string &path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string Join(const std::string &dir, const char *name) {
    return dir + (!dir.empty() && dir.back() != '\\' ? "\\" : "") + name;
}

const char *const kEntryPoints[] = {KORIN_NAME_HWINIT,    KORIN_NAME_I2CWRITE2, KORIN_NAME_I2CREAD2,
                                    KORIN_NAME_DELAY,     KORIN_NAME_FREE,      KORIN_NAME_LASTERROR,
                                    KORIN_NAME_DESCRIBE,  KORIN_NAME_BACKUP};

std::optional<Found> LoadAsARunWould() {
    const DRIVER_VARIANT *variant = nullptr;
    HMODULE driver = LoadDriverLibrary(&variant);
    if (!driver) return std::nullopt;
    Found f;
    f.file = LoadedFile(driver, variant->library);
    f.wdm = variant->wdm == 1;
    for (const char *name : kEntryPoints)
        if (::GetProcAddress(driver, name)) f.entryPoints.push_back(name);
    auto has = [&](const char *name) {
        for (const std::string &e : f.entryPoints)
            if (e == name) return true;
        return false;
    };
    f.variant = std::string(variant->library) +
                (f.wdm ? has(KORIN_NAME_FREE) ? " with KORIN_Free (WDM)" : " without KORIN_Free (WDM, incomplete)"
                       : " (VxD)");
    for (const char *name : {KORIN_NAME_HWINIT, KORIN_NAME_I2CWRITE2, KORIN_NAME_DELAY})
        if (f.missing.empty() && !has(name)) f.missing = name;
    if (f.missing.empty() && f.wdm && !has(KORIN_NAME_FREE)) f.missing = KORIN_NAME_FREE;
    ::FreeLibrary(driver);
    f.profile = ProfileLocation(variant->profile);
    DWORD error = 0;
    f.profileWritable = MayWriteProfile(f.profile, &error);
    if (!f.profileWritable) f.profileError = SystemErrorText(error);
    return f;
}

std::string NextStep(const std::optional<Found> &f) {
    if (!f)
        return "install the card maker's driver (KorinTV2K.dll or KorinTV32.dll in one of the places above); to "
               "try the tool without a card, use --emulated";
    if (!f->missing.empty())
        return f->file + " has no entry point " + f->missing + ": reinstall the card maker's driver";
    if (!f->profileWritable)
        return "open a console as administrator (Run as administrator): this user may not write " + f->profile;
    return "program the card: korin-eeprom program CODE (korin-eeprom codes lists the codes)";
}

}  // namespace

int DetectDriverSearch(const Context &context) {
    UseProgramDllSearch();
    std::vector<Place> places;
    for (const std::string &dir : DllSearchPlaces()) {
        Place p{dir, {}};
        for (const DRIVER_VARIANT &v : kDriverVariants)
            if (IsFile(Join(dir, v.library))) p.libraries.push_back(v.library);
        places.push_back(p);
    }
    const std::optional<Found> found = LoadAsARunWould();
    const std::string next = NextStep(found);
    const bool ready = found && found->missing.empty() && found->profileWritable;
    FILE *out = context.io.out;
    if (context.options.json) {
        korin::JsonWriter json;
        json.BeginObject().Key("places").BeginArray();
        for (const Place &p : places) {
            json.BeginObject().Key("dir").String(p.dir).Key("libraries").BeginArray();
            for (const std::string &l : p.libraries) json.String(l);
            json.EndArray().EndObject();
        }
        json.EndArray().Key("driver");
        if (!found) {
            json.Null();
        } else {
            json.BeginObject().Key("file").String(found->file).Key("variant").String(found->variant);
            json.Key("entry_points").BeginArray();
            for (const std::string &e : found->entryPoints) json.String(e);
            json.EndArray().Key("missing");
            if (found->missing.empty())
                json.Null();
            else
                json.String(found->missing);
            json.Key("profile").String(found->profile).Key("profile_writable").Bool(found->profileWritable);
            json.EndObject();
        }
        json.Key("ready").Bool(ready).Key("next_step").String(next).EndObject();
        std::fprintf(out, "%s\n", json.Text().c_str());
    } else {
        std::fprintf(out, "Driver search: %s, then %s, in these places, in this order:\n",
                     kDriverVariants[0].library, kDriverVariants[1].library);
        for (const Place &p : places) {
            std::string there;
            for (const std::string &l : p.libraries) there += (there.empty() ? "" : ", ") + l;
            std::fprintf(out, "  %s: %s\n", Printable(p.dir).c_str(), there.empty() ? "none" : there.c_str());
        }
        if (!found) {
            std::fprintf(out, "Driver: none loads\n");
        } else {
            std::string entries;
            for (const std::string &e : found->entryPoints) entries += (entries.empty() ? "" : ", ") + e;
            std::fprintf(out, "Driver: %s\n", Printable(found->file).c_str());
            std::fprintf(out, "  variant: %s\n", found->variant.c_str());
            std::fprintf(out, "  entry points: %s\n", entries.empty() ? "none" : entries.c_str());
            std::fprintf(out, "Profile: %s\n", Printable(found->profile).c_str());
            std::fprintf(out, "  this user may write it: %s\n",
                         found->profileWritable ? "yes" : ("no (" + found->profileError + ")").c_str());
        }
        std::fprintf(out, "Next: %s\n", Printable(next).c_str());
    }
    return found && found->missing.empty() ? 0 : 1;
}

}  // namespace korin_tool

#endif
