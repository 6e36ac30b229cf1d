/* Preloaded into korin-eeprom by the durability tests: makes one step of
 * saving a backup fail as a failing disk would, which no file system in a
 * test can be made to do on demand, or a signal come in the middle of a
 * save. DALCREST_TEST_FAIL chooses the step:
 *   dir-fsync   fsync of any directory fails with EIO
 *   file-fsync  fsync of the backup's new file fails with EIO
 *   close       close of the backup's new file reports EIO (it is closed)
 *   rename-dir-fsync
 *               the flush of the directory that follows renaming a file
 *               whose path holds DALCREST_TEST_FAIL_NAME fails with EIO:
 *               the new file already has its name, as on a disk that fails
 *               at the last step of a replace
 *   term-in-fsync
 *               the process sends itself SIGTERM as it flushes a new file
 *               whose path holds DALCREST_TEST_FAIL_NAME, then flushes it
 *   kill-in-fsync
 *               the same with SIGTERM sent to the whole process, as kill
 *               sends it, which any of its threads may take
 * The backup's new file is the one whose name starts with ".backup-". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int Mode(const char *name) {
    const char *mode = getenv("DALCREST_TEST_FAIL");
    return mode && strcmp(mode, name) == 0;
}

/* Whether fd is a regular file whose path holds marker. */
static int IsScratch(int fd, const char *marker) {
    struct stat st;
    if (!marker || !*marker || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0) return 0;
    path[n] = '\0';
    return strstr(path, marker) != NULL;
}

static int IsBackupScratch(int fd) { return IsScratch(fd, "/.backup-"); }

static int IsDirectory(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

/* Set by a rename of the chosen file, used up by the next directory flush. */
static int g_renamed;

int rename(const char *from, const char *to) {
    static int (*real)(const char *, const char *);
    if (!real) real = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    const char *name = getenv("DALCREST_TEST_FAIL_NAME");
    const int rc = real(from, to);
    if (rc == 0 && Mode("rename-dir-fsync") && name && *name && strstr(from, name)) g_renamed = 1;
    return rc;
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    if (Mode("term-in-fsync") && IsScratch(fd, getenv("DALCREST_TEST_FAIL_NAME"))) raise(SIGTERM);
    if (Mode("kill-in-fsync") && IsScratch(fd, getenv("DALCREST_TEST_FAIL_NAME"))) kill(getpid(), SIGTERM);
    const int afterRename = g_renamed && IsDirectory(fd);
    if (afterRename) g_renamed = 0;
    if ((Mode("dir-fsync") && IsDirectory(fd)) || (Mode("file-fsync") && IsBackupScratch(fd)) || afterRename) {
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
