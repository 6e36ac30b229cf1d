#include "posixfs/posixfs.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace posixfs {

bool SecureExecution() { return getauxval(AT_SECURE) != 0; }

const char kSecureExecutionRefused[] =
    "refusing to run set-user-ID, set-group-ID or with file capabilities: access to a TV card is granted "
    "to the user at the seat by the udev rule instead";

bool RefuseSecureExecution(const char *program) {
    if (!SecureExecution()) return false;
    // Standard error is not buffered: nothing is held back for an exit
    // that flushes.
    std::fprintf(stderr, "%s: %s\n", program, kSecureExecutionRefused);
    return true;
}

bool OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one, as those below are open.
        const int got = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (got != fd) {
            if (got >= 0) ::close(got);
            return false;
        }
    }
    return true;
}

namespace {

// A scratch name keeps this much of the target's name, so that it stays
// within the usual limit of 255 on a name's length.
constexpr std::size_t kMaxScratchStem = 200;
constexpr int kNameTries = 100;

Status Errno(int err, const std::string &what) {
    return Status::Fail(err, what + ": " + std::strerror(err));
}

std::string BaseName(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const char *TypeName(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISREG(mode)) return "a regular file";
    return "of an unknown type";
}

namespace {

std::string RandomSuffix() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::uniform_int_distribution<int> pick(0, int(sizeof kChars) - 2);
    std::string s(10, '\0');
    for (char &c : s) c = kChars[pick(rd)];
    return s;
}

Status SyncDirectory(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Errno(errno, "cannot open the directory " + dir + " to flush it");
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) return Errno(err, "cannot flush the directory " + dir + " to disk");
    return {};
}

std::string Octal(mode_t mode) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", unsigned(mode & 07777));
    return buf;
}

}  // namespace

std::string DirName(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// ---- directories -----------------------------------------------------------

Status XdgBaseDirectory(BaseDir which, std::string *dir) {
    const char *xdgName = which == BaseDir::Config ? "XDG_CONFIG_HOME" : "XDG_STATE_HOME";
    const char *under = which == BaseDir::Config ? "/.config" : "/.local/state";
    const char *xdg = std::getenv(xdgName);
    if (xdg && xdg[0] == '/') {
        *dir = xdg;
        return {};
    }
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/') {
        *dir = std::string(home) + under;
        return {};
    }
    if (home && home[0])
        return Status::Fail(EINVAL, std::string("HOME is \"") + home + "\", not an absolute path, and " + xdgName +
                                        " is not set to one");
    return Status::Fail(ENOENT, std::string("neither ") + xdgName + " nor HOME is set to an absolute path");
}

Status CheckTrustedDirectory(const std::string &dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return Errno(errno, "cannot use the directory " + dir);
    if (!S_ISDIR(st.st_mode)) return Status::Fail(ENOTDIR, "refusing " + dir + ": it is " + TypeName(st.st_mode) + ", not a directory");
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return Status::Fail(EPERM, "refusing the directory " + dir + ": it belongs to user " + std::to_string(st.st_uid) +
                                       ", not to you or root, so its owner could change what is kept there");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return Status::Fail(EPERM, "refusing the directory " + dir + ": its " +
                                       ((st.st_mode & S_IWOTH) ? "other users" : "group") +
                                       " may write to it (mode " + Octal(st.st_mode) +
                                       "), so they could plant files there; run chmod go-w on it");
    return {};
}

Status MakeDirectories(const std::string &dir, mode_t mode) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return {};
    if (errno != ENOENT) return Errno(errno, "cannot use the directory " + dir);
    std::string parent = DirName(dir);
    if (parent != dir && parent != ".") {
        Status s = MakeDirectories(parent, mode);
        if (!s.ok()) return s;
    }
    if (::mkdir(dir.c_str(), mode) != 0) {
        if (errno == EEXIST) return {};
        return Errno(errno, "cannot create the directory " + dir);
    }
    // The new name is in the parent: until the parent is on disk, a power
    // cut may take the directory and all that is saved in it.
    return SyncDirectory(parent);
}

