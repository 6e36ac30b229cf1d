// WritePrivateProfileStringA and GetPrivateProfileStringA over POSIX files.
//
// The edit itself is profile::ApplyWrite. This file makes sure a profile is
// never left torn or half-merged, which Windows does not promise.
//
// Replacing: the new text goes into a fresh file in the same directory,
// is flushed to disk, and is renamed over the old name; the directory is
// flushed after. A reader, or a crash at any moment, sees the old file or
// the new one, never a mixture. The new file takes over the old one's
// permission bits (and owner, where we may set it).
//
// Locking: writers take an exclusive flock on the profile file itself,
// then check that the name still refers to the file they locked. Because a
// writer renames a new file over the name while still holding the lock on
// the old one, a writer that was waiting on the old file finds, once it gets
// the lock, that the name has moved on, lets go and starts again on the new
// file, so it always merges its change into the latest text. A profile that
// does not exist yet has nothing to lock: its first version is linked into
// place with a call that fails if the name exists by then, and a writer that
// loses that race starts again on the file the other one made. Readers take
// no lock: renaming makes every version they can open complete.
//
// Symbolic links: the last component of the name is followed to the real
// file, which is the one replaced; the link stays a link.
#include "layer/posix/profile_file.h"

#include "layer/posix/profile_edit.h"
#include "layer/portable/winapi.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <pwd.h>
#include <random>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The XDG base directory rules ask for 0700 on configuration directories
// an application has to create.
constexpr mode_t kConfigDirMode = 0700;
constexpr const char *kConfigSubdir = "dalcrest";
// Symbolic links to follow before giving up, as the kernel does.
constexpr int kMaxLinks = 40;
// A writer restarts when another one replaced the file under it; this many
// restarts in a row mean something keeps swapping the file, not a race.
constexpr int kMaxRestarts = 1000;
// Scratch files are named ".<name>.tmp-XXXXXXXX"; 200 characters of the
// name leave room for the rest within the usual limit of 255.
constexpr std::size_t kMaxScratchStem = 200;

enum class Stage { Read, Write };

DWORD Win32Error(int err, Stage stage) {
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    default:
        return stage == Stage::Read ? ERROR_READ_FAULT : ERROR_WRITE_FAULT;
    }
}

// The outcome of one step: success, or the Win32 code to report.
struct Status {
    DWORD error = ERROR_SUCCESS;
    bool ok() const { return error == ERROR_SUCCESS; }
    static Status Errno(int err, Stage stage) { return {Win32Error(err, stage)}; }
};

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd &operator=(Fd &&other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Reset() { (void)Close(); }
    // Closes now, for the callers that must know whether that worked.
    int Close() {
        int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

private:
    int fd_ = -1;
};

std::string DirName(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string HomeDir() {
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    struct passwd pw;
    struct passwd *found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::string ConfigDir() {
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base = (xdg && xdg[0] == '/') ? std::string(xdg) : HomeDir() + "/.config";
    return base + "/" + kConfigSubdir;
}

bool IsBareName(const char *name) { return std::strchr(name, '/') == nullptr; }

// Creates the directory and its missing parents.
Status MakeDirs(const std::string &dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Status{} : Status{ERROR_PATH_NOT_FOUND};
    std::string parent = DirName(dir);
    if (parent != dir) {
        Status s = MakeDirs(parent);
        if (!s.ok()) return s;
    }
    if (::mkdir(dir.c_str(), kConfigDirMode) != 0 && errno != EEXIST) return Status::Errno(errno, Stage::Write);
    return {};
}

// Follows symbolic links in the last component of the path to the name of
// the real file, which need not exist yet (a dangling link names the file
// to create).
Status ResolveLinks(std::string path, std::string &target) {
    for (int i = 0; i <= kMaxLinks; ++i) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return Status::Errno(errno, Stage::Read);
            target = path;
            return {};
        }
        if (!S_ISLNK(st.st_mode)) {
            target = path;
            return {};
        }
        char buf[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
        if (n < 0) return Status::Errno(errno, Stage::Read);
        std::string link(buf, std::size_t(n));
        path = link[0] == '/' ? link : DirName(path) + "/" + link;
    }
    return {ERROR_CANT_RESOLVE_FILENAME};
}

Status ReadAll(int fd, const struct stat &st, std::string &text) {
    text.clear();
    // One allocation of the right size, not a doubling string that needs
    // twice the file at its peak.
    if (st.st_size > 0) text.reserve(std::size_t(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::Errno(errno, Stage::Read);
        }
        if (n == 0) return {};
        text.append(buf, std::size_t(n));
    }
}

Status WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::Errno(errno, Stage::Write);
        }
        data.remove_prefix(std::size_t(n));
    }
    return {};
}

