/* A program that crashes: it writes through a null pointer, an exception
   nothing handles. tests/wine/crash_reported.sh runs it the way CTest runs
   every test program under Wine. It has user32 loaded, as the test programs
   and the dialog have: only then can Wine put a message box up about it. */
#include <stdio.h>
#include <windows.h>

int main(void) {
    /* Volatile through and through, or the compiler drops the store. */
    volatile int *volatile nowhere = NULL;
    if (!LoadLibraryA("user32.dll")) return 2;
    puts("about to crash");
    fflush(stdout);
    *nowhere = 1;
    puts("still running");
    return 0;
}
