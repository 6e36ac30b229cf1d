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
// file, which is the one replaced; the link stays a link. A link is
// followed only out of a directory that nobody but the caller (or root)
// can change, and the new file is made only in such a directory: anyone
// else who can plant a link or a file there could otherwise choose the file
// a write lands in. The rules for such directories, for the configuration
// directory and for saving a file are posixfs's, shared with the driver.
#include "layer/posix/profile_file.h"

#include "layer/posix/profile_edit.h"
#include "layer/portable/winapi.h"
#include "posixfs/posixfs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kConfigSubdir = "dalcrest";
// A writer restarts when another one replaced the file under it; this many
// restarts in a row mean something keeps swapping the file, not a race.
constexpr int kMaxRestarts = 1000;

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

// The outcome of one step: success, or the Win32 code to report, with the
// reason and remedy of a refusal where there is more to say than the code.
struct Status {
    DWORD error = ERROR_SUCCESS;
    std::string reason{};
    bool ok() const { return error == ERROR_SUCCESS; }
    static Status Errno(int err, Stage stage) { return {Win32Error(err, stage)}; }
    static Status From(const posixfs::Status &s, Stage stage) {
        return s.ok() ? Status{} : Status{Win32Error(s.error, stage), s.message};
    }
};

// Why this thread's last profile write was refused, beyond its code.
thread_local std::string t_lastRefusal;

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

using posixfs::DirName;

// Empty when the user has no configuration directory (no absolute HOME or
// XDG_CONFIG_HOME).
std::string ConfigDir() {
    std::string base;
    if (!posixfs::XdgBaseDirectory(posixfs::BaseDir::Config, &base).ok()) return {};
    return base + "/" + kConfigSubdir;
}

bool IsBareName(const char *name) { return std::strchr(name, '/') == nullptr; }

// Follows symbolic links in the last component of the path to the name of
// the real file, by posixfs's rule for links. A directory someone else owns
// or may write to is refused as ERROR_ACCESS_DENIED; a missing one as
// ERROR_PATH_NOT_FOUND; too many links as ERROR_CANT_RESOLVE_FILENAME.
Status ResolveLinks(const std::string &path, std::string &target) {
    return Status::From(posixfs::ResolveLinks(path, &target), Stage::Write);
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

// Puts `text` in place of the file `like` describes, at target; or, with
// no `like`, creates target, unless a file of that name exists by then,
// which sets `exists`. A new file gets the usual mode (0666 less the
// umask); a replacement gets the old file's mode and, where we may set
// them, its owner and group.
Status Save(const std::string &target, std::string_view text, const struct stat *like, bool &exists) {
    exists = false;
    posixfs::TempFile temp;
    posixfs::Status s = temp.Create(target, like ? 0600 : 0666);
    if (s.ok() && like) s = temp.TakeOver(*like);
    if (!s.ok()) return Status::From(s, Stage::Write);
    s = temp.Write(text.data(), text.size());
    if (s.ok()) s = temp.Finish();
    if (!s.ok()) return Status::From(s, Stage::Write);
    s = like ? temp.Replace(target) : temp.Link(target);
    if (!like && s.error == EEXIST) {
        exists = true;
        return {};
    }
    return Status::From(s, Stage::Write);
}

enum class Outcome { Done, Restart };

// The profile does not exist: put its first version in place, unless
// another writer creates the file first.
Status CreateProfile(const std::string &target, const profile::WriteRequest &request, Outcome &outcome) {
    outcome = Outcome::Done;
    profile::EditResult edit = profile::ApplyWrite("", request);
    if (edit.outcome == profile::Outcome::Refused) return {ERROR_INVALID_PARAMETER};
    if (edit.outcome == profile::Outcome::Unchanged) return {};  // removing from a missing file leaves no file
    bool exists = false;
    Status s = Save(target, edit.text, nullptr, exists);
    if (exists) outcome = Outcome::Restart;
    return s;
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

    bool exists = false;
    s = Save(target, edit.text, &st, exists);
    if (!s.ok()) return s;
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
    if (path.empty()) return {ERROR_PATH_NOT_FOUND};
    if (IsBareName(lpFileName)) {
        // Made private (0700) if missing, refused if someone else could
        // change what it holds.
        Status s = Status::From(posixfs::MakeTrustedDirectory(DirName(path)), Stage::Write);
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
    std::string path = ProfilePathFor(lpFileName);
    if (path.empty()) return {ERROR_FILE_NOT_FOUND};
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return errno == ENOENT ? Status{ERROR_FILE_NOT_FOUND} : Status::Errno(errno, Stage::Read);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Status::Errno(errno, Stage::Read);
    if (!S_ISREG(st.st_mode)) return {ERROR_ACCESS_DENIED};
    return ReadAll(fd.get(), st, text);
}

}  // namespace

std::string ProfileRefusal() { return t_lastRefusal; }

std::string ProfilePathFor(const char *name) {
    if (!name || !*name) return {};
    if (!IsBareName(name)) return name;
    std::string dir = ConfigDir();
    return dir.empty() ? std::string() : dir + "/" + name;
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
        t_lastRefusal.clear();
        Status s = WriteProfile(lpFileName, request);
        if (!s.ok()) {
            t_lastRefusal = s.reason;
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
