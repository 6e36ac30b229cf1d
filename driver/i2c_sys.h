// The narrow seam between the i2c-dev back-end and the system: the calls
// that touch a bus device, the sysfs reads that identify it, and what the
// back-end asks about a node it may not open and the user asking. Tests
// put a fake bus and a fake sysfs tree behind it, so the real back-end code
// runs without hardware; production code never changes either.
#ifndef KORIN_I2C_SYS_H
#define KORIN_I2C_SYS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace korin::i2c_sys {

// Each call has the system call's contract: -1 with errno set on failure.
// ioctl takes its argument as an integer, as the system call does; pointer
// arguments travel cast to it.
struct Ops {
    int (*open)(const char *path, int flags);
    int (*ioctl)(int fd, unsigned long request, unsigned long arg);
    int (*close)(int fd);
    int (*flock)(int fd, int operation);
    int (*fstat)(int fd, struct stat *st);
    // A node's owner and mode, and its POSIX ACL (the extended attribute
    // "system.posix_acl_access"), for saying why it could not be opened.
    int (*stat)(const char *path, struct stat *st);
    ssize_t (*getxattr)(const char *path, const char *name, void *value, size_t size);
    // Who runs this process: the user, the groups it has now (not those it
    // would have after logging in again), and whether its session is at the
    // machine's own seat, where udev's uaccess grants go.
    uid_t (*getuid)();
    std::vector<gid_t> (*groups)();
    bool (*at_seat)();
    // A group's name, or "" when it has none.
    std::string (*group_name)(gid_t gid);
    // Whether the system has a group of this name.
    bool (*group_exists)(const char *name);
    // Whether the package's udev rule is where udev reads rules.
    bool (*udev_rule_installed)();
    // Whether sudo is installed where the system keeps it; a minimal
    // system has none.
    bool (*sudo_installed)();
    // A user's login name, or "" when it has none.
    std::string (*user_name)(uid_t uid);
};

// The calls in force: the system's own unless a test installed others.
const Ops &Sys();

// Where sysfs is read; "/sys" unless a test moved it.
const std::string &SysfsRoot();

// For tests only. nullptr and "" restore the system's own.
void SetOpsForTesting(const Ops *ops);
void SetSysfsRootForTesting(const std::string &root);

// A remedy's commands that need root, as this user can run them here,
// after lead: "lead: sudo A && sudo B" where sudo is installed, "lead, as
// root: A && B" where it is not, "lead: A && B" for a process that is root
// already (without lead, the same forms without it). input, when given, is
// a command that needs no root, feeding the first ("echo X | sudo tee F").
// "$USER" in a command is the user's shell expanding it ahead of sudo; in
// a root shell it would name root, so there it is the user's name.
std::string AsRoot(const std::string &lead, const std::vector<std::string> &commands,
                   const std::string &input = "");

// File-system reads that never throw; an empty result means "not there".
// The first line of a file, without its line end.
std::optional<std::string> ReadFirstLine(const std::string &path);
// The names in a directory, sorted.
std::optional<std::vector<std::string>> ListDir(const std::string &path);
// The path with every symbolic link resolved.
std::optional<std::string> Resolve(const std::string &path);
// The last component of a symbolic link's target (a sysfs "driver" link
// names its driver this way).
std::optional<std::string> LinkTargetName(const std::string &path);

}  // namespace korin::i2c_sys

#endif
