// The process entry of the Qt build: the arguments go to the QApplication
// the back-end makes, then WinMain runs as it would on Windows.
#include "layer/portable/winapi.h"
#include "layer/qt/qt_backend.h"

int main(int argc, char **argv) {
    layer::SetCommandLine(argc, argv);
    char noArguments[] = "";
    return WinMain(GetModuleHandleA(nullptr), nullptr, noArguments, SW_SHOWDEFAULT);
}
