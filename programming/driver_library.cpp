#include "programming/driver_library.h"

#include "driver/settings.h"
#include "layer/portable/dll_search.h"

HMODULE LoadDriverLibrary(const DRIVER_VARIANT **ppVariant) {
    for (const DRIVER_VARIANT &variant : kDriverVariants) {
        HMODULE hDriver = ::LoadLibraryA(variant.library);
        if (!hDriver) continue;
        *ppVariant = &variant;
        return hDriver;
    }
    return nullptr;
}

std::string DriverNotFoundReport(const std::string &prefix) {
    std::string text = prefix + "no driver library could be loaded; " + kDriverVariants[0].library + " and " +
                       kDriverVariants[1].library + " were looked for in these places, in this order:\n";
    for (const std::string &place : DllSearchPlaces()) text += prefix + "  " + korin::Printable(place) + "\n";
    return text;
}
