// The program's entry point: make library loading safe for the whole
// process, then hand over to the application object. Elsewhere than on
// Windows the process entry of the toolkit back-end calls it, as the C
// runtime does on Windows.
#include "layer/portable/dll_search.h"
#include "layer/portable/mfc.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

namespace {

// The C runtime numbers its files as POSIX does: a program started without
// standard handles would give descriptors 0 to 2 to the first files it
// opens. The null device holds them, opened so that a write to it fails.
void HoldStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        const intptr_t handle = _get_osfhandle(fd);
        if (handle != -1 && handle != -2) continue;
        const int got = _open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
        if (got >= 0 && got != fd) {
            _dup2(got, fd);
            _close(got);
        }
    }
}

}  // namespace
#endif

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
#ifdef _WIN32
    HoldStandardDescriptors();
#endif
    UseProgramDllSearch();
    return AfxWinMain(hInstance);
}
