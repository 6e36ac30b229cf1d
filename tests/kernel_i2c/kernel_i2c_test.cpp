// The i2c-dev back-end against a real kernel's I2C stack: run as the init
// program's child inside a small VM whose only adapter is i2c-stub with a
// chip at 0x50 (and at24 loaded but not bound). See
// scripts/test-kernel-i2c.sh, which builds the VM and reads these rows from
// its serial console.
//
// Every row prints "ok" or "FAIL", its case number and the assertion it
// makes. The bytes are judged three ways: through the back-end itself, through
// a second opener of the node (the kernel's view of the stub's memory, with
// no back-end code involved) and, while at24 owns the address, through at24's
// own eeprom file.
//
// usage: kernel_i2c_test DRIVER_LIBRARY
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/card_catalogue.h"
#include "driver/backend.h"
#include "driver/backend_i2cdev.h"
#include "driver/backend_i2cdev_testing.h"
#include "driver/i2c_sys.h"
#include "driver/korin_core.h"
#include "driver/korin_driver.h"
#include "tool/driver_card.h"
#include "tool/eeprom_tool.h"

namespace {

using Image = std::array<uint8_t, 256>;

// kNode, kAdapterSysfs and kClientSysfs spell the same bus number out as text, and kClientSysfs
// the address too ("0-0050" is bus 0, address 0x50), so a change to one of these means changing
// the others.
constexpr int kBus = 0;
constexpr uint8_t kAddress = 0x50;
constexpr char kNode[] = "/dev/i2c-0";
// Compared exactly with the name the kernel gives in sysfs, and quoted inside the refusal texts
// the cases expect.
constexpr char kAdapterName[] = "SMBus stub driver";
constexpr char kStateDir[] = "/run/kernel-i2c/state";
constexpr char kTracePath[] = "/run/kernel-i2c/trace.txt";
const std::string kAdapterSysfs = "/sys/bus/i2c/devices/i2c-0";
const std::string kClientSysfs = "/sys/bus/i2c/devices/0-0050";

// Row adds to these two counters, and main takes its exit status from g_failed.
int g_passed = 0;
int g_failed = 0;

// One row: the case, the assertion, and when it does not hold, what was seen.
bool Row(const char *id, const std::string &assertion, bool holds, const std::string &seen = "") {
    (holds ? g_passed : g_failed)++;
    // What was seen is printed for a failing row alone, after a colon; a passing row shows just
    // its assertion.
    std::printf("%s %-3s %s%s%s\n", holds ? "ok  " : "FAIL", id, assertion.c_str(),
                holds || seen.empty() ? "" : ": ", holds ? "" : seen.c_str());
    // Flushed row by row, so the rows already made reach the console even if a later case crashes
    // or hangs.
    std::fflush(stdout);
    return holds;
}

std::string Hex(unsigned long v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%lx", v);
    return buf;
}

// The first differing offset of two images, for a failing row.
std::string FirstDifference(const Image &want, const Image &got) {
    // Stops at the first mismatch, which is enough to tell a shifted image from a single wrong
    // byte.
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i])
            return "offset " + Hex(i) + " holds " + Hex(got[i]) + ", expected " + Hex(want[i]);
    // Reached when the images are equal, as when a row failed on another of its conditions.
    return "no difference";
}

// --- What went through the back-end's system-call seam --------------------

enum class Kind { Open, Close, Flock, Ioctl };

// One record serves all four kinds of call. Fields that do not belong to a kind keep their
// defaults, so each wrapper names just the ones it knows.
struct Call {
    Kind kind;
    std::string path{};
    // The descriptor passed in. For an Open this stays -1 and the new descriptor is in result,
    // which is what the rows compare with the fd of the matching Close.
    int fd = -1;
    // The open flags for an Open, the lock operation for a Flock.
    int flags = 0;
    unsigned long request = 0;
    unsigned long arg = 0;     // I2C_SLAVE/I2C_SLAVE_FORCE: the address
    unsigned long funcs = 0;   // I2C_FUNCS: what the caller was told
    uint8_t read_write = 0;    // I2C_SMBUS
    uint8_t command = 0;
    uint32_t size = 0;
    uint8_t byte = 0;          // written, or read back
    int result = 0;
    int err = 0;
};

// Cases clear this before the step they judge, so front() and back() are the first and last call
// of that step.
std::vector<Call> g_calls;
// Over the whole run, never cleared: every ioctl request the back-end made.
std::vector<unsigned long> g_requests;
// Functionality bits the seam hides from the back-end, to see it check them.
unsigned long g_hidden_funcs = 0;

// errno is kept in the record and set again from it after push_back, whose allocation could
// disturb it; the back-end then sees the failure as the kernel reported it.
int LoggedOpen(const char *path, int flags) {
    int r = ::open(path, flags);
    g_calls.push_back({.kind = Kind::Open, .path = path, .flags = flags, .result = r,
                       .err = r < 0 ? errno : 0});
    if (r < 0) errno = g_calls.back().err;
    return r;
}

int LoggedClose(int fd) {
    int r = ::close(fd);
    g_calls.push_back({.kind = Kind::Close, .fd = fd, .result = r});
    return r;
}

// errno is taken straight after the call and put back after logging. On success it is set to 0.
int LoggedFlock(int fd, int operation) {
    int r = ::flock(fd, operation);
    int err = r < 0 ? errno : 0;
    g_calls.push_back({.kind = Kind::Flock, .fd = fd, .flags = operation, .result = r, .err = err});
    errno = err;
    return r;
}

