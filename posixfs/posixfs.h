// The POSIX file rules the program and its driver share, in one place:
// where per-user state and configuration live, which directories are safe
// to keep them in, and how a file is saved so that nobody else can slip
// something in its place and a crash never leaves half of it.
//
// Every call reports a Status: ok, or the errno of the step that failed and
// one sentence saying what could not be done to which path, and why. No
// call throws, blocks on a FIFO or follows a link planted where a new file
// is to be made.
#ifndef POSIXFS_POSIXFS_H
#define POSIXFS_POSIXFS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace posixfs {

struct Status {
    int error = 0;        // errno of the failed step; 0 on success
    std::string message;  // empty on success
    bool ok() const { return error == 0; }
    static Status Fail(int error, std::string message) { return {error, std::move(message)}; }
};

// ---- the process -------------------------------------------------------------

// Whether the process runs in the kernel's secure-execution mode (started
// set-user-ID, set-group-ID or with file capabilities): its environment,
// its current directory and its open files then come from someone with
// less privilege than it has, who may choose every file it would read or
// make. No part of the system can be made safe piecemeal in such a run,
// and none needs one: access to a card is the udev rule's to grant.
bool SecureExecution();

// Why such a run stops, one sentence.
extern const char kSecureExecutionRefused[];

// In a secure-execution run, prints "program: " and that sentence on
// standard error and returns true: the caller then ends at once, having
// read, made and written nothing. False otherwise, having done nothing.
bool RefuseSecureExecution(const char *program);

// Makes sure descriptors 0, 1 and 2 are open, before the process opens
// anything: one started with any of them closed (`>&-`) would otherwise
// give it to the first file it opens, a lock file or an I2C node, and the
// messages meant for the user would be written into that file. A closed
// one gets the null device, opened the wrong way round (standard input for
// writing, the outputs for reading), so that using it fails as using the
// closed descriptor would have: output that cannot reach anyone is still a
// failure. False when one could not be filled; the caller then ends.
bool OpenStandardDescriptors();

// ---- directories -----------------------------------------------------------

enum class BaseDir {
    Config,  // $XDG_CONFIG_HOME, else $HOME/.config
    State,   // $XDG_STATE_HOME, else $HOME/.local/state
};

// The user's base directory of that kind, by the XDG rules: a relative XDG
// value is ignored, as those rules ask; HOME must be an absolute path. With
// neither, the call fails naming both settings (ENOENT; EINVAL for a
// relative HOME). Nothing is created, and there is no fallback to a shared
// directory such as /tmp.
Status XdgBaseDirectory(BaseDir which, std::string *dir);

// Whether dir may hold files only the caller can change: an existing
// directory (links followed) owned by the caller or by root that neither
// its group nor others may write to. The refusal says which rule failed.
Status CheckTrustedDirectory(const std::string &dir);

// Creates what is missing of dir and its parents with `mode` (0700: the XDG
// rules' mode for directories an application makes); what exists is left
// as it is and not judged.
Status MakeDirectories(const std::string &dir, mode_t mode = 0700);

// MakeDirectories, then CheckTrustedDirectory.
Status MakeTrustedDirectory(const std::string &dir, mode_t mode = 0700);

// The real file path names, by the rule for links: a symbolic link in the
// last component is followed to the file it names, which need not exist yet
// (a dangling link names the file to create), but only out of a directory
// CheckTrustedDirectory accepts; and the real file's directory must be one
// too. Anyone who could plant a link or a file in either could otherwise
// choose the file a write lands in. The link stays a link: a save replaces
// the real file. Gives up after 40 links, as the kernel does (ELOOP).
Status ResolveLinks(const std::string &path, std::string *target);

// ---- files -----------------------------------------------------------------

// Reads a regular file of at most `limit` bytes. The open never blocks (a
// FIFO or device in the file's place is refused, not waited on), and the
// size is checked before anything is read, so a huge file costs nothing.
// A file that is not regular fails with EINVAL, and *type (when given)
// gets its st_mode, for the caller's own wording. *size gets the file's
// size whenever it is known, also when the file was refused for being
// larger than limit (EFBIG). A missing file is ENOENT.
// With Links::Refuse a symbolic link at path is not followed: it fails
// with ELOOP, and *type says it is a link.
enum class Links { Follow, Refuse };
Status ReadRegularFile(const std::string &path, std::size_t limit, std::vector<uint8_t> *bytes,
                       std::uint64_t *size = nullptr, mode_t *type = nullptr, Links links = Links::Follow);

// Replaces path with bytes, so that a reader, or a crash at any moment,
// sees the old file or the new one: the bytes go into a new file with a
// random name beside path (O_CREAT|O_EXCL|O_NOFOLLOW), which is flushed,
// closed, renamed over path; then the directory is flushed. Any failed
// step fails the call, and the new file then is not to be relied on. A link
// at path is replaced, not followed. A regular file stays as it was but
// for its bytes: the new file takes over its permission bits and, where the
// caller may set them, its owner and group. Anything else at path (nothing,
// a link) gives way to a file with `mode` less the umask.
// SIGINT, SIGTERM, SIGHUP and SIGQUIT are held off in the calling thread
// while the call runs, so that none ends the process with the new file left
// behind; one that comes meanwhile arrives when the call returns.
Status ReplaceFile(const std::string &path, const std::vector<uint8_t> &bytes, mode_t mode = 0666);

// Like ReplaceFile, but path must not exist yet: when it does (as a file, a
// link or anything else) the call fails with EEXIST and changes nothing.
// The file appears complete or not at all.
Status CreateNewFile(const std::string &path, const std::vector<uint8_t> &bytes, mode_t mode = 0666);

// The building block of the two above, for a caller that must do more to
// the new file before it takes its place (give it an owner, say):
//   TempFile t; Status s = t.Create(target, 0600);  ... t.fd() ...
//   s = t.Write(bytes); s = t.Finish(); s = t.Replace(target);
// Until Replace or Link succeeds the new file is removed when the object
// goes, so a failed save leaves nothing behind.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    // A new, empty file ".<name of target>.tmp-XXXXXXXXXX" beside target.
    Status Create(const std::string &target, mode_t mode);
    // Gives it the permission bits of the file `like` describes and, where
    // the caller may set them, its owner and group (else at least the group
    // where allowed, else it stays the caller's).
    Status TakeOver(const struct stat &like);
    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    Status Write(const void *data, std::size_t size);
    // Flushes the file to disk and closes it; both must succeed.
    Status Finish();
    // Renames it over target, then flushes target's directory.
    Status Replace(const std::string &target);
    // Gives it the name target only if no such name exists (EEXIST), then
    // flushes target's directory.
    Status Link(const std::string &target);

private:
    int fd_ = -1;
    std::string path_;
};

// What a file of this type (st_mode) is, for a message: "a directory",
// "a FIFO", "a character device", ...
const char *TypeName(mode_t mode);

// The directory part of path ("." for a bare name).
std::string DirName(const std::string &path);

}  // namespace posixfs

#endif
