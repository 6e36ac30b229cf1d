// A fake i2c-dev device behind the back-end's system-call seam, with an
// at24-class EEPROM at 0x50 on it. Every call is recorded, so a test can show
// what reached the bus and, for refusals, that nothing did.
#ifndef KORIN_TESTS_FAKE_BUS_H
#define KORIN_TESTS_FAKE_BUS_H

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fake {

enum class Kind { Open, Close, Flock, Ioctl };

struct Call {
    Kind kind = Kind::Open;
    std::string path{};         // Open
    int fd = -1;                // Close, Flock, Ioctl
    int flags = 0;              // Open flags, Flock operation
    unsigned long request = 0;  // Ioctl
    unsigned long value = 0;    // Ioctl I2C_SLAVE / I2C_SLAVE_FORCE argument
    // Ioctl I2C_SMBUS, decoded.
    uint8_t read_write = 0;
    uint8_t command = 0;
    uint32_t size = 0;
    uint8_t byte = 0;      // the value sent (write)
    uint8_t address = 0;   // the address in force for this transfer
};

// The part on the bus. It keeps its own contents and, like a 24C02,
// acknowledges nothing for a while after each write it accepts.
struct Eeprom {
    bool present = true;
    // Transfers answered with no acknowledge after each accepted write.
    int busy_after_write = 0;
    // How long each of those takes to answer: a machine too loaded to run
    // the library for a while.
    int busy_answer_ms = 0;
    // The errno the adapter reports for "no acknowledge".
    int nak_errno = ENXIO;
    // When nonzero, every transfer from the fault_from'th on (counting from
    // 0) fails this way: a bus that never comes back.
    int fault_errno = 0;
    int fault_from = 0;
    std::array<uint8_t, 256> memory{};

    Eeprom() { memory.fill(0xFF); }
};

class Bus {
public:
    // Installs itself behind the seam; the destructor puts the system back.
    Bus();
    ~Bus();
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;

    // How the device answers the set-up calls; 0 means success.
    int open_errno = 0;
    int flock_errno = 0;
    int funcs_errno = 0;
    unsigned long funcs;  // what I2C_FUNCS reports; SMBus emulation by default
    int slave_errno = 0;
    // What fstat says the open node is; by default the character device
    // 89:N of the /dev/i2c-N opened, as sysfs gives it.
    mode_t node_type = S_IFCHR;
    int node_major = 89;
    int node_minor = -1;  // -1: the bus number of the node opened
    Eeprom eeprom;

    // The node /dev/i2c-N as stat sees it, whichever N is asked about.
    uid_t node_owner = 0;
    gid_t node_group = 0;
    mode_t node_mode = 0600;
    // Its ACL's named-user entries (a uaccess grant is {uid, 6}) and mask;
    // none: the node has no ACL.
    std::vector<std::pair<uid_t, unsigned>> acl_users;
    unsigned acl_mask = 7;
    // Who runs the process, and the system's group names.
    uid_t uid = 1000;
    std::vector<gid_t> groups{1000};
    bool at_seat = true;
    std::map<gid_t, std::string> group_names{{0, "root"}, {1000, "user"}};
    // Whether the package's udev rule is installed.
    bool udev_rule_installed = false;
    // Whether sudo is installed: rows that expect "sudo ..." hold on a
    // machine without it too.
    bool sudo_installed = true;
    std::map<uid_t, std::string> user_names{{0, "root"}, {1000, "user"}};

    // When set, the node opened is this real file, at the lowest free
    // descriptor as the kernel gives one: whatever the process writes to
    // that descriptor with write() rather than a transfer lands in it.
    std::string node_file;

    std::vector<Call> calls;

    int Count(Kind kind) const;
    int CountIoctl(unsigned long request) const;
    std::vector<Call> Transfers() const;  // the I2C_SMBUS calls
    int Writes() const;                   // the SMBus write transfers among them
    bool IsOpen() const { return open_fd_ >= 0; }
    bool IsLocked() const { return locked_; }

    // Used by the seam's functions.
    int DoOpen(const char *path, int flags);
    int DoIoctl(int fd, unsigned long request, unsigned long arg);
    int DoClose(int fd);
    int DoFlock(int fd, int operation);
    int DoFstat(int fd, struct stat *st);
    int DoStat(const char *path, struct stat *st);
    ssize_t DoGetxattr(const char *path, const char *name, void *value, size_t size);

private:
    int Smbus(Call &call, unsigned long arg);

    int open_fd_ = -1;
    bool real_fd_ = false;
    int open_bus_ = -1;
    bool locked_ = false;
    unsigned long address_ = 0;
    int busy_left_ = 0;
    int transfers_ = 0;
};

}  // namespace fake

#endif
