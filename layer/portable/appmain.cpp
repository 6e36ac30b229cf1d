// The program's entry point: make library loading safe for the whole
// process, then hand over to the application object.
#include "layer/portable/dll_search.h"
#include "layer/portable/mfc.h"

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    SetDefaultDllDirectories(kProgramDllSearch);
    return AfxWinMain(hInstance);
}
#else
#include "layer/qt/qt_backend.h"

int main(int argc, char **argv) {
    SetDefaultDllDirectories(kProgramDllSearch);
    layer::SetCommandLine(argc, argv);
    return AfxWinMain(GetModuleHandleA(nullptr));
}
#endif
