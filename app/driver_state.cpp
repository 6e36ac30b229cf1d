/*
 * Defines the shared driver state, empty until InitInstance fills it.
 */
#include "app/driver_state.h"

HMODULE g_hDriver = nullptr;
int32_t g_bWdmDriver = 0;
char g_szProfileFile[MAX_PATH] = "";