// Passes the request on to the kernel and logs around it: what the caller sends is copied before
// the call, what the kernel answers after it.
int LoggedIoctl(int fd, unsigned long request, unsigned long arg) {
    Call c{.kind = Kind::Ioctl, .fd = fd, .request = request};
    // Kept apart from g_calls, which is cleared between steps, so that NeverForced can judge the
    // whole run.
    g_requests.push_back(request);
    // arg is a number for I2C_SLAVE but a pointer for I2C_SMBUS and I2C_FUNCS, so it is cast
    // according to the request and smbus stays null for the others.
    auto *smbus = request == I2C_SMBUS ? reinterpret_cast<i2c_smbus_ioctl_data *>(arg) : nullptr;
    if (request == I2C_SLAVE || request == I2C_SLAVE_FORCE) c.arg = arg;
    if (smbus) {
        c.read_write = smbus->read_write;
        c.command = smbus->command;
        c.size = smbus->size;
        // A byte to be written is already there before the call. A byte read is copied further
        // down, after success, so a failed read leaves 0 in the record.
        if (smbus->read_write == I2C_SMBUS_WRITE && smbus->data) c.byte = smbus->data->byte;
    }
    int r = ::ioctl(fd, request, arg);
    c.result = r;
    c.err = r < 0 ? errno : 0;
    if (r == 0 && request == I2C_FUNCS) {
        // The mask is applied to the caller's own variable, so the back-end really sees an adapter
        // without those bits. With g_hidden_funcs at 0 the kernel's answer passes unchanged.
        auto *funcs = reinterpret_cast<unsigned long *>(arg);
        *funcs &= ~g_hidden_funcs;
        c.funcs = *funcs;
    }
    if (r == 0 && smbus && smbus->read_write == I2C_SMBUS_READ && smbus->data)
        c.byte = smbus->data->byte;
    g_calls.push_back(c);
    // Set after push_back for the same reason as in LoggedOpen; the back-end needs the true errno,
    // for instance EBUSY, to choose its message.
    errno = c.err;
    return r;
}

// Without a request every ioctl is kept. The order of issue is preserved, so rows can check it by
// index.
std::vector<Call> Ioctls(const std::vector<Call> &calls, std::optional<unsigned long> request = {}) {
    std::vector<Call> out;
    for (const Call &c : calls)
        if (c.kind == Kind::Ioctl && (!request || c.request == *request)) out.push_back(c);
    return out;
}

// A transfer is shown by direction and offset, such as "write 0x41"; other ioctls show request,
// argument and result, so I2C_SLAVE accepted for 0x50 reads "ioctl 0x703 0x50 -> 0".
std::string Describe(const Call &c) {
    switch (c.kind) {
    case Kind::Open: return "open(" + c.path + ")";
    case Kind::Close: return "close(" + std::to_string(c.fd) + ")";
    case Kind::Flock: return "flock(" + std::to_string(c.fd) + ", " + std::to_string(c.flags) + ")";
    case Kind::Ioctl:
        if (c.request == I2C_SMBUS)
            return std::string(c.read_write == I2C_SMBUS_WRITE ? "write " : "read ") + Hex(c.command);
        return "ioctl " + Hex(c.request) + " " + Hex(c.arg) + " -> " + std::to_string(c.result);
    }
    return "?";
}

// The first few calls, enough to see what went wrong.
std::string Describe(const std::vector<Call> &calls) {
    // A whole-card read of 256 calls prints the first eight and then "... (256 calls)", which
    // keeps a failing row to a readable length.
    const size_t shown = 8;
    std::string s;
    for (size_t i = 0; i < calls.size() && i < shown; ++i) s += (i ? ", " : "") + Describe(calls[i]);
    if (calls.size() > shown) s += ", ... (" + std::to_string(calls.size()) + " calls)";
    // An empty log is reported as "none", so a row that expected calls still says something when
    // it fails.
    return s.empty() ? "none" : s;
}

// --- The kernel's own view, through code of this file only ----------------

// A second opener of the node: plain I2C_SLAVE and SMBus byte-data
// transfers, as i2cget and i2cset do them.
class SecondOpener {
public:
    // Does not throw: if the open or I2C_SLAVE fails, fd_ stays or becomes -1 and each method then
    // reports failure. The calls go straight to the system and not through the seam, so using this
    // class leaves g_calls untouched.
    SecondOpener() {
        fd_ = ::open(kNode, O_RDWR | O_CLOEXEC);
        if (fd_ >= 0 && ::ioctl(fd_, I2C_SLAVE, kAddress) != 0) {
            ::close(fd_);
            // Keeps the destructor from closing the descriptor a second time.
            fd_ = -1;
        }
    }
    ~SecondOpener() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would share fd_, and both destructors would close it.
    SecondOpener(const SecondOpener &) = delete;
    SecondOpener &operator=(const SecondOpener &) = delete;

    // Gives the kernel's bits without the seam's mask, as the reference for what the back-end was
    // told.
    std::optional<unsigned long> Funcs() const {
        unsigned long funcs = 0;
        if (fd_ < 0 || ::ioctl(fd_, I2C_FUNCS, &funcs) != 0) return std::nullopt;
        return funcs;
    }
    // All or nothing: one failed transfer gives nullopt, not a partly filled image.
    std::optional<Image> Read() const {
        Image image{};
        // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not
        // end.
        for (int offset = 0; offset < 256; ++offset) {
            i2c_smbus_data data{};
            if (!Transfer(I2C_SMBUS_READ, (uint8_t)offset, &data)) return std::nullopt;
            image[offset] = data.byte;
        }
        return image;
    }
    // Stops at the first failed transfer, so the offsets before it may already hold new bytes when
    // this returns false.
    bool Write(const Image &image) const {
        for (int offset = 0; offset < 256; ++offset) {
            i2c_smbus_data data{};
            data.byte = image[offset];
            if (!Transfer(I2C_SMBUS_WRITE, (uint8_t)offset, &data)) return false;
        }
        return true;
    }

private:
    bool Transfer(uint8_t read_write, uint8_t offset, i2c_smbus_data *data) const {
        // The EEPROM offset travels as the SMBus command byte. The kernel takes the byte from data
        // on a write and stores it there on a read.
        i2c_smbus_ioctl_data args{read_write, offset, I2C_SMBUS_BYTE_DATA, data};
        return fd_ >= 0 && ::ioctl(fd_, I2C_SMBUS, &args) == 0;
    }