Status MakeTrustedDirectory(const std::string &dir, mode_t mode) {
    if (dir.empty()) return Status::Fail(EINVAL, "no directory was named");
    Status s = MakeDirectories(dir, mode);
    if (!s.ok()) return s;
    return CheckTrustedDirectory(dir);
}

namespace {

// Symbolic links to follow before giving up, as the kernel does.
constexpr int kMaxLinks = 40;

}  // namespace

Status ResolveLinks(const std::string &path, std::string *target) {
    std::string at = path;
    for (int i = 0; i <= kMaxLinks; ++i) {
        struct stat st;
        const bool exists = ::lstat(at.c_str(), &st) == 0;
        if (!exists && errno != ENOENT) return Errno(errno, "cannot use " + at);
        const bool link = exists && S_ISLNK(st.st_mode);
        // A link is followed only out of a directory nobody else can change,
        // and the real file is used only in one.
        Status trusted = CheckTrustedDirectory(DirName(at));
        if (!trusted.ok()) return trusted;
        if (!link) {
            *target = at;
            return {};
        }
        char buf[PATH_MAX];
        ssize_t n = ::readlink(at.c_str(), buf, sizeof buf - 1);
        if (n < 0) return Errno(errno, "cannot follow the link " + at);
        std::string to(buf, std::size_t(n));
        at = !to.empty() && to[0] == '/' ? to : DirName(at) + "/" + to;
    }
    return Status::Fail(ELOOP, "cannot follow " + path + ": too many levels of symbolic links");
}

// ---- files -----------------------------------------------------------------

Status ReadRegularFile(const std::string &path, std::size_t limit, std::vector<uint8_t> *bytes, std::uint64_t *size,
                       mode_t *type, Links links) {
    bytes->clear();
    // O_NONBLOCK only so that the open of a FIFO returns at once; it is
    // then refused like any other non-file.
    int fd = ::open(path.c_str(),
                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0 && errno == ELOOP && links == Links::Refuse) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (type) *type = st.st_mode;
            return Status::Fail(ELOOP, path + " is a symbolic link, not a regular file");
        }
        errno = ELOOP;
    }
    if (fd < 0) return Errno(errno, "cannot read " + path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return Errno(errno, "cannot read " + path);
    if (type) *type = st.st_mode;
    if (!S_ISREG(st.st_mode)) return Status::Fail(EINVAL, path + " is " + TypeName(st.st_mode) + ", not a regular file");
    if (size) *size = std::uint64_t(st.st_size);
    if (std::uint64_t(st.st_size) > limit)
        return Status::Fail(EFBIG, path + " holds " + std::to_string(st.st_size) + " bytes, more than " +
                                       std::to_string(limit));
    // One byte more than allowed shows a file that grew after the check.
    bytes->resize(limit + 1);
    std::size_t got = 0;
    while (got < bytes->size()) {
        ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            bytes->clear();
            return Errno(err, "cannot read " + path);
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    bytes->resize(got);
    if (size) *size = got;
    if (got > limit) {
        bytes->clear();
        return Status::Fail(EFBIG, path + " grew past " + std::to_string(limit) + " bytes while it was read");
    }
    return {};
}

TempFile::~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
}

Status TempFile::Create(const std::string &target, mode_t mode) {
    const std::string dir = DirName(target);
    const std::string stem = dir + "/." + BaseName(target).substr(0, kMaxScratchStem) + ".tmp-";
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        std::string path = stem + RandomSuffix();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Errno(errno, "cannot create a new file in " + dir);
        }
        fd_ = fd;
        path_ = path;
        return {};
    }
    return Status::Fail(EEXIST, "cannot find a free name for a new file in " + dir);
}

