/*
 * Binds the back-end's system questions to real Linux calls through a replaceable table of
 * function pointers, and reads sysfs-style files, directories and links without throwing. Callers
 * reach the table through Sys() and the tree's root through SysfsRoot(); both are process-wide
 * state with no locking, so a test should swap them before other threads use them. AsRoot goes
 * through the same table to learn who is running and whether sudo exists, so its wording follows
 * an installed fake too.
 */
#include "driver/i2c_sys.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace korin::i2c_sys {

// open and ioctl are variadic in libc, so these wrappers give them the fixed signatures the table
// needs. No mode is passed, so flags must not include O_CREAT.
static int SysOpen(const char *path, int flags) { return ::open(path, flags); }
static int SysIoctl(int fd, unsigned long request, unsigned long arg) {
    return ::ioctl(fd, request, arg);
}
static int SysClose(int fd) { return ::close(fd); }
static int SysFlock(int fd, int operation) { return ::flock(fd, operation); }
static int SysFstat(int fd, struct stat *st) { return ::fstat(fd, st); }
static int SysStat(const char *path, struct stat *st) { return ::stat(path, st); }
static ssize_t SysGetxattr(const char *path, const char *name, void *value, size_t size) {
    return ::getxattr(path, name, value, size);
}
static uid_t SysGetuid() { return ::getuid(); }
static std::vector<gid_t> SysGroups() {
    // getgroups may leave out the effective group, so it goes in first; it can therefore appear
    // twice. If getgroups fails, it is the only entry.
    std::vector<gid_t> groups(1, ::getegid());
    const int n = ::getgroups(0, nullptr);
    if (n > 0) {
        std::vector<gid_t> more(static_cast<size_t>(n));
        const int got = ::getgroups(n, more.data());
        if (got > 0) groups.insert(groups.end(), more.begin(), more.begin() + got);
    }
    return groups;
}
// pam_systemd names the seat of a session that has one; a login over the
// network, or a service, has none.
static bool SysAtSeat() {
    const char *seat = std::getenv("XDG_SEAT");
    return seat && *seat;
}
static std::string SysGroupName(gid_t gid) {
    std::vector<char> buf(4096);
    struct group g {}, *found = nullptr;
    // ERANGE means the entry did not fit. The buffer doubles from 4096 bytes, with a last try at 1
    // MiB. The found name points into buf, so it is copied out before returning.
    while (::getgrgid_r(gid, &g, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    return found && found->gr_name ? std::string(found->gr_name) : std::string();
}

static bool SysGroupExists(const char *name) {
    std::vector<char> buf(4096);
    struct group g {}, *found = nullptr;
    while (::getgrnam_r(name, &g, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    return found != nullptr;
}

static bool SysUdevRuleInstalled() {
    for (const char *dir : {"/etc/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"})
        if (::access((std::string(dir) + "/70-dalcrest-i2c.rules").c_str(), F_OK) == 0) return true;
    return false;
}

// Where Debian, merged /usr or not, installs it: never looked up through
// PATH, which is the user's to set, so a program running as root is not
// steered by it and advice names no file of the user's own.
static bool SysSudoInstalled() {
    for (const char *path : {"/usr/bin/sudo", "/bin/sudo"})
        if (::access(path, X_OK) == 0) return true;
    return false;
}

static std::string SysUserName(uid_t uid) {
    std::vector<char> buf(4096);
    struct passwd p {}, *found = nullptr;
    while (::getpwuid_r(uid, &p, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    return found && found->pw_name ? std::string(found->pw_name) : std::string();
}

// Designated initializers must follow the order of the fields in Ops. A field left out would be a
// null pointer and crash when called.
static const Ops kSystemOps = {
    .open = SysOpen,
    .ioctl = SysIoctl,
    .close = SysClose,
    .flock = SysFlock,
    .fstat = SysFstat,
    .stat = SysStat,
    .getxattr = SysGetxattr,
    .getuid = SysGetuid,
    .groups = SysGroups,
    .at_seat = SysAtSeat,
    .group_name = SysGroupName,
    .group_exists = SysGroupExists,
    .udev_rule_installed = SysUdevRuleInstalled,
    .sudo_installed = SysSudoInstalled,
    .user_name = SysUserName,
};

// Borrowed, not owned: a table given to SetOpsForTesting must outlive its use.
static const Ops *g_ops = &kSystemOps;

static std::string &RootSlot() {
    static std::string root = "/sys";
    return root;
}

const Ops &Sys() { return *g_ops; }

const std::string &SysfsRoot() { return RootSlot(); }

void SetOpsForTesting(const Ops *ops) { g_ops = ops ? ops : &kSystemOps; }

void SetSysfsRootForTesting(const std::string &root) {
    RootSlot() = root.empty() ? "/sys" : root;
}

// A word a shell takes back as it stands: a user name may hold anything
// the system's tools let through.
static std::string ShellWord(const std::string &text) {
    bool plain = !text.empty();
    for (char c : text)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.');
    if (plain) return text;
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the quoting, adds
    // \' and reopens it: a'b becomes 'a'\''b'. An empty text comes out as ''.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string AsRoot(const std::string &lead, const std::vector<std::string> &commands, const std::string &input) {
    const Ops &sys = Sys();
    const bool root = sys.getuid() == 0, sudo = !root && sys.sudo_installed();
    std::string user = "$USER";
    if (!root && !sudo) {
        const std::string name = sys.user_name(sys.getuid());
        // With no login name the numeric uid stands in, so the command still names this user.
        user = ShellWord(name.empty() ? std::to_string(sys.getuid()) : name);
    }
    std::string line = input.empty() ? "" : input + " | ";
    for (std::size_t i = 0; i < commands.size(); ++i) {
        std::string command = commands[i];
        // Stepping past the inserted text ends the loop even when user is still "$USER" and
        // replaces itself.
        for (std::size_t at = 0; (at = command.find("$USER", at)) != std::string::npos; at += user.size())
            command.replace(at, 5, user);
        // sudo covers a single command, so each gets its own; input comes before the first and
        // runs without it: "echo X | sudo A && sudo B".
        line += (i ? " && " : "") + std::string(sudo ? "sudo " : "") + command;
    }
    if (!root && !sudo) return lead + (lead.empty() ? "as root: " : ", as root: ") + line;
    return lead + (lead.empty() ? "" : ": ") + line;
}

std::optional<std::string> ReadFirstLine(const std::string &path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    // getline also fails on an empty file, but with eof set; that gives an empty line rather than
    // nullopt.
    if (!std::getline(in, line) && !in.eof()) return std::nullopt;
    return line;
}

std::optional<std::vector<std::string>> ListDir(const std::string &path) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified. This order is by character, not by number: "i2c-10" comes
    // before "i2c-2".
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> Resolve(const std::string &path) {
    std::error_code ec;
    // canonical needs the whole path to exist, so a dangling link gives nullopt.
    fs::path p = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return p.string();
}

std::optional<std::string> LinkTargetName(const std::string &path) {
    std::error_code ec;
    // Reads just this one link and never visits its target: "../../drivers/bttv" gives "bttv" even
    // if nothing is there. A path that is not a link gives nullopt.
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return std::nullopt;
    return target.filename().string();
}

}  // namespace korin::i2c_sys
