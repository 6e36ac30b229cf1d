// The library's file work on POSIX systems, by the rules of posixfs.
#include "driver/files.h"

#include "posixfs/posixfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korin::files {

bool IsAbsolute(const std::string &path) { return !path.empty() && path[0] == '/'; }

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

bool MakeParentDirectories(const std::string &path, std::string *why) {
    posixfs::Status s = posixfs::MakeDirectories(posixfs::DirName(path));
    if (!s.ok()) *why = s.message;
    return s.ok();
}

Outcome ReadRegular(const std::string &path, std::size_t limit, std::vector<uint8_t> *bytes, std::uint64_t *size,
                 std::string *why) {
    mode_t type = 0;
    posixfs::Status s = posixfs::ReadRegularFile(path, limit, bytes, size, &type);
    if (s.ok()) return Outcome::Done;
    if (s.error == ENOENT) return Outcome::Missing;
    if (type != 0 && !S_ISREG(type)) {
        *why = posixfs::TypeName(type);
        return Outcome::NotRegular;
    }
    *why = s.message;
    return s.error == EFBIG ? Outcome::TooLarge : Outcome::Failed;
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

void AppendLine(const std::string &path, const std::string &line) {
    // Non-blocking, so that a FIFO without a reader, or one that is full,
    // costs a trace line rather than a hung library.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return;
    std::string text = line + "\n";
    // One write, so that lines from two processes do not interleave.
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

}  // namespace korin::files
