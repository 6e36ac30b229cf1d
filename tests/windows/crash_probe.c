/* A program that crashes: it writes through a null pointer, an exception
   nothing handles. tests/wine/crash_reported.sh runs it the way CTest runs
   every test program under Wine. */
#include <stdio.h>

int main(void) {
    /* Volatile through and through, or the compiler drops the store. */
    volatile int *volatile nowhere = NULL;
    puts("about to crash");
    fflush(stdout);
    *nowhere = 1;
    puts("still running");
    return 0;
}
