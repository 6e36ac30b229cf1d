// The program itself, started as a user starts it, with one addition: it
// ends the moment its dialog is first on screen and says when that was.
// Everything else is the program's own entry point.
#include "layer/portable/dll_search.h"
#include "app/dalcrest_app.h"
#include "bench/shown_probe.h"
#include "layer/portable/mfc.h"
#include "layer/qt/qt_backend.h"
#include "res/dalcrest_dialog.inc"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv) {
    SetDefaultDllDirectories(kProgramDllSearch);
    layer::SetCommandLine(argc, argv);
    // The layer takes over an application that already exists, so the probe
    // is in place before the first window is made.
    QApplication app(argc, argv);
    bench::ExitWhenShown(app, DLG_CAPTION);
    // Naming the application object keeps it linked in; without it this
    // would time a program that has nothing to run.
    if (AfxGetApp() != &theApp) {
        std::fprintf(stderr, "dalcrest_startup_probe: the application object is not the program's\n");
        return 2;
    }
    int rc = AfxWinMain(GetModuleHandleA(nullptr));
    std::fprintf(stderr, "dalcrest_startup_probe: the program ended without showing its dialog\n");
    return rc == 0 ? 3 : rc;
}
