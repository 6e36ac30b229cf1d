// The program's entry point: make library loading safe for the whole
// process, then hand over to the application object. Elsewhere than on
// Windows the process entry of the toolkit back-end calls it, as the C
// runtime does on Windows.
#include "layer/portable/dll_search.h"
#include "layer/portable/mfc.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    UseProgramDllSearch();
    return AfxWinMain(hInstance);
}