void SyncDir(const std::string &dir) {
    // Best effort: the rename is done and visible; some file systems cannot
    // flush a directory at all.
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d) ::fsync(d.get());
}

// A complete, flushed file holding `text`, under a hidden name beside the
// target. `like`, when given, is the file it will replace.
class TempFile {
public:
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    Status Create(const std::string &target, std::string_view text, const struct stat *like) {
        std::string dir = DirName(target);
        std::random_device rd;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "%08x", unsigned(rd()));
            // Cut a long name so that the scratch name stays within the
            // file system's limit on a name's length.
            std::string path = dir + "/." + BaseName(target).substr(0, kMaxScratchStem) + ".tmp-" + suffix;
            // A new profile gets the usual mode for a new file (0666 less
            // the umask); a replacement gets the old file's mode below.
            Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (!fd) {
                if (errno == EEXIST) continue;
                return Status::Errno(errno, Stage::Write);
            }
            path_ = path;
            if (like) {
                // Owner first: changing it may clear mode bits.
                if ((like->st_uid != ::geteuid() || like->st_gid != ::getegid()) &&
                    ::fchown(fd.get(), like->st_uid, like->st_gid) != 0) {
                    // Not allowed to give it away: keep at least the group
                    // if that is allowed, else the file becomes ours.
                    (void)!::fchown(fd.get(), uid_t(-1), like->st_gid);
                }
                if (::fchmod(fd.get(), like->st_mode & 07777) != 0) return Status::Errno(errno, Stage::Write);
            }
            Status s = WriteAll(fd.get(), text);
            if (!s.ok()) return s;
            if (::fsync(fd.get()) != 0) return Status::Errno(errno, Stage::Write);
            if (fd.Close() != 0) return Status::Errno(errno, Stage::Write);
            return {};
        }
        return {ERROR_WRITE_FAULT};
    }

    const std::string &path() const { return path_; }
    // After a rename or link the temporary name is gone or no longer ours.
    void Forget() { path_.clear(); }

private:
    std::string path_;
};

enum class Outcome { Done, Restart };

