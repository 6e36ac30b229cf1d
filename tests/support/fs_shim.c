/* Preloaded into a test's child process: records how files are created
 * and makes a file system fail as no file system in a test can be made to
 * on demand. It acts only on paths under DALCREST_TEST_FS_DIR (absolute),
 * so the test program's own files are left alone.
 *   DALCREST_TEST_FS_LOG=FILE   every open that may create a file there
 *                               appends "FLAGS PATH" to FILE, FLAGS in hex
 *   DALCREST_TEST_FS_SYNC_LOG=FILE  every fsync of a file or directory
 *                               there appends its path to FILE
 *   DALCREST_TEST_FS_FAULT=read-only   every open there that would write
 *                               to a file or create one fails with EROFS,
 *                               as on a file system mounted read-only
 *   DALCREST_TEST_FS_FAULT=full, =quota   every write to a file there
 *                               fails with ENOSPC, or EDQUOT
 *   DALCREST_TEST_FS_FAULT=full-then-read-only   the first write to a file
 *                               there fails with ENOSPC, and from then on
 *                               the file system is read-only: a failure
 *                               that changes from one call to the next
 * Both the plain and the fortified (_2) entry points are wrapped: which one
 * a caller reaches depends on how it was compiled. */
#define _GNU_SOURCE
/* The fortified headers define open and friends themselves. */
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* O_TMPFILE holds O_DIRECTORY's bit: only all of it means a new file. */
static int Creates(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

static int Fault(const char *name) {
    const char *fault = getenv("DALCREST_TEST_FS_FAULT");
    return fault && strcmp(fault, name) == 0;
}

/* Whether the first write of full-then-read-only has failed. */
static int g_filled = 0;

static int Under(const char *path) {
    const char *dir = getenv("DALCREST_TEST_FS_DIR");
    size_t n = dir ? strlen(dir) : 0;
    return n > 0 && path && strncmp(path, dir, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

/* The path an openat names, made absolute from its directory. */
static const char *Absolute(int dirfd, const char *path, char *buf, size_t size) {
    if (!path || path[0] == '/') return path;
    char link[64], dir[4096];
    ssize_t n;
    if (dirfd == AT_FDCWD) {
        if (!getcwd(dir, sizeof dir)) return path;
        n = (ssize_t)strlen(dir);
    } else {
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        n = readlink(link, dir, sizeof dir - 1);
        if (n < 0) return path;
        dir[n] = '\0';
    }
    snprintf(buf, size, "%s/%s", dir, path);
    return buf;
}

static void Log(int flags, const char *path) {
    const char *log = getenv("DALCREST_TEST_FS_LOG");
    static int (*real)(const char *, int, ...);
    if (!log) return;
    if (!real) real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    int fd = real(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[4200];
    int n = snprintf(line, sizeof line, "%x %s\n", (unsigned)flags, path);
    if (n > 0) (void)!write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    close(fd);
}

/* 0 to go on to the real call, or -1 with errno set. */
static int Before(int dirfd, const char *path, int flags) {
    char buf[8192];
    const char *full = Absolute(dirfd, path, buf, sizeof buf);
    if (!Under(full)) return 0;
    if (Creates(flags)) Log(flags, full);
    if (!Fault("read-only") && !(Fault("full-then-read-only") && g_filled)) return 0;
    /* As the kernel does: a missing name is looked up before the file
     * system is asked, and so is one that O_EXCL finds taken. */
    struct stat st;
    int exists = stat(full, &st) == 0;
    int excl = (flags & O_CREAT) && (flags & O_EXCL);
    if (exists ? (flags & (O_WRONLY | O_RDWR | O_TRUNC)) && !excl : Creates(flags)) {
        errno = EROFS;
        return -1;
    }
    return 0;
}

#define MODE_ARG(flags, mode)                                                                       \
    do {                                                                                            \
        if (Creates(flags)) {                                                                       \
            va_list ap;                                                                             \
            va_start(ap, flags);                                                                    \
            mode = (mode_t)va_arg(ap, int);                                                         \
            va_end(ap);                                                                             \
        }                                                                                           \
    } while (0)

#define WRAP_OPEN(name)                                                                             \
    int name(const char *path, int flags, ...) {                                                    \
        static int (*real)(const char *, int, ...);                                                 \
        mode_t mode = 0;                                                                            \
        MODE_ARG(flags, mode);                                                                      \
        if (!real) real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, #name);                 \
        if (Before(AT_FDCWD, path, flags) != 0) return -1;                                          \
        return real(path, flags, mode);                                                             \
    }
WRAP_OPEN(open)
WRAP_OPEN(open64)

#define WRAP_OPENAT(name)                                                                           \
    int name(int dirfd, const char *path, int flags, ...) {                                         \
        static int (*real)(int, const char *, int, ...);                                            \
        mode_t mode = 0;                                                                            \
        MODE_ARG(flags, mode);                                                                      \
        if (!real) real = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, #name);            \
        if (Before(dirfd, path, flags) != 0) return -1;                                             \
        return real(dirfd, path, flags, mode);                                                      \
    }
WRAP_OPENAT(openat)
WRAP_OPENAT(openat64)

/* The fortified entry points take no mode: they are called only without
 * O_CREAT. */
#define WRAP_OPEN_2(name)                                                                           \
    int name(const char *path, int flags) {                                                         \
        static int (*real)(const char *, int);                                                      \
        if (!real) real = (int (*)(const char *, int))dlsym(RTLD_NEXT, #name);                      \
        if (Before(AT_FDCWD, path, flags) != 0) return -1;                                          \
        return real(path, flags);                                                                   \
    }
WRAP_OPEN_2(__open_2)
WRAP_OPEN_2(__open64_2)

#define WRAP_OPENAT_2(name)                                                                         \
    int name(int dirfd, const char *path, int flags) {                                              \
        static int (*real)(int, const char *, int);                                                 \
        if (!real) real = (int (*)(int, const char *, int))dlsym(RTLD_NEXT, #name);                 \
        if (Before(dirfd, path, flags) != 0) return -1;                                             \
        return real(dirfd, path, flags);                                                            \
    }
WRAP_OPENAT_2(__openat_2)
WRAP_OPENAT_2(__openat64_2)

ssize_t write(int fd, const void *data, size_t size) {
    static ssize_t (*real)(int, const void *, size_t);
    if (!real) real = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    const int once = Fault("full-then-read-only") && !g_filled;
    if (Fault("full") || Fault("quota") || once) {
        char link[64], path[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, path, sizeof path - 1);
        if (n > 0) {
            path[n] = '\0';
            if (Under(path)) {
                if (once) g_filled = 1;
                errno = Fault("quota") ? EDQUOT : ENOSPC;
                return -1;
            }
        }
    }
    return real(fd, data, size);
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    const char *log = getenv("DALCREST_TEST_FS_SYNC_LOG");
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = log ? readlink(link, path, sizeof path - 1) : -1;
    if (n > 0) {
        path[n] = '\0';
        if (Under(path)) {
            static int (*realOpen)(const char *, int, ...);
            if (!realOpen) realOpen = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
            int out = realOpen(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (out >= 0) {
                path[n] = '\n';
                (void)!write(out, path, (size_t)n + 1);
                close(out);
            }
        }
    }
    return real(fd);
}
