// The program's entry point: make library loading safe for the whole
// process, then hand over to the application object.
#include "layer/portable/mfc.h"

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    // Drivers come from the program's directory and the system's, never from
    // the current directory.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    return AfxWinMain(hInstance);
}
#else
#include "layer/qt/qt_backend.h"

int main(int argc, char **argv) {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    layer::SetCommandLine(argc, argv);
    return AfxWinMain(GetModuleHandleA(nullptr));
}
#endif
