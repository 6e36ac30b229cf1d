/*
 * Loads the first driver library it can, records its handle, variant and profile name in the
 * shared driver state, and only then runs the dialog, whose OK sequence reads them.
 */
#include "app/dalcrest_app.h"

#include "dialog/dalcrest_dlg.h"

#include <cstring>

CDalcrestApp theApp;

namespace {

struct DriverVariant {
    LPCSTR library;
    int32_t wdm;
    LPCSTR profile;
};

// Tried in this order: the WDM driver is preferred when both are installed.
const DriverVariant kVariants[] = {
    {"KorinTV2K.dll", 1, "KorinTV2K.ini"},
    {"KorinTV32.dll", 0, "KorinData.ini"},
};

}  // namespace

BOOL CDalcrestApp::InitInstance() {
    CDalcrestDlg dlg;

    for (const DriverVariant &variant : kVariants) {
        g_hDriver = ::LoadLibraryA(variant.library);
        if (!g_hDriver) continue;
        g_bWdmDriver = variant.wdm;
        std::strncpy(g_szProfileFile, variant.profile, MAX_PATH - 1);
        // strncpy writes no terminator when the name fills the whole count.
        g_szProfileFile[MAX_PATH - 1] = '\0';
        dlg.DoModal();
        // FALSE makes MFC exit without starting its message loop.
        return FALSE;
    }

    ::MessageBoxA(nullptr, "Please install WDM driver first!\nOr driver is not installed properly!",
                  "Dalcrest Error Message", MB_OK | MB_ICONERROR);
    return FALSE;
}
