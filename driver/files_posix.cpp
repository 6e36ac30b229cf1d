// The library's file work on POSIX systems, by the rules of posixfs.
#include "driver/files.h"

#include "driver/lock_record.h"
#include "driver/settings.h"
#include "posixfs/posixfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korin::files {

bool IsAbsolute(const std::string &path) { return !path.empty() && path[0] == '/'; }
const char kAbsolutePath[] = "an absolute path";

std::string Join(const std::string &dir, const std::string &name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool DefaultStateDirectory(std::string *dir, std::string *why) {
    std::string base;
    posixfs::Status s = posixfs::XdgBaseDirectory(posixfs::BaseDir::State, &base);
    if (!s.ok()) {
        *why = "no state directory: " + s.message + "; set KORIN_STATE_DIR, XDG_STATE_HOME or HOME to one";
        return false;
    }
    *dir = Join(base, "dalcrest");
    return true;
}

bool PrepareStateDirectory(const std::string &dir, std::string *why) {
    posixfs::Status s = posixfs::MakeTrustedDirectory(dir);
    if (!s.ok()) *why = s.message;
    return s.ok();
}

Outcome CheckStateDirectory(const std::string &dir, std::string *why) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) return Outcome::Missing;
    posixfs::Status s = posixfs::CheckTrustedDirectory(dir);
    if (s.ok()) return Outcome::Done;
    *why = s.message;
    return Outcome::Failed;
}

bool MakeParentDirectories(const std::string &path, std::string *why) {
    posixfs::Status s = posixfs::MakeDirectories(posixfs::DirName(path));
    if (!s.ok()) *why = s.message;
    return s.ok();
}

Outcome ReadRegular(const std::string &path, std::size_t limit, std::vector<uint8_t> *bytes, std::uint64_t *size,
                 std::string *why, Links links) {
    mode_t type = 0;
    posixfs::Status s = posixfs::ReadRegularFile(path, limit, bytes, size, &type,
                                                 links == Links::Refuse ? posixfs::Links::Refuse : posixfs::Links::Follow);
    if (s.ok()) return Outcome::Done;
    if (s.error == ENOENT) return Outcome::Missing;
    if (type != 0 && !S_ISREG(type)) {
        *why = posixfs::TypeName(type);
        return Outcome::NotRegular;
    }
    *why = s.message;
    return s.error == EFBIG ? Outcome::TooLarge : Outcome::Failed;
}

bool ResolveLinks(const std::string &path, std::string *target, std::string *why) {
    posixfs::Status s = posixfs::ResolveLinks(path, target);
    if (!s.ok()) *why = s.message;
    return s.ok();
}

bool Replace(const std::string &path, const std::vector<uint8_t> &bytes, std::string *why) {
    posixfs::Status s = posixfs::ReplaceFile(path, bytes);
    if (!s.ok()) *why = s.message;
    return s.ok();
}

Outcome CreateNew(const std::string &path, const std::vector<uint8_t> &bytes, std::string *why) {
    posixfs::Status s = posixfs::CreateNewFile(path, bytes);
    if (s.ok()) return Outcome::Done;
    *why = s.message;
    return s.error == EEXIST ? Outcome::Exists : Outcome::Failed;
}

bool ListDirectory(const std::string &dir, std::vector<DirEntry> *entries, std::string *why) {
    entries->clear();
    DIR *d = ::opendir(dir.c_str());
    if (!d) {
        *why = "cannot list " + dir + ": " + std::strerror(errno);
        return false;
    }
    int fd = ::dirfd(d);
    for (;;) {
        errno = 0;
        struct dirent *e = ::readdir(d);
        if (!e) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        DirEntry entry;
        entry.name = e->d_name;
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.regular = S_ISREG(st.st_mode);
            entry.size = entry.regular ? (std::uint64_t)st.st_size : 0;
            entry.modified_ns = (std::int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
        }
        entries->push_back(entry);
    }
    int error = errno;
    ::closedir(d);
    if (error != 0) {
        *why = "cannot list " + dir + ": " + std::strerror(error);
        return false;
    }
    return true;
}

