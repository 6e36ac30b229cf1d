#include "app/dalcrest_app.h"

#include "dialog/dalcrest_dlg.h"
#include "programming/driver_library.h"

#include <cstdio>
#include <cstring>

CDalcrestApp theApp;

BOOL CDalcrestApp::InitInstance() {
    CDalcrestDlg dlg;

    const DRIVER_VARIANT *pVariant = nullptr;
    g_hDriver = LoadDriverLibrary(&pVariant);
    if (g_hDriver) {
        g_bWdmDriver = pVariant->wdm;
        std::strncpy(g_szProfileFile, pVariant->profile, MAX_PATH - 1);
        g_szProfileFile[MAX_PATH - 1] = '\0';
        dlg.DoModal();
        return FALSE;
    }

    // The box says only what it always said; where the libraries were
    // looked for goes to standard error, for whoever can see it.
    std::fputs(DriverNotFoundReport("dalcrest: ").c_str(), stderr);
    std::fflush(stderr);
    ::MessageBoxA(nullptr, "Please install WDM driver first!\nOr driver is not installed properly!",
                  "Dalcrest Error Message", MB_OK | MB_ICONERROR);
    return FALSE;
}