Status TempFile::TakeOver(const struct stat &like) {
    // Owner first: changing it may clear mode bits.
    if ((like.st_uid != ::geteuid() || like.st_gid != ::getegid()) && ::fchown(fd_, like.st_uid, like.st_gid) != 0) {
        // Not allowed to give it away: keep at least the group if that is
        // allowed, else the file becomes ours.
        (void)!::fchown(fd_, uid_t(-1), like.st_gid);
    }
    if (::fchmod(fd_, like.st_mode & 07777) != 0) return Errno(errno, "cannot set the mode of " + path_);
    return {};
}

Status TempFile::Write(const void *data, std::size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Errno(errno, "cannot write " + path_);
        }
        p += n;
        size -= std::size_t(n);
    }
    return {};
}

Status TempFile::Finish() {
    if (::fsync(fd_) != 0) return Errno(errno, "cannot flush " + path_ + " to disk");
    int rc = ::close(fd_);
    fd_ = -1;
    // A failed close can be the first report of a failed write (NFS, quota).
    if (rc != 0) return Errno(errno, "cannot close " + path_);
    return {};
}

Status TempFile::Replace(const std::string &target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return Errno(errno, "cannot replace " + target);
    path_.clear();
    return SyncDirectory(DirName(target));
}

Status TempFile::Link(const std::string &target) {
    // Both calls fail when the name exists, whatever it names, and never
    // follow a link that is there. Not every file system has the first.
    bool moved = false;
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        moved = true;
    } else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        if (errno == EEXIST) return Status::Fail(EEXIST, target + " already exists");
        return Errno(errno, "cannot create " + target);
    }
#endif
    if (!moved) {
        if (::link(path_.c_str(), target.c_str()) != 0) {
            if (errno == EEXIST) return Status::Fail(EEXIST, target + " already exists");
            return Errno(errno, "cannot create " + target);
        }
        ::unlink(path_.c_str());
    }
    path_.clear();
    return SyncDirectory(DirName(target));
}

namespace {

// Holds off, in the calling thread, the signals with which a user or the
// system asks a process to end, from before a save's new file exists until
// it has been renamed or removed: ended in between, the process would leave
// the new file behind. A signal that comes meanwhile arrives once the save
// is over. (A process with other threads that let these signals in may
// still be ended through one of them.)
class HoldStopSignals {
public:
    HoldStopSignals() {
        sigset_t stops;
        sigemptyset(&stops);
        for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, signo);
        held_ = pthread_sigmask(SIG_BLOCK, &stops, &before_) == 0;
    }
    ~HoldStopSignals() {
        if (held_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    HoldStopSignals(const HoldStopSignals &) = delete;
    HoldStopSignals &operator=(const HoldStopSignals &) = delete;

private:
    sigset_t before_;
    bool held_ = false;
};

// like: the file whose mode and owner the new one takes over, if any.
Status Save(const std::string &path, const std::vector<uint8_t> &bytes, mode_t mode, bool replace,
            const struct stat *like = nullptr) {
    HoldStopSignals held;
    TempFile temp;
    Status s = temp.Create(path, like ? 0600 : mode);
    if (s.ok() && like) s = temp.TakeOver(*like);
    if (s.ok()) s = temp.Write(bytes.data(), bytes.size());
    if (s.ok()) s = temp.Finish();
    if (s.ok()) s = replace ? temp.Replace(path) : temp.Link(path);
    return s;
}

}  // namespace

Status ReplaceFile(const std::string &path, const std::vector<uint8_t> &bytes, mode_t mode) {
    struct stat like;
    const bool exists = ::lstat(path.c_str(), &like) == 0 && S_ISREG(like.st_mode);
    return Save(path, bytes, mode, true, exists ? &like : nullptr);
}

Status CreateNewFile(const std::string &path, const std::vector<uint8_t> &bytes, mode_t mode) {
    return Save(path, bytes, mode, false);
}

}  // namespace posixfs
