#include "tests/i2cdev/fake_bus.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/file.h>

#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/i2c_sys.h"

namespace fake {

// The table holds bare function pointers with no context argument, so the handlers find their Bus
// here. Only one Bus may be alive at a time.
static Bus *g_bus = nullptr;

static int FakeOpen(const char *path, int flags) { return g_bus->DoOpen(path, flags); }
static int FakeIoctl(int fd, unsigned long request, unsigned long arg) {
    return g_bus->DoIoctl(fd, request, arg);
}
static int FakeClose(int fd) { return g_bus->DoClose(fd); }
static int FakeFlock(int fd, int operation) { return g_bus->DoFlock(fd, operation); }
static int FakeFstat(int fd, struct stat *st) { return g_bus->DoFstat(fd, st); }
static int FakeStat(const char *path, struct stat *st) { return g_bus->DoStat(path, st); }
static ssize_t FakeGetxattr(const char *path, const char *name, void *value, size_t size) {
    return g_bus->DoGetxattr(path, name, value, size);
}
static uid_t FakeGetuid() { return g_bus->uid; }
static std::vector<gid_t> FakeGroups() { return g_bus->groups; }
static bool FakeAtSeat() { return g_bus->at_seat; }
static std::string FakeGroupName(gid_t gid) {
    auto it = g_bus->group_names.find(gid);
    return it == g_bus->group_names.end() ? std::string() : it->second;
}

static bool FakeGroupExists(const char *name) {
    for (const auto &[gid, group] : g_bus->group_names)
        if (group == name) return true;
    return false;
}

static bool FakeUdevRuleInstalled() { return g_bus->udev_rule_installed; }
static bool FakeSudoInstalled() { return g_bus->sudo_installed; }
static std::string FakeUserName(uid_t uid) {
    auto it = g_bus->user_names.find(uid);
    return it == g_bus->user_names.end() ? std::string() : it->second;
}

static const korin::i2c_sys::Ops kFakeOps = {
    .open = FakeOpen,
    .ioctl = FakeIoctl,
    .close = FakeClose,
    .flock = FakeFlock,
    .fstat = FakeFstat,
    .stat = FakeStat,
    .getxattr = FakeGetxattr,
    .getuid = FakeGetuid,
    .groups = FakeGroups,
    .at_seat = FakeAtSeat,
    .group_name = FakeGroupName,
    .group_exists = FakeGroupExists,
    .udev_rule_installed = FakeUdevRuleInstalled,
    .sudo_installed = FakeSudoInstalled,
    .user_name = FakeUserName,
};

// A number no real descriptor of this process is likely to have, so a
// stray real call on it fails rather than touching something.
static constexpr int kFakeFd = 9173;

static int Fail(int err) {
    errno = err;
    return -1;
}

Bus::Bus() : funcs(I2C_FUNC_SMBUS_EMUL) {
    g_bus = this;
    korin::i2c_sys::SetOpsForTesting(&kFakeOps);
}

// The table is withdrawn before the pointer is cleared, so no call can reach a null g_bus.
Bus::~Bus() {
    korin::i2c_sys::SetOpsForTesting(nullptr);
    g_bus = nullptr;
}

int Bus::Count(Kind kind) const {
    int n = 0;
    for (const Call &c : calls) n += c.kind == kind;
    return n;
}

int Bus::CountIoctl(unsigned long request) const {
    int n = 0;
    for (const Call &c : calls) n += c.kind == Kind::Ioctl && c.request == request;
    return n;
}

std::vector<Call> Bus::Transfers() const {
    std::vector<Call> out;
    for (const Call &c : calls)
        if (c.kind == Kind::Ioctl && c.request == I2C_SMBUS) out.push_back(c);
    return out;
}

// Counts attempts, not stored bytes: a write that got no acknowledge is included, which lets a
// test detect one sent during a write cycle.
int Bus::Writes() const {
    int n = 0;
    for (const Call &c : Transfers()) n += c.read_write == I2C_SMBUS_WRITE;
    return n;
}

int Bus::DoOpen(const char *path, int flags) {
    calls.push_back({.kind = Kind::Open, .path = path, .flags = flags});
    if (open_errno) return Fail(open_errno);
    if (open_fd_ >= 0) return Fail(EMFILE);  // the fake holds one descriptor
    open_fd_ = kFakeFd;
    real_fd_ = !node_file.empty();
    if (real_fd_ && (open_fd_ = ::open(node_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) < 0) return -1;
    open_bus_ = std::string(path).rfind("/dev/i2c-", 0) == 0 ? std::atoi(path + 9) : -1;
    address_ = 0;
    return open_fd_;
}

int Bus::DoFstat(int fd, struct stat *st) {
    // After a close open_fd_ is -1, so without the second test a descriptor of -1 would match.
    if (fd != open_fd_ || fd < 0) return Fail(EBADF);
    std::memset(st, 0, sizeof *st);
    st->st_mode = node_type | 0660;
    st->st_rdev = makedev(node_major, node_minor >= 0 ? node_minor : open_bus_);
    return 0;
}

int Bus::DoStat(const char *path, struct stat *st) {
    if (std::string(path).rfind("/dev/i2c-", 0) != 0) return Fail(ENOENT);
    std::memset(st, 0, sizeof *st);
    st->st_mode = node_type | node_mode;
    st->st_uid = node_owner;
    st->st_gid = node_group;
    st->st_rdev = makedev(node_major, node_minor >= 0 ? node_minor : std::atoi(path + 9));
    return 0;
}

// The ACL as the kernel hands it out: a version, then little-endian
// entries {tag, perm, id}, the owner's, the named users', the group's, the
// mask and the others'.
ssize_t Bus::DoGetxattr(const char *path, const char *name, void *value, size_t size) {
    if (std::string(path).rfind("/dev/i2c-", 0) != 0) return Fail(ENOENT);
    if (std::string(name) != "system.posix_acl_access" || acl_users.empty()) return Fail(ENODATA);
    std::vector<uint8_t> acl;
    auto put = [&](unsigned v, int bytes) {
        for (int i = 0; i < bytes; ++i) acl.push_back(uint8_t(v >> (8 * i)));
    };
    put(2, 4);
    auto entry = [&](unsigned tag, unsigned perm, unsigned id) { put(tag, 2), put(perm, 2), put(id, 4); };
    entry(0x01, (node_mode >> 6) & 7, 0xFFFFFFFFu);
    for (auto [user, perm] : acl_users) entry(0x02, perm, user);
    entry(0x04, (node_mode >> 3) & 7, 0xFFFFFFFFu);
    entry(0x10, acl_mask, 0xFFFFFFFFu);
    entry(0x20, node_mode & 7, 0xFFFFFFFFu);
    if (size == 0) return static_cast<ssize_t>(acl.size());
    if (size < acl.size()) return Fail(ERANGE);
    std::memcpy(value, acl.data(), acl.size());
    return static_cast<ssize_t>(acl.size());
}

int Bus::DoClose(int fd) {
    calls.push_back({.kind = Kind::Close, .fd = fd});
    if (fd != open_fd_ || fd < 0) return Fail(EBADF);
    if (real_fd_) ::close(fd);
    open_fd_ = -1;
    locked_ = false;  // closing the last descriptor drops its lock
    return 0;
}

int Bus::DoFlock(int fd, int operation) {
    calls.push_back({.kind = Kind::Flock, .fd = fd, .flags = operation});
    if (fd != open_fd_ || fd < 0) return Fail(EBADF);
    // Unlocking is handled before flock_errno, so a configured lock failure never blocks a
    // release.
    if (operation & LOCK_UN) {
        locked_ = false;
        return 0;
    }
    if (flock_errno) return Fail(flock_errno);
    locked_ = true;
    return 0;
}

int Bus::DoIoctl(int fd, unsigned long request, unsigned long arg) {
    Call call{.kind = Kind::Ioctl, .fd = fd, .request = request};
    if (request == I2C_SLAVE || request == I2C_SLAVE_FORCE) call.value = arg;
    if (fd != open_fd_ || fd < 0) {
        calls.push_back(call);
        return Fail(EBADF);
    }
    switch (request) {
    case I2C_FUNCS:
        calls.push_back(call);
        if (funcs_errno) return Fail(funcs_errno);
        *reinterpret_cast<unsigned long *>(arg) = funcs;
        return 0;
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE:
        calls.push_back(call);
        if (arg > 0x7f) return Fail(EINVAL);
        // slave_errno applies to the plain request only; the forced one still sets the address. A
        // failure leaves the earlier address in force.
        if (request == I2C_SLAVE && slave_errno) return Fail(slave_errno);
        address_ = arg;
        return 0;
    case I2C_SMBUS:
        return Smbus(call, arg);
    default:
        calls.push_back(call);
        return Fail(ENOTTY);
    }
}

int Bus::Smbus(Call &call, unsigned long arg) {
    auto *args = reinterpret_cast<i2c_smbus_ioctl_data *>(arg);
    call.read_write = args->read_write;
    call.command = args->command;
    call.size = args->size;
    call.address = static_cast<uint8_t>(address_);
    if (args->read_write == I2C_SMBUS_WRITE && args->data) call.byte = args->data->byte;
    calls.push_back(call);

    // Every transfer is numbered, failed ones too. With fault_from 257, transfers 0 to 256 pass
    // this check and the next one fails.
    const int nth = transfers_++;
    if (eeprom.fault_errno && nth >= eeprom.fault_from) return Fail(eeprom.fault_errno);
    if (args->size != I2C_SMBUS_BYTE_DATA || !args->data) return Fail(EINVAL);
    if (address_ != 0x50 || !eeprom.present) return Fail(eeprom.nak_errno);
    // Reads and writes both use up the busy count. With busy_after_write at 3, three transfers
    // after an accepted write fail and the fourth is served.
    if (busy_left_ > 0) {
        --busy_left_;
        if (eeprom.busy_answer_ms) std::this_thread::sleep_for(std::chrono::milliseconds(eeprom.busy_answer_ms));
        return Fail(eeprom.nak_errno);
    }
    if (args->read_write == I2C_SMBUS_WRITE) {
        eeprom.memory[args->command] = args->data->byte;
        busy_left_ = eeprom.busy_after_write;
    } else {
        args->data->byte = eeprom.memory[args->command];
    }
    return 0;
}

}  // namespace fake