namespace {

// ".card-eeprom.bin.lock" beside "card-eeprom.bin": hidden, as the scratch
// files of a save are.
std::string LockFileFor(const std::string &guarded) {
    const std::size_t slash = guarded.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : guarded.substr(0, slash + 1);
    return dir + "." + guarded.substr(slash == std::string::npos ? 0 : slash + 1) + ".lock";
}

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The longest run of holders letting go just as we open their lock file
// before something is taken to be wrong.
constexpr int kLockTries = 100;

// What the open lock file holds, at most the limit and one byte more, so
// that a larger file shows as one.
bool ReadRecord(int fd, std::string *text) {
    char buf[kLockRecordLimit + 1];
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf + got, sizeof buf - got, (off_t)got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0 || (got += (std::size_t)n) == sizeof buf) break;
    }
    text->assign(buf, got);
    return true;
}

std::string OwnRecord() { return LockRecord((unsigned long)::getpid(), program_invocation_short_name); }

}  // namespace

Outcome ExclusiveLock::Take(const std::string &guarded, std::string *why) {
    Release();
    const std::string path = LockFileFor(guarded);
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
        // Made new where there is none, never through a link; a new one is
        // locked before anyone could take it for a stale one, then says who
        // holds it. Not inherited by programs the holder starts: they would
        // keep the card locked after the holder has gone.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
        const bool made = fd >= 0;
        // An existing one is opened only as the file it is: no link
        // followed, no wait on a FIFO, no terminal taken.
        if (fd < 0 && errno == EEXIST)
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;  // its holder removed it as we looked
            *why = errno == ELOOP ? "cannot use the lock file " + path + ": it is a symbolic link"
                                  : "cannot open the lock file " + path + ": " + std::strerror(errno);
            return Outcome::Failed;
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            const std::string what = S_ISREG(held.st_mode) || held.st_mode == 0
                                         ? std::string(std::strerror(errno))
                                         : std::string("it is ") + posixfs::TypeName(held.st_mode);
            ::close(fd);
            *why = "cannot use the lock file " + path + ": " + what;
            return Outcome::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            std::string text, holder;
            const bool read = err == EWOULDBLOCK && ReadRecord(fd, &text);
            ::close(fd);
            if (err == EWOULDBLOCK) {
                // Held: whoever holds it says who it is, if it has yet.
                why->clear();
                if (read && ReadLockRecord(text, &holder)) *why = holder;
                return Outcome::Busy;
            }
            *why = "cannot lock " + path + ": " + std::strerror(err);
            return Outcome::Failed;
        }
        // A holder removes its lock file before it lets go: the lock counts
        // only if the name still leads to the file that was locked.
        struct stat named;
        if (::lstat(path.c_str(), &named) != 0 || !SameFile(held, named)) {
            ::close(fd);
            continue;
        }
        if (!made) {
            // Nobody holds it: left by a holder that was killed, or someone's
            // own file that merely has the name. Only the first is ours to
            // remove; then a new one is made as for a free card.
            std::string text, holder;
            if (!ReadRecord(fd, &text) || !ReadLockRecord(text, &holder)) {
                ::close(fd);
                *why = "cannot use the lock file " + path +
                       ": it is no lock file of this driver; it is left as it is: move it away to use the card";
                return Outcome::Failed;
            }
            ::unlink(path.c_str());
            ::close(fd);
            continue;
        }
        // Who holds the card, for the message of whoever comes next; the lock
        // holds without it.
        const std::string record = OwnRecord();
        (void)!::pwrite(fd, record.data(), record.size(), 0);
        handle_ = fd;
        path_ = path;
        return Outcome::Done;
    }
    *why = "cannot lock " + path + ": it keeps being replaced";
    return Outcome::Failed;
}

void ExclusiveLock::Release() {
    if (!held()) return;
    // Removed while still held, so that nobody can lock the old file after
    // we let go and believe it is still the lock; and only while the name
    // still leads to the file we locked: after someone removed ours by hand,
    // the name may be another session's lock file.
    struct stat held, named;
    if (::fstat((int)handle_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && SameFile(held, named))
        ::unlink(path_.c_str());
    ::close((int)handle_);
    handle_ = -1;
    path_.clear();
}

void AppendLine(const std::string &path, const std::string &line) {
    // Non-blocking, so that a FIFO without a reader, or one that is full,
    // costs a trace line rather than a hung library. Never through a link,
    // which could lead the lines into a file of someone else's choosing, and
    // a new trace for its owner's eyes only: it shows paths and card bytes.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW,
                    0600);
    if (fd < 0) return;
    std::string text = line + "\n";
    // One write, so that lines from two processes do not interleave.
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

}  // namespace korin::files