    int fd_ = -1;
};

// The opener is a temporary: the node is opened for this one reading and closed again at the end
// of the expression. It uses plain I2C_SLAVE, so it cannot read while a kernel driver is bound to
// the address.
std::optional<Image> KernelView() { return SecondOpener().Read(); }

// Reads errno, so call it directly after the view that failed, before another system call can
// overwrite it.
std::string Show(const std::optional<Image> &image) {
    return image ? "" : std::string("the second opener could not read the chip: ") + std::strerror(errno);
}

// The chip's bytes, written as at24 reads them.
std::optional<Image> At24View() {
    // The file is there while at24 is bound. If it is missing or shorter than 256 bytes the read
    // fails and the result is nullopt.
    std::ifstream in(kClientSysfs + "/eeprom", std::ios::binary);
    Image image{};
    if (!in.read(reinterpret_cast<char *>(image.data()), image.size())) return std::nullopt;
    return image;
}

bool WriteSysfs(const std::string &path, const std::string &text) {
    std::ofstream out(path);
    out << text << "\n";
    // The text sits in the stream's buffer until here. The kernel's refusal of a sysfs write
    // arrives with the flush, so the stream is tested afterwards.
    out.flush();
    return bool(out);
}

std::string FirstLine(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// "driver" in a device's sysfs directory is a symbolic link whose last component is the driver's
// name: a target ending in "/drivers/at24" gives "at24". No device, or a device without a driver,
// gives "".
std::string DriverOf(const std::string &device_dir) {
    char target[256];
    ssize_t n = ::readlink((device_dir + "/driver").c_str(), target, sizeof target - 1);
    if (n <= 0) return "";
    // readlink does not terminate the text, which is why one byte of the buffer was held back.
    target[n] = '\0';
    const char *slash = std::strrchr(target, '/');
    return slash ? slash + 1 : target;
}

// Returns names in a set, so two snapshots can be compared whatever order the directory lists them
// in. A state directory that does not exist yet counts as holding no backups.
std::set<std::string> Backups() {
    std::set<std::string> names;
    if (DIR *d = ::opendir(kStateDir)) {
        while (dirent *e = ::readdir(d))
            if (std::strncmp(e->d_name, "backup-", 7) == 0) names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

// A file that cannot be opened gives nullopt, while an empty one gives an empty vector.
std::optional<std::vector<uint8_t>> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string Traced() {
    auto bytes = ReadFile(kTracePath);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

// --- The cases -------------------------------------------------------------

// What the chip holds when the tests begin: no two neighbours alike, so a
// shifted or repeated byte shows.
Image Seed() {
    Image image{};
    // 37 is odd, so the 256 values are all different: offset 0 holds 11, offset 1 holds 48, and
    // offset 7 holds 270 - 256 = 14.
    for (int i = 0; i < 256; ++i) image[i] = (uint8_t)(i * 37 + 11);
    return image;
}

const CARD_ENTRY &RowUnlikeSeed(const Image &seed) {
    // Looks for a card whose programmed bytes all differ from what the chip holds. A write that
    // did not reach the chip then shows, which it would not if the old byte happened to be equal.
    for (const CARD_ENTRY &row : g_cardTable) {
        bool all_differ = true;
        for (const EEPROM_BYTE &b : ProgrammedBytes(row)) all_differ &= seed[b.offset] != b.value;
        if (all_differ) return row;
    }
    // With no such row the first one is used, and some of its bytes may then equal the seed's.
    return g_cardTable[0];
}

// Must follow the back-end's wording to the letter: the open() and HWInit rows compare it as part
// of a prefix, and the detect row compares the whole reason.
const std::string kSmbusHost =
    "it is a PC's SMBus host, where memory modules keep their SPD EEPROMs at 0x50-0x57";

struct PolicyCase {
    const char *id;
    const char *setting;  // KORIN_I2C_BUS; nullptr leaves it unset
    std::string why;      // how the refusal begins
};

void PolicyRefusesTheStub(const Image &seed) {
    // With the names above this is: i2c-0 "SMBus stub driver".
    const std::string quoted = "i2c-0 \"" + std::string(kAdapterName) + "\"";
    const PolicyCase cases[] = {
        {"1a", nullptr, "no TV card I2C bus found; seen: " + quoted + " (" + kSmbusHost + ")"},
        {"1b", "0", "refusing " + quoted + ": " + kSmbusHost},
        {"1c", "i2c-0", "refusing " + quoted + ": " + kSmbusHost},
        {"1d", kAdapterName, "refusing " + quoted + ": " + kSmbusHost},
    };
    // Goes through each way of choosing the bus: none given, by number, by node name and by
    // adapter name. Without a setting the refusal ends a search and lists what was seen; with one
    // it names the chosen bus.
    for (const PolicyCase &c : cases) {
        if (c.setting)
            ::setenv("KORIN_I2C_BUS", c.setting, 1);
        else
            ::unsetenv("KORIN_I2C_BUS");
        const std::string chosen =
            c.setting ? std::string("KORIN_I2C_BUS=\"") + c.setting + "\"" : "KORIN_I2C_BUS unset";
        // Cleared for each case, so an empty log afterwards speaks of this open() alone.
        g_calls.clear();
        std::string why;
        bool opened = korin::kI2cDevBackend.open(&why);
        // rfind with position 0 is a prefix test; the message may go on after the expected text.
        Row(c.id, "policy, " + chosen + ": the stub adapter is refused by its name (\"SMBus\") as an SMBus host",
            !opened && why.rfind(c.why, 0) == 0, opened ? "it was opened" : why);
        Row(c.id, "policy, " + chosen + ": nothing went through the seam, not even open()",
            g_calls.empty(), Describe(g_calls));
        // Read past the seam, so the check of the bytes adds nothing to the log.
        std::optional<Image> now = KernelView();
        Row(c.id, "policy, " + chosen + ": the stub's 256 bytes are unchanged",
            now && *now == seed, now ? FirstDifference(seed, *now) : Show(now));
        // Called whether or not open() was refused, so that an unexpected success does not carry
        // over into the next case.
        korin::kI2cDevBackend.close();
    }
    ::unsetenv("KORIN_I2C_BUS");
}

// The shipped library, loaded by file name, on the same sysfs.
void ShippedLibraryRefusesTheStub(const char *library, const Image &seed) {
    ::setenv("KORIN_BACKEND", "i2c-dev", 1);
    // Taken before the library is loaded, so a backup made at any point of this case shows in the
    // last row.
    const std::set<std::string> before = Backups();
    // RTLD_NOW resolves the library's functions at load time, so an unresolved one fails this row
    // and not some later call.
    void *lib = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!Row("1e", std::string("the driver library loads by file name"), lib != nullptr,
             lib ? "" : ::dlerror())) {
        ::unsetenv("KORIN_BACKEND");
        return;
    }
    auto init = reinterpret_cast<PFN_KORIN_HWINIT>(::dlsym(lib, KORIN_NAME_HWINIT));
    auto write = reinterpret_cast<PFN_KORIN_I2CWRITE2>(::dlsym(lib, KORIN_NAME_I2CWRITE2));
    auto last = reinterpret_cast<PFN_KORIN_LASTERROR>(::dlsym(lib, KORIN_NAME_LASTERROR));
    if (init && write && last) {
        int ok = init();
        // Starts as an empty string, so the comparison below has valid text even if nothing is
        // written into it.
        char why[512] = "";
        last(why, sizeof why);
        const std::string expected = "no TV card I2C bus found; seen: i2c-0 \"" +
                                     std::string(kAdapterName) + "\" (" + kSmbusHost + ")";
        Row("1e", "KORIN_BACKEND=i2c-dev: KORIN_HWInit fails and KORIN_LastError gives the refusal",
            ok == 0 && std::string(why).rfind(expected, 0) == 0,
            "HWInit -> " + std::to_string(ok) + ", \"" + why + "\"");
        // The seed holds 0x70 at offset 0x41 (65 * 37 + 11 = 2416, less 9 * 256), so a 0x00 that
        // did reach the chip would show in the comparison of the 256 bytes below.
        int wrote = write(kEepromDevice, 0x41, 0x00);
        Row("1e", "KORIN_I2CWrite2 after the refusal fails", wrote == 0);
    } else {
        Row("1e", "the library has KORIN_HWInit, KORIN_I2CWrite2, KORIN_LastError", false);
    }
    ::dlclose(lib);
    ::unsetenv("KORIN_BACKEND");
    std::optional<Image> now = KernelView();
    Row("1e", "the stub's 256 bytes are unchanged and no backup was taken",
        now && *now == seed && Backups() == before,
        now ? FirstDifference(seed, *now) : Show(now));
}

// The report (korin-eeprom detect) reads the kernel's own sysfs as a run
// does, and opens no node of an adapter it refuses.
void ReportRefusesTheStub() {
    g_calls.clear();
    const korin::i2cdev::Diagnosis d = korin::i2cdev::Diagnose();
    // Guards each use of adapters[0]: a report with no adapters fails the rows instead of indexing
    // an empty vector.
    const bool one = d.adapters.size() == 1;
    Row("1f", "detect: i2c-dev is loaded and i2c-0 \"" + std::string(kAdapterName) + "\" is its only adapter",
        d.i2c_dev_loaded && one && d.adapters[0].bus == 0 && d.adapters[0].name == kAdapterName,
        std::to_string(d.adapters.size()) + " adapters");
    Row("1f", "detect: it is refused as an SMBus host, no run would use it, and nothing is ready",
        one && !d.adapters[0].accepted && d.adapters[0].reason == kSmbusHost && !d.chosen && !d.Ready(),
        one ? d.adapters[0].reason : "");
    Row("1f", "detect: nothing went through the seam", g_calls.empty(), Describe(g_calls));
}

// The mechanism's set-up calls and what the kernel answered.
void MechanismChecksFunctionality() {
    // The mechanism is given its bus number directly, without the choice of bus that refuses this
    // adapter, so the cases from here on can reach the stub.
    const korin::Backend &mech = korin::I2cDevMechanismForTesting(kBus);
    g_calls.clear();
    // Hides the write bit and leaves the read bit visible, so a back-end that checked for reads
    // alone would go on to I2C_SLAVE and fail the row.
    g_hidden_funcs = I2C_FUNC_SMBUS_WRITE_BYTE_DATA;
    std::string why;
    bool opened = korin::CoreInitWith(&mech, &why);
    // Reset before anything else opens the node; MechanismOpens compares the bits the back-end was
    // told with the kernel's own.
    g_hidden_funcs = 0;
    std::vector<Call> ioctls = Ioctls(g_calls);
    Row("2a", "mechanism: an adapter without byte-data writes is refused after I2C_FUNCS, "
              "before I2C_SLAVE",
        !opened && why.find("cannot do SMBus byte-data reads and writes") != std::string::npos &&
            ioctls.size() == 1 && ioctls[0].request == I2C_FUNCS,
        (opened ? "it was opened; " : why + "; ") + Describe(g_calls));
    // Comparing the closed descriptor with the one open() returned shows that this very node was
    // closed, and that closing it was the last call made.
    Row("2a", "mechanism: the refused node was closed again",
        !g_calls.empty() && g_calls.back().kind == Kind::Close &&
            g_calls.front().kind == Kind::Open && g_calls.back().fd == g_calls.front().result,
        Describe(g_calls));
    korin::CoreFree();
}

// On success the core is left open on purpose: ProgrammingRunOverMechanism writes through it and
// releases it at its end.
bool MechanismOpens() {
    const korin::Backend &mech = korin::I2cDevMechanismForTesting(kBus);
    g_calls.clear();
    std::string why;
    bool opened = korin::CoreInitWith(&mech, &why);
    Row("2b", "mechanism: " + std::string(kNode) + " opens", opened, why);
    if (!opened) return false;
    std::vector<Call> ioctls = Ioctls(g_calls);
    const bool open_first = !g_calls.empty() && g_calls[0].kind == Kind::Open &&
                            g_calls[0].path == kNode && g_calls[0].flags == (O_RDWR | O_CLOEXEC);
    Row("2b", "mechanism: open(O_RDWR|O_CLOEXEC) of the node comes first", open_first,
        Describe(g_calls));
    // Looks for the lock anywhere in the log, without fixing its place. LOCK_NB makes a node
    // already locked an immediate failure instead of a wait.
    bool locked = false;
    for (const Call &c : g_calls) locked |= c.kind == Kind::Flock && c.flags == (LOCK_EX | LOCK_NB);
    Row("2b", "mechanism: the node is locked LOCK_EX|LOCK_NB", locked, Describe(g_calls));

    // Works while the back-end holds its lock, because flock is advisory: it holds off others that
    // call flock, not an open or an ioctl.
    const std::optional<unsigned long> kernel_funcs = SecondOpener().Funcs();
    const unsigned long needed = I2C_FUNC_SMBUS_READ_BYTE_DATA | I2C_FUNC_SMBUS_WRITE_BYTE_DATA;
    Row("2b", "mechanism: I2C_FUNCS is asked first and answered with the kernel's own bits, "
              "byte-data reads and writes among them",
        ioctls.size() >= 1 && ioctls[0].request == I2C_FUNCS && ioctls[0].result == 0 &&
            kernel_funcs && ioctls[0].funcs == *kernel_funcs && (*kernel_funcs & needed) == needed,
        Describe(ioctls) + (kernel_funcs ? "; kernel says " + Hex(*kernel_funcs) : ""));
    // Exactly two ioctls in the log means that opening sent no I2C_SMBUS, so the chip has not been
    // touched.
    Row("2b", "mechanism: then plain I2C_SLAVE 0x50, accepted, and no transfer yet",
        ioctls.size() == 2 && ioctls[1].request == I2C_SLAVE && ioctls[1].arg == kAddress &&
            ioctls[1].result == 0,
        Describe(ioctls));
    return true;
}

// Every transfer of the programming run and the restore, in order.
std::vector<Call> g_transfers;

// Moves the transfers logged so far into g_transfers and empties the log. During the run and the
// restore it must be called before the log is cleared, or WriteCycleWait would miss transfers and
// count too few writes.
std::vector<Call> TakeTransfers() {
    std::vector<Call> t = Ioctls(g_calls, I2C_SMBUS);
    g_transfers.insert(g_transfers.end(), t.begin(), t.end());
    g_calls.clear();
    return t;
}

// Reads every offset back through the core and the back-end.
std::optional<Image> ReadThroughBackEnd() {
    std::vector<uint8_t> image;
    // The size is checked first because the copy below goes into a fixed array of 256 bytes. The
    // core must be open.
    if (!korin::CoreReadAll(&image) || image.size() != 256) return std::nullopt;
    Image out{};
    std::copy(image.begin(), image.end(), out.begin());
    return out;
}

// The one backup file that appeared since `before`, and how many did.
std::optional<Image> NewBackup(const std::set<std::string> &before, size_t *made) {
    std::vector<std::string> names;
    for (const std::string &name : Backups())
        if (!before.count(name)) names.push_back(name);
    *made = names.size();
    if (names.size() != 1) return std::nullopt;
    std::optional<std::vector<uint8_t>> bytes = ReadFile(std::string(kStateDir) + "/" + names[0]);
    if (!bytes || bytes->size() != 256) return std::nullopt;
    Image image{};
    std::copy(bytes->begin(), bytes->end(), image.begin());
    return image;
}

// Shared by the programming run and the restore. The snapshot must be from before the first write,
// and held must be what the chip contained at that moment.
void BackupRow(const char *id, const std::set<std::string> &before, const Image &held) {
    size_t made = 0;
    std::optional<Image> backup = NewBackup(before, &made);
    Row(id, "the backup taken before the first write holds exactly the 256 bytes the chip held",
        backup && *backup == held,
        std::to_string(made) + " new backup file(s)" +
            (backup ? "; " + FirstDifference(held, *backup) : ""));
}

// Whether transfers[from..] reads offsets 0 to 255 in order: a whole-card read.
bool ReadsWholeCard(const std::vector<Call> &transfers, size_t from) {
    // Checked before any indexing: a read starting at transfer 256 needs at least 512 of them.
    if (transfers.size() < from + 256) return false;
    for (size_t i = 0; i < 256; ++i)
        if (transfers[from + i].read_write != I2C_SMBUS_READ || transfers[from + i].command != i)
            return false;
    return true;
}

// The six bytes through the core, as KORIN_I2CWrite2 writes them; returns
// what the chip holds afterwards.
Image ProgrammingRunOverMechanism(const Image &seed) {
    const std::set<std::string> before = Backups();
    const CARD_ENTRY &row = RowUnlikeSeed(seed);
    const auto run = ProgrammedBytes(row);

    // Makes transfers[0] the first thing the first CoreWrite causes, which the backup check relies
    // on.
    g_calls.clear();
    // The loop goes on after a failure, so the row names each offset that failed, with its reason.
    std::string failed;
    // Texts here are appended piece by piece: GCC 12 at -O2 takes
    // `" " + std::string` for an overlapping copy (-Wrestrict), which stops
    // a build with -Werror.
    for (const EEPROM_BYTE &b : run)
        if (!korin::CoreWrite(kEepromDevice, b.offset, b.value))
            failed.append(" ").append(Hex(b.offset)).append(" (").append(korin::LastFailure()).append(")");
    // Taken before the bytes are read back. Transfers 0 to 255 are then the backup's read, and
    // number 256 is the first write.
    const std::vector<Call> transfers = TakeTransfers();
    Row("2c", "programming run for code " + std::string(row.code) +
                  ": the writes of 0x41 0x42 0xFC 0xFD 0xFE 0xFF all succeed",
        failed.empty(), "failed at" + failed);
    BackupRow("2c", before, seed);
    Row("2c", "the backup was read through the back-end (offsets 0 to 255) before the first write",
        ReadsWholeCard(transfers, 0) && transfers.size() > 256 &&
            transfers[256].read_write == I2C_SMBUS_WRITE && transfers[256].command == run[0].offset,
        Describe(transfers));

    // Starts from the whole seed, so the comparison also covers the 250 bytes the run must leave
    // alone.
    Image expected = seed;
    for (const EEPROM_BYTE &b : run) expected[b.offset] = b.value;
    std::string mismatch;
    for (const EEPROM_BYTE &b : run) {
        uint8_t v = 0;
        if (!korin::CoreRead(kEepromDevice, b.offset, &v) || v != b.value)
            mismatch.append(" ").append(Hex(b.offset)).append("=").append(Hex(v));
    }
    // Files the read-back under g_transfers too, so the later checks cover it.
    TakeTransfers();
    Row("2c", "each of the six bytes reads back through the back-end", mismatch.empty(),
        "differs at" + mismatch);
    std::optional<Image> now = KernelView();
    Row("2c", "the second opener sees the six bytes and every other byte as before",
        now && *now == expected, now ? FirstDifference(expected, *now) : Show(now));
    // The run ends as the program's does, by releasing the bus.
    korin::CoreFree();
    // This is the computed image, not a reading; if the chip differs, the row above has already
    // failed.
    return expected;
}

// What a memory stream holds; flushing is what fills in its buffer.
std::string Captured(FILE *f, char *const *buf) {
    // The caller passes the address of its pointer because flushing may set or move the buffer.
    std::fflush(f);
    return *buf ? *buf : "";
}

// korin-eeprom restore, run in-process over the mechanism; returns what
// the chip holds afterwards.
std::optional<Image> RestoreOverMechanism(const Image &held) {
    // Differs from what the chip holds at every offset, so all 256 are written.
    Image restore{};
    // XOR with a constant other than zero changes every value; 0x70, for instance, becomes 0xD5.
    for (int i = 0; i < 256; ++i) restore[i] = held[i] ^ 0xA5;
    const std::string file = "/run/kernel-i2c/restore.bin";
    {
        // The inner block closes the file, and so writes it out, before the tool opens it.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(restore.data()), restore.size());
    }

    std::string why;
    const korin::Backend &mech = korin::I2cDevMechanismForTesting(kBus);
    if (!Row("2d", "the mechanism opens again for the restore", korin::CoreInitWith(&mech, &why),
             why))
        return std::nullopt;
    // The tool's own CoreInit finds the core open and keeps the mechanism;
    // should it ever open a bus itself, it meets the bus check.
    ::setenv("KORIN_BACKEND", "i2c-dev", 1);
    const std::set<std::string> before = Backups();
    char *out_buf = nullptr, *err_buf = nullptr;
    size_t out_len = 0, err_len = 0;
    FILE *out = ::open_memstream(&out_buf, &out_len);
    FILE *err = ::open_memstream(&err_buf, &err_len);
    // Anything the tool reads from its input meets end of file at once, so a question could not
    // hang the run.
    FILE *in = std::fopen("/dev/null", "r");
    g_calls.clear();
    // Switched on just around Run. The tool then works through the driver linked into this
    // program, and its transfers pass the logging seam.
    korin_tool::UseLinkedDriverForTesting(true);
    int status = korin_tool::Run({"restore", file, "--yes"}, {in, out, err, false});
    korin_tool::UseLinkedDriverForTesting(false);
    const std::vector<Call> transfers = TakeTransfers();
    // Copied into strings here because the buffers are freed below.
    const std::string said = Captured(out, &out_buf), complained = Captured(err, &err_buf);
    std::fclose(in);
    // The streams are closed before their buffers are freed, since closing can still write to
    // them.
    std::fclose(out);
    std::fclose(err);
    std::free(out_buf);
    std::free(err_buf);
    ::unsetenv("KORIN_BACKEND");

    Row("2d", "korin-eeprom restore FILE --yes: exit status 0, \"Wrote 256 bytes\"",
        status == 0 && said.find("Wrote 256 bytes") != std::string::npos,
        "status " + std::to_string(status) + ", " + complained);
    BackupRow("2d", before, held);
    // Serves both as the count of writes and as the offset the next write must have.
    size_t writes = 0;
    bool in_order = true;
    for (const Call &c : transfers)
        if (c.read_write == I2C_SMBUS_WRITE) {
            // command is a byte, so from the 257th write on the first comparison is false and
            // restore[writes] is not read past its end.
            in_order &= c.command == writes && c.byte == restore[writes];
            ++writes;
        }
    // Five times 256 transfers: 0 to 255 are the tool's read, 256 to 511 the backup's, 512 to 1023
    // the writes, each followed by its poll, and 1024 to 1279 the final read-back.
    Row("2d", "the tool read the card, the backup was read, then the 256 bytes were written in "
              "offset order and read back",
        ReadsWholeCard(transfers, 0) && ReadsWholeCard(transfers, 256) && writes == 256 &&
            in_order && transfers.size() == 256 * 5 && ReadsWholeCard(transfers, 256 * 4),
        std::to_string(transfers.size()) + " transfers, " + std::to_string(writes) + " writes");

    std::optional<Image> back;
    // If the mechanism does not open, back stays empty and the row below fails with the reason.
    if (korin::CoreInitWith(&mech, &why)) back = ReadThroughBackEnd();
    TakeTransfers();
    korin::CoreFree();
    Row("2d", "all 256 bytes read back through the back-end", back && *back == restore,
        back ? FirstDifference(restore, *back) : why + korin::LastFailure());
    std::optional<Image> now = KernelView();
    Row("2d", "the second opener sees all 256 bytes", now && *now == restore,
        now ? FirstDifference(restore, *now) : Show(now));

    // g_transfers holds the programming run as well, so this row judges both.
    bool byte_data_only = true;
    for (const Call &c : g_transfers) byte_data_only &= c.size == I2C_SMBUS_BYTE_DATA;
    Row("2d", "every transfer of the run and the restore was an SMBus byte-data transfer",
        !g_transfers.empty() && byte_data_only);
    return restore;
}

// The stub acknowledges everything at once: the wait for the end of a
// write cycle must then be a single poll, answered.
void WriteCycleWait() {
    size_t writes = 0, unanswered = 0;
    std::string not_polled;
    for (size_t i = 0; i < g_transfers.size(); ++i) {
        const Call &c = g_transfers[i];
        // Adds one for each transfer whose ioctl did not return 0, reads and writes alike.
        unanswered += c.result != 0;
        if (c.read_write != I2C_SMBUS_WRITE) continue;
        ++writes;
        // A write at 0x41 counts as polled when the very next transfer is a read at 0x41. The
        // bound comes first, so a write at the end of the list counts as not polled.
        const bool polled = i + 1 < g_transfers.size() &&
                            g_transfers[i + 1].read_write == I2C_SMBUS_READ &&
                            g_transfers[i + 1].command == c.command;
        // Stops adding offsets once the text reaches 200 characters, so a run in which no write
        // was polled still prints a short row.
        if (!polled && not_polled.size() < 200) not_polled.append(" ").append(Hex(c.command));
    }
    // 262 writes: six from the programming run and 256 from the restore.
    Row("4", "each of the " + std::to_string(writes) +
                 " writes is followed at once by one read at its offset, the first poll",
        writes == 6 + 256 && not_polled.empty(), "not at" + not_polled);
    Row("4", "every one of the " + std::to_string(g_transfers.size()) +
                 " transfers was answered at its first attempt, so none was repeated",
        !g_transfers.empty() && unanswered == 0, std::to_string(unanswered) + " unanswered");
    const std::string trace = Traced();
    // These are pieces of the driver's own trace messages; if their wording changes, this row must
    // change with it.
    Row("4", "no write waited out the write-cycle timeout (nothing in the trace says so)",
        trace.find("did not acknowledge within") == std::string::npos &&
            trace.find("write cycle did not end") == std::string::npos &&
            trace.find("no answer within") == std::string::npos,
        trace.substr(0, 300));
}

void NeverForced() {
    size_t forced = 0, others = 0;
    for (unsigned long r : g_requests) {
        forced += r == I2C_SLAVE_FORCE;
        // I2C_SLAVE_FORCE is left out here because forced already counts it.
        others += r != I2C_FUNCS && r != I2C_SLAVE && r != I2C_SMBUS && r != I2C_SLAVE_FORCE;
    }
    Row("3d", "over the whole run (" + std::to_string(g_requests.size()) +
                  " ioctls) I2C_SLAVE_FORCE was never issued, nor any request but I2C_FUNCS, "
                  "I2C_SLAVE and I2C_SMBUS",
        !g_requests.empty() && forced == 0 && others == 0,
        std::to_string(forced) + " forced, " + std::to_string(others) + " other");
}

void At24OwnsTheAddress(const Image &held) {
    // Releases the bus, so that the refused open below starts from a closed core.
    korin::CoreFree();
    // Creates the client 0-0050 as a 24c02, a 256-byte EEPROM like Image. The driver link is
    // checked as well, because the kernel can accept a new device without any driver binding to
    // it.
    const bool bound = WriteSysfs(kAdapterSysfs + "/new_device", "24c02 0x50") &&
                       DriverOf(kClientSysfs) == "at24";
    if (!Row("3a", "at24 binds to 0x50 on the stub adapter", bound,
             "driver \"" + DriverOf(kClientSysfs) + "\""))
        return;
    // While at24 is bound, the second opener's plain I2C_SLAVE would be answered EBUSY, so the
    // bytes are read through the driver's file.
    std::optional<Image> seen = At24View();
    Row("3a", "at24's eeprom file shows the bytes the restore left", seen && *seen == held,
        seen ? FirstDifference(held, *seen) : "unreadable");

    const std::set<std::string> before = Backups();
    g_calls.clear();
    std::string why;
    // The VM's init runs this as root, so the command stands bare.
    const std::string expected = "a kernel driver (at24) owns address 0x50 on i2c-0 \"" +
                                 std::string(kAdapterName) +
                                 "\"; unbind it first: echo 0-0050 | tee /sys/bus/i2c/devices/0-0050/driver/unbind";
    bool opened = korin::CoreInitWith(&korin::I2cDevMechanismForTesting(kBus), &why);
    // The whole text is compared, not a prefix, since it ends in the command the user is meant to
    // run.
    Row("3b", "the back-end stops with its EBUSY message", !opened && why == expected,
        opened ? "it was opened" : why);
    std::vector<Call> ioctls = Ioctls(g_calls);
    // The kernel answers plain I2C_SLAVE with EBUSY when a driver holds the address, whereas
    // I2C_SLAVE_FORCE would go through. A log ending here shows that the back-end did not try to
    // force it.
    Row("3b", "its ioctls were I2C_FUNCS, then I2C_SLAVE 0x50 answered EBUSY, and nothing after",
        ioctls.size() == 2 && ioctls[0].request == I2C_FUNCS && ioctls[1].request == I2C_SLAVE &&
            ioctls[1].arg == kAddress && ioctls[1].result == -1 && ioctls[1].err == EBUSY,
        Describe(ioctls));
    Row("3b", "the node was closed again",
        !g_calls.empty() && g_calls.front().kind == Kind::Open &&
            g_calls.back().kind == Kind::Close && g_calls.back().fd == g_calls.front().result,
        Describe(g_calls));
    // Drops the open and close of the refused attempt, so an empty log speaks of the write alone.
    g_calls.clear();
    bool wrote = korin::CoreWrite(kEepromDevice, 0x41, 0x00);
    Row("3b", "a write after the refusal fails without reaching the seam",
        !wrote && g_calls.empty(), Describe(g_calls));
    seen = At24View();
    Row("3b", "nothing changed: at24's view is the same and no backup was taken",
        seen && *seen == held && Backups() == before,
        seen ? FirstDifference(held, *seen) : "unreadable");

    // Removes the client made above. This must come before KernelView, which cannot select the
    // address while at24 has it.
    const bool released = WriteSysfs(kAdapterSysfs + "/delete_device", "0x50") &&
                          ::access(kClientSysfs.c_str(), F_OK) != 0;
    std::optional<Image> now = KernelView();
    Row("3c", "with at24 removed the second opener sees the same bytes",
        released && now && *now == held,
        !released ? "0-0050 is still there" : now ? FirstDifference(held, *now) : Show(now));
}

}  // namespace

// Exit status 2 means wrong usage, 1 a failed row or a chip that could not be filled, and 0 that
// every row held.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DRIVER_LIBRARY\n", argv[0]);
        return 2;
    }
    ::mkdir("/run/kernel-i2c", 0700);
    ::setenv("KORIN_STATE_DIR", kStateDir, 1);
    ::setenv("KORIN_TRACE", kTracePath, 1);
    ::unsetenv("KORIN_I2C_BUS");

    // Every call the back-end makes goes through the log.
    korin::i2c_sys::Ops logged = korin::i2c_sys::Sys();
    // The table starts as a copy of the real one, so operations other than these four stay as they
    // were.
    logged.open = LoggedOpen;
    logged.close = LoggedClose;
    logged.flock = LoggedFlock;
    logged.ioctl = LoggedIoctl;
    // Handed over by address; as a local of main the table outlives every case below.
    korin::i2c_sys::SetOpsForTesting(&logged);

    const std::string name = FirstLine("/sys/class/i2c-dev/i2c-0/name");
    struct stat st{};
    const bool stub = name == kAdapterName && ::stat(kNode, &st) == 0 && S_ISCHR(st.st_mode);
    Row("0", "the VM's only adapter is i2c-0 \"" + std::string(kAdapterName) + "\" with its node",
        stub, "name \"" + name + "\"");
    const Image seed = Seed();
    // A fresh opener reads the bytes back after the writing one is done. Without a known seed the
    // later comparisons mean nothing, so a failure here ends the program.
    std::optional<Image> seeded = SecondOpener().Write(seed) ? KernelView() : std::nullopt;
    if (!Row("0", "the second opener fills the stub chip and reads it back",
             seeded && *seeded == seed, seeded ? FirstDifference(seed, *seeded) : Show(seeded)))
        return 1;

    // The refusal cases come first and must leave the chip as it is, because they and the
    // programming run all compare it with seed.
    PolicyRefusesTheStub(seed);
    ShippedLibraryRefusesTheStub(argv[1], seed);
    ReportRefusesTheStub();
    MechanismChecksFunctionality();
    std::optional<Image> held;
    // The programming run is evaluated first, and its result is what the restore expects to find.
    // held stays empty if the mechanism does not open, either here or for the restore.
    if (MechanismOpens()) held = RestoreOverMechanism(ProgrammingRunOverMechanism(seed));
    if (held) At24OwnsTheAddress(*held);
    // Comes after the at24 case, so that the requests made against an occupied address are counted
    // too.
    NeverForced();
    // Expects the 262 writes of both runs, so it is left out when the restore did not take place.
    if (held) WriteCycleWait();

    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
