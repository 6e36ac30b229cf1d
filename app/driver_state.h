// The app-wide driver state: which driver library is loaded, which variant it
// is, and the profile file that goes with it. Set once at start-up; the OK
// sequence reads it and unloads the library.
#ifndef DALCREST_DRIVER_STATE_H
#define DALCREST_DRIVER_STATE_H

#include "layer/portable/winapi.h"

#include <cstdint>

extern HMODULE g_hDriver;       // null when no variant loaded
extern int32_t g_bWdmDriver;    // 1 for the WDM variant, 0 for the VxD variant
extern char g_szProfileFile[MAX_PATH];  // a bare file name

#endif
