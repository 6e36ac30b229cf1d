// The library's file work, the part of it that differs between systems:
// where the state directory is by default and whether it is safe, reading a
// file without blocking, saving one so that it is whole or absent, the
// trace's appends. One implementation per system (files_posix.cpp,
// files_windows.cpp); everything else in the library is the same on both.
#ifndef KORIN_FILES_H
#define KORIN_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korin::files {

enum class Outcome {
    Done,
    Missing,  // a read found no file
    Exists,   // a new file's name is taken
    TooLarge, // a read found a file larger than it may be
    NotRegular,  // a read found a directory, FIFO, device...; *why says which
    Busy,     // another process holds the lock
    Failed,   // *why says what failed
};

// Whether path names the same file whatever the current directory (and on
// Windows the current drive) is, and the words for such a path.
bool IsAbsolute(const std::string &path);
extern const char kAbsolutePath[];
std::string Join(const std::string &dir, const std::string &name);

// The state directory when KORIN_STATE_DIR does not name one.
bool DefaultStateDirectory(std::string *dir, std::string *why);
// Creates dir when missing, and refuses it where someone else could change
// what is kept in it.
bool PrepareStateDirectory(const std::string &dir, std::string *why);
// The same judgement for a caller that only reads, with nothing created:
// Missing when dir is not there (nor, maybe, its parents), Done when it
// is one PrepareStateDirectory accepts, Failed with *why otherwise.
Outcome CheckStateDirectory(const std::string &dir, std::string *why);

// Creates the missing directories on the way to path's own directory.
bool MakeParentDirectories(const std::string &path, std::string *why);

// A regular file of at most limit bytes; *size is its size, also when it
// is refused for being larger (TooLarge). For anything but a regular file,
// NotRegular and *why just what it is ("a directory", "a FIFO"). Never blocks on a FIFO or a
// device, never reads more than limit bytes.
// With Links::Refuse a link at path (a symbolic link, or on Windows any
// reparse point) is not followed but refused as NotRegular.
enum class Links { Follow, Refuse };
Outcome ReadRegular(const std::string &path, std::size_t limit, std::vector<uint8_t> *bytes, std::uint64_t *size,
                 std::string *why, Links links = Links::Follow);
// The real file of a path that may be a link, by the profile service's
// rule: a link is followed only out of a directory nobody but the caller
// (or root) can change, and the real file must be in one (posixfs). On
// Windows, path itself.
bool ResolveLinks(const std::string &path, std::string *target, std::string *why);

// Replaces path with bytes; a reader sees the old file or the new one. A
// true result means the new file is on disk. The new file keeps the old
// one's permission bits, and its owner and group where that is allowed
// (POSIX).
bool Replace(const std::string &path, const std::vector<uint8_t> &bytes, std::string *why);
// Creates path holding bytes, only if the name is free (Exists otherwise);
// the file appears complete or not at all, and Done means it is on disk.
Outcome CreateNew(const std::string &path, const std::vector<uint8_t> &bytes, std::string *why);

// One entry of a directory, as the directory lists it: a link is not
// followed, and is not a regular file.
struct DirEntry {
    std::string name;
    bool regular = false;
    std::uint64_t size = 0;       // of a regular file
    std::int64_t modified_ns = 0;  // last change, in ns since 1970; 0 when unknown
};
// The entries of dir but "." and "..", in no particular order.
bool ListDirectory(const std::string &dir, std::vector<DirEntry> *entries, std::string *why);

// A file kept for one process at a time, as a device is opened by one
// program: the lock is a lock file beside the file it guards (".<name>.lock"),
// not the file itself, so that it stays put while that file is replaced by a
// new one. The lock file is made when missing and names its holder (its
// process id and program, lock_record.h); the holder removes it when it lets
// go, but only while the name still leads to the file it locked. The system
// drops the lock however the holder ends, and a lock file left by a process
// that was killed is taken over. Anything else found at the lock path (a
// file that is no lock file, a link, a directory, a FIFO) is refused and
// left as it is.
class ExclusiveLock {
public:
    ExclusiveLock() = default;
    ~ExclusiveLock() { Release(); }
    ExclusiveLock(const ExclusiveLock &) = delete;
    ExclusiveLock &operator=(const ExclusiveLock &) = delete;

    // Done; Busy at once, without waiting, when another process holds it,
    // with *why naming the holder ("korin-eeprom, process 1234") or empty
    // when it does not say; Failed with *why otherwise.
    Outcome Take(const std::string &guarded, std::string *why);
    void Release();
    bool held() const { return handle_ != -1; }

private:
    std::intptr_t handle_ = -1;  // the lock file's descriptor or handle
    std::string path_;           // the lock file
};

// Appends line and a line end to path; quietly nothing when that cannot be
// done at once.
void AppendLine(const std::string &path, const std::string &line);

}  // namespace korin::files

#endif