// The profile does not exist: put its first version in place, unless
// another writer creates the file first.
Status CreateProfile(const std::string &target, const profile::WriteRequest &request, Outcome &outcome) {
    outcome = Outcome::Done;
    profile::EditResult edit = profile::ApplyWrite("", request);
    if (edit.outcome == profile::Outcome::Refused) return {ERROR_INVALID_PARAMETER};
    if (edit.outcome == profile::Outcome::Unchanged) return {};  // removing from a missing file leaves no file
    TempFile temp;
    Status s = temp.Create(target, edit.text, nullptr);
    if (!s.ok()) return s;
    if (::renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        temp.Forget();
    } else if (errno == EEXIST) {
        outcome = Outcome::Restart;
        return {};
    } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        // No exclusive rename on this file system: a hard link does the
        // same; the temporary name then goes away on its own.
        if (::link(temp.path().c_str(), target.c_str()) != 0) {
            if (errno == EEXIST) {
                outcome = Outcome::Restart;
                return {};
            }
            return Status::Errno(errno, Stage::Write);
        }
    } else {
        return Status::Errno(errno, Stage::Write);
    }
    SyncDir(DirName(target));
    return {};
}

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// No write bit at all is how a file is marked read-only here, as with the
// read-only attribute on Windows: even a user allowed to override
// permissions must not replace it.
bool MarkedReadOnly(const struct stat &st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// One attempt on an existing profile.
Status UpdateProfile(const std::string &target, const profile::WriteRequest &request, Outcome &outcome) {
    outcome = Outcome::Done;
    // Non-blocking only so that a FIFO in the profile's place cannot hang
    // the open; it is refused below like any other non-file.
    Fd fd(::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    bool writable = static_cast<bool>(fd);
    if (!fd) {
        if (errno == ENOENT) {
            return CreateProfile(target, request, outcome);
        }
        if (errno != EACCES && errno != EPERM && errno != EROFS) return Status::Errno(errno, Stage::Write);
        // Still succeed when the file already holds what was asked.
        fd = Fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd) return Status::Errno(errno, Stage::Read);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Status::Errno(errno, Stage::Read);
    if (!S_ISREG(st.st_mode)) return {ERROR_ACCESS_DENIED};

    if (writable) {
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return Status::Errno(errno, Stage::Write);
        }
        struct stat now;
        if (::lstat(target.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || !SameFile(st, now)) {
            outcome = Outcome::Restart;
            return {};
        }
        // Another writer may have changed the mode while we waited.
        if (::fstat(fd.get(), &st) != 0) return Status::Errno(errno, Stage::Read);
    }

    std::string text;
    Status s = ReadAll(fd.get(), st, text);
    if (!s.ok()) return s;

    profile::EditResult edit = profile::ApplyWrite(text, request);
    if (edit.outcome == profile::Outcome::Refused) return {ERROR_INVALID_PARAMETER};
    if (edit.outcome == profile::Outcome::Unchanged) return {};
    if (!writable || MarkedReadOnly(st)) return {ERROR_ACCESS_DENIED};
    // The old text is no longer needed: give its memory back before the
    // new file is written.
    std::string().swap(text);

    TempFile temp;
    s = temp.Create(target, edit.text, &st);
    if (!s.ok()) return s;
    if (::rename(temp.path().c_str(), target.c_str()) != 0) return Status::Errno(errno, Stage::Write);
    temp.Forget();
    SyncDir(DirName(target));
    // The lock on the old file goes when `fd` closes, after the new file is
    // in place: a waiting writer then sees the new one.
    return {};
}

// The real file a write works on. The configuration directory of a bare
// name is ours to create; any other directory is the caller's.
Status LocateForWriting(LPCSTR lpFileName, std::string &target) {
    // Windows' own tests assert ERROR_ACCESS_DENIED for an empty name. A
    // null name stands for win.ini there, which does not exist here.
    if (!lpFileName) return {ERROR_INVALID_PARAMETER};
    if (!*lpFileName) return {ERROR_ACCESS_DENIED};
    std::string path = ProfilePathFor(lpFileName);
    if (IsBareName(lpFileName)) {
        Status s = MakeDirs(DirName(path));
        if (!s.ok()) return s;
    }
    return ResolveLinks(path, target);
}

Status WriteProfile(LPCSTR lpFileName, const profile::WriteRequest &request) {
    std::string target;
    Status s = LocateForWriting(lpFileName, target);
    if (!s.ok()) return s;
    for (int attempt = 0; attempt < kMaxRestarts; ++attempt) {
        Outcome outcome;
        s = UpdateProfile(target, request, outcome);
        if (!s.ok() || outcome == Outcome::Done) return s;
        // The file changed under us (replaced, or made, or turned into a
        // link by someone else): look the name up again.
        s = ResolveLinks(ProfilePathFor(lpFileName), target);
        if (!s.ok()) return s;
    }
    return {ERROR_SHARING_VIOLATION};
}

// The whole text of a profile; a missing file is reported, not an error
// of the caller's.
Status ReadProfile(LPCSTR lpFileName, std::string &text) {
    if (!lpFileName || !*lpFileName) return {ERROR_INVALID_PARAMETER};
    Fd fd(::open(ProfilePathFor(lpFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return errno == ENOENT ? Status{ERROR_FILE_NOT_FOUND} : Status::Errno(errno, Stage::Read);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Status::Errno(errno, Stage::Read);
    if (!S_ISREG(st.st_mode)) return {ERROR_ACCESS_DENIED};
    return ReadAll(fd.get(), st, text);
}

}  // namespace

std::string ProfilePathFor(const char *name) {
    if (!name || !*name) return {};
    if (!IsBareName(name)) return name;
    return ConfigDir() + "/" + name;
}

BOOL WINAPI WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) {
    if (!lpAppName) {
        // All null asks Windows to flush its cache, which answers FALSE; we
        // keep no cache, so there is nothing else to do. Windows' own tests
        // assert ERROR_FILE_NOT_FOUND for a null section.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    try {
        profile::WriteRequest request{lpAppName, std::nullopt, std::nullopt};
        if (lpKeyName) request.key = lpKeyName;
        if (lpKeyName && lpString) request.value = lpString;
        Status s = WriteProfile(lpFileName, request);
        if (!s.ok()) {
            SetLastError(s.error);
            return FALSE;
        }
        return TRUE;
    } catch (const std::bad_alloc &) {
        // Nothing has been written: the new file is made only once the
        // whole new text exists, and a scratch file removes itself.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                      LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
    if (!lpReturnedString || nSize == 0) return 0;
    std::string_view fallback = profile::PrepareDefault(lpDefault ? lpDefault : "");
    try {
        std::string text;
        Status s = ReadProfile(lpFileName, text);
        // Windows documents ERROR_FILE_NOT_FOUND for a missing file; its
        // tests allow a found file to leave the last error as it was.
        if (!s.ok()) SetLastError(s.error);

        if (!lpAppName) {
            if (auto n = profile::CopySectionNames(text, lpReturnedString, nSize)) return DWORD(*n);
        } else if (!lpKeyName) {
            if (auto n = profile::CopyKeyNames(text, lpAppName, lpReturnedString, nSize)) return DWORD(*n);
        } else if (std::optional<std::string> value = profile::FindValue(text, lpAppName, lpKeyName)) {
            return DWORD(profile::CopyString(profile::UnquoteValue(*value), lpReturnedString, nSize));
        }
        // An empty list gives the default instead, as Wine does.
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return DWORD(profile::CopyString(fallback, lpReturnedString, nSize));
}
