/* A program that uses the driver library as the dialog does, but with no
 * signal handlers of its own, so that a signal ends it as it would end any
 * such program: library_host LIBRARY OFFSET=VALUE... (hexadecimal) loads
 * the library by its file name, initialises the card and writes each byte.
 * Exits 0 when every call succeeded; when KORIN_HWInit fails, prints what
 * KORIN_LastError says on one line of standard error, and with --wait in
 * place of the bytes it then reads standard input to its end before it
 * exits, still holding whatever the library kept. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*Init)(void);
typedef int (*Write)(unsigned char, unsigned char, unsigned int);
typedef int (*Free)(void);
typedef int (*LastError)(char *, int);

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    void *lib = dlopen(argv[1], RTLD_NOW);
    if (!lib) return 3;
    Init init = (Init)dlsym(lib, "KORIN_HWInit");
    Write write = (Write)dlsym(lib, "KORIN_I2CWrite2");
    Free release = (Free)dlsym(lib, "KORIN_Free");
    LastError lastError = (LastError)dlsym(lib, "KORIN_LastError");
    if (!init || !write || !release) return 1;
    if (!init()) {
        char why[512] = "";
        if (lastError) lastError(why, (int)sizeof why);
        fprintf(stderr, "library_host: KORIN_HWInit: %s\n", why);
        if (argc > 2 && strcmp(argv[2], "--wait") == 0)
            while (getchar() != EOF) {
            }
        return 1;
    }
    int ok = 1;
    for (int i = 2; i < argc; ++i) {
        unsigned offset = 0, value = 0;
        if (sscanf(argv[i], "%x=%x", &offset, &value) != 2) return 2;
        ok = write(0xA0, (unsigned char)offset, value) && ok;
    }
    ok = release() && ok;
    dlclose(lib);
    return ok ? 0 : 1;
}
