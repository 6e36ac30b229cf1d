// The steps of a save on Windows that a failing disk or network share can
// fail, called through pointers: a test points one elsewhere to make that
// step fail inside its own process. Nothing else makes FlushFileBuffers or
// the final move fail on demand (the POSIX build's tests preload a shim
// into the program for the same).
#ifndef KORIN_FILES_WINDOWS_STEPS_H
#define KORIN_FILES_WINDOWS_STEPS_H

#include <windows.h>

namespace korin::files {

struct SaveSteps {
    BOOL(WINAPI *flush)(HANDLE);                // the new file's FlushFileBuffers
    BOOL(WINAPI *move)(LPCSTR, LPCSTR, DWORD);  // its MoveFileExA onto its name
};

// The steps every save takes: the system's own unless a test changed them.
SaveSteps &SaveStepsInUse();

}  // namespace korin::files

#endif
