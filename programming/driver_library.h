// Which of the card maker's driver libraries is installed: the two
// variants, tried in order, and what goes with each. The dialog and the
// command line load the driver the same way, so both program the card the
// user's driver reaches.
#ifndef DALCREST_DRIVER_LIBRARY_H
#define DALCREST_DRIVER_LIBRARY_H

#include "layer/portable/winapi.h"

#include <cstdint>
#include <string>

struct DRIVER_VARIANT {
    LPCSTR library;  // loaded by bare name
    int32_t wdm;     // 1 for the WDM variant, 0 for the VxD variant
    LPCSTR profile;  // the driver's profile file, a bare name
};

// Tried in this order: the WDM driver is preferred when both are installed.
inline constexpr DRIVER_VARIANT kDriverVariants[] = {
    {"KorinTV2K.dll", 1, "KorinTV2K.ini"},
    {"KorinTV32.dll", 0, "KorinData.ini"},
};

// Loads the first variant that is installed, by bare name through the
// process's library search; *ppVariant then names it. Null when neither is.
HMODULE LoadDriverLibrary(const DRIVER_VARIANT **ppVariant);

// Lines for standard error when neither variant loaded: the libraries
// looked for and every place searched, each on a line of its own, the
// lines starting with prefix ("dalcrest: ").
std::string DriverNotFoundReport(const std::string &prefix);

#endif
