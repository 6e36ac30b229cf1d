/* Preloaded into korin-eeprom by the durability tests: makes one step of
 * saving a backup fail as a failing disk would, which no file system in a
 * test can be made to do on demand. DALCREST_TEST_FAIL chooses the step:
 *   dir-fsync   fsync of any directory fails with EIO
 *   file-fsync  fsync of the backup's new file fails with EIO
 *   close       close of the backup's new file reports EIO (it is closed)
 * The backup's new file is the one whose name starts with ".backup-". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int Mode(const char *name) {
    const char *mode = getenv("DALCREST_TEST_FAIL");
    return mode && strcmp(mode, name) == 0;
}

static int IsBackupScratch(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0) return 0;
    path[n] = '\0';
    return strstr(path, "/.backup-") != NULL;
}

static int IsDirectory(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    if ((Mode("dir-fsync") && IsDirectory(fd)) || (Mode("file-fsync") && IsBackupScratch(fd))) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

int close(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    const int fail = Mode("close") && IsBackupScratch(fd);
    const int rc = real(fd);
    if (fail && rc == 0) {
        errno = EIO;
        return -1;
    }
    return rc;
}
