#include "driver/korin_core.h"

#include "driver/backend.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <process.h>
#define getpid _getpid
#else
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace korin {

namespace {

// The card's EEPROM, in the 7-bit form the back-ends take.
constexpr uint8_t kEepromAddress = 0x50;
// How long a part may keep refusing transfers after a write. 24C02 parts
// allow 5 ms, some parts 20 ms; past that the bus or the part is stuck, and
// the caller must hear about it rather than wait for ever.
constexpr auto kWriteTimeout = std::chrono::milliseconds(25);

const Backend *g_backend = nullptr;
std::string *g_lastFailure = new std::string;  // never destroyed: unload may still fail a call
bool g_backedUp = false;
std::string *g_lastBackup = new std::string;  // never destroyed, as g_lastFailure
int g_backupCount = 0;

// A sleep may end late by the thread's timer slack (50 µs by default), which
// adds up over the polls and delays of one programming run; while the
// library sleeps, the slack is cut to a microsecond and then put back.
class PreciseSleep {
public:
#ifdef _WIN32
    // Windows sleeps in timer ticks of 15.6 ms unless asked for 1 ms; the
    // multimedia timer's functions are looked up, not imported, so the
    // library needs no more than the kernel and the C runtime.
    PreciseSleep() {
        if (Period().begin) Period().begin(1);
    }
    ~PreciseSleep() {
        if (Period().end) Period().end(1);
    }

private:
    struct PeriodFns {
        UINT(WINAPI *begin)(UINT) = nullptr;
        UINT(WINAPI *end)(UINT) = nullptr;
    };
    static const PeriodFns &Period() {
        static const PeriodFns fns = [] {
            PeriodFns f;
            if (HMODULE winmm = LoadLibraryA("winmm.dll")) {
                f.begin = reinterpret_cast<UINT(WINAPI *)(UINT)>(
                    reinterpret_cast<void *>(GetProcAddress(winmm, "timeBeginPeriod")));
                f.end = reinterpret_cast<UINT(WINAPI *)(UINT)>(
                    reinterpret_cast<void *>(GetProcAddress(winmm, "timeEndPeriod")));
            }
            return f;
        }();
        return fns;
    }
#endif
#ifdef __linux__
    PreciseSleep() : old_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) { prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0); }
    ~PreciseSleep() {
        if (old_ > 0) prctl(PR_SET_TIMERSLACK, (unsigned long)old_, 0, 0, 0);
    }

private:
    int old_;
#endif
};

// Retries a transfer while the part does not acknowledge: a part in its
// write cycle ignores its address. The time is taken before each try, so a
// busy machine that was slow to run us does not give up early.
template <typename Op>
BusResult WithAckPolling(Op op) {
    const auto deadline = Clock::now() + kWriteTimeout;
    // Most transfers are taken at the first try; only a wait needs it.
    std::optional<PreciseSleep> precise;
    Clock::time_point triedAt;
    BusResult r;
    do {
        triedAt = Clock::now();
        r = op();
        if (r != BusResult::Nak) return r;
        if (!precise) precise.emplace();
        std::this_thread::sleep_for(std::chrono::microseconds(g_backend->poll_interval_us));
    } while (triedAt < deadline);
    return BusResult::Nak;
}

std::string Stamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// Saves what the card held before this run's first write, so that a user
// can always go back.
bool Backup() {
    std::vector<uint8_t> image;
    // The count starts again each time the library is loaded, so a process
    // that loads it twice within a second would otherwise replace its first
    // backup, the card as it came, with its second.
    const fs::path dir = StateDir();
    const std::string stem = "backup-" + Stamp() + "-" + std::to_string(getpid()) + "-";
    std::string path;
    std::error_code ec;
    do {
        path = (dir / (stem + std::to_string(++g_backupCount) + ".bin")).string();
    } while (fs::exists(path, ec));
    if (!CoreReadAll(&image)) {
        Trace("# the card did not answer while it was being backed up; nothing written");
        RememberFailure("the card's EEPROM did not answer when it was read for the backup");
        Trace("backup %s -> 0", path.c_str());
        return false;
    }
    std::string why;
    bool ok = SaveFileAtomically(path, image, &why, /*durable=*/true);
    if (!ok) {
        Trace("# the backup could not be saved: %s", why.c_str());
        RememberFailure("the backup of the card could not be saved: " + why);
    }
    Trace("backup %s -> %d", path.c_str(), ok ? 1 : 0);
    if (ok) *g_lastBackup = path;
    return ok;
}

std::string HexByte(uint8_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
}

}  // namespace

void RememberFailure(const std::string &why) { *g_lastFailure = why; }
const std::string &LastFailure() { return *g_lastFailure; }
const std::string &LastBackupPath() { return *g_lastBackup; }

std::string Setting(const char *name) {
#ifdef _WIN32
    // The process environment, not a C runtime's copy of it.
    char buf[4096];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
#else
    const char *v = std::getenv(name);
    return v ? v : "";
#endif
}

void Trace(const char *fmt, ...) {
    std::string path = Setting("KORIN_TRACE");
    if (path.empty()) return;
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (FILE *f = std::fopen(path.c_str(), "ab")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
}

std::string StateDir() {
    std::string dir = Setting("KORIN_STATE_DIR");
    if (dir.empty()) {
#ifdef _WIN32
        std::string base = Setting("LOCALAPPDATA");
        // Never the current directory: without a profile, the temporary one.
        std::error_code ec;
        if (base.empty()) base = fs::temp_directory_path(ec).string();
        dir = (fs::path(base) / "Dalcrest").string();
#else
        std::string base = Setting("XDG_STATE_HOME");
        if (base.empty() || base[0] != '/') {
            std::string home = Setting("HOME");
            base = (fs::path(home.empty() ? "/tmp" : home) / ".local" / "state").string();
        }
        dir = (fs::path(base) / "dalcrest").string();
#endif
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

std::string EmulatedImagePath() {
    std::string path = Setting("KORIN_EEPROM_IMAGE");
    return path.empty() ? (fs::path(StateDir()) / "card-eeprom.bin").string() : path;
}

namespace {

#ifndef _WIN32
bool SyncPath(const std::string &path, bool directory) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}
#endif

}  // namespace

bool SaveFileAtomically(const std::string &path, const std::vector<uint8_t> &bytes, std::string *why,
                        bool durable) {
#ifdef _WIN32
    (void)durable;  // MoveFileEx replaces in place; flushing is left to the system
#endif
    fs::path target(path);
    fs::path temp = target;
    temp += ".tmp-" + std::to_string(getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
        out.flush();
        if (!out) {
            *why = "cannot write " + temp.string();
            std::error_code ec;
            fs::remove(temp, ec);
            return false;
        }
    }
#ifndef _WIN32
    if (durable && !SyncPath(temp.string(), false)) {
        *why = "cannot flush " + temp.string() + " to disk";
        std::error_code ec;
        fs::remove(temp, ec);
        return false;
    }
#endif
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        *why = "cannot replace " + path + ": " + ec.message();
        fs::remove(temp, ec);
        return false;
    }
#ifndef _WIN32
    if (durable) {
        fs::path dir = target.parent_path();
        SyncPath(dir.empty() ? "." : dir.string(), true);
    }
#endif
    return true;
}

const Backend *FindBackend(const std::string &name) {
    for (const Backend *const *b = AllBackends(); *b; ++b)
        if (name == (*b)->name) return *b;
    return nullptr;
}

bool CoreInit(std::string *why) {
    if (g_backend) return true;
    std::string name = Setting("KORIN_BACKEND");
    if (name.empty()) name = "emulated";
    const Backend *backend = FindBackend(name);
    if (!backend) {
        std::string valid;
        for (const Backend *const *b = AllBackends(); *b; ++b) valid += std::string(valid.empty() ? "" : ", ") + (*b)->name;
        *why = "unknown back-end \"" + name + "\" (valid: " + valid + ")";
        return false;
    }
    return CoreInitWith(backend, why);
}

bool CoreInitWith(const Backend *backend, std::string *why) {
    if (g_backend == backend) return true;
    if (g_backend) {
        *why = std::string("the back-end ") + g_backend->name + " is already in use";
        return false;
    }
    if (!backend->open(why)) return false;
    g_backend = backend;
    g_backedUp = false;
    g_lastBackup->clear();
    Trace("# back-end %s", backend->name);
    return true;
}

bool CoreRead(uint8_t device, uint8_t offset, uint8_t *value) {
    if (!g_backend || !value) return false;
    BusResult r = WithAckPolling([&] { return g_backend->read_byte(device >> 1, offset, value); });
    if (r == BusResult::Nak) Trace("# read at 0x%02X: no answer within %d ms", offset, (int)kWriteTimeout.count());
    if (r != BusResult::Ack) RememberFailure("reading EEPROM offset " + HexByte(offset) + " failed");
    return r == BusResult::Ack;
}

bool CoreReadAll(std::vector<uint8_t> *image) {
    image->assign(256, 0xFF);
    for (int offset = 0; offset < 256; ++offset)
        if (!CoreRead((uint8_t)(kEepromAddress << 1), (uint8_t)offset, &(*image)[offset])) return false;
    return true;
}

bool CoreWrite(uint8_t device, uint8_t offset, uint8_t value) {
    if (!g_backend) {
        Trace("# write before KORIN_HWInit");
        RememberFailure("the card was written before it was initialised");
        return false;
    }
    if (!g_backedUp) {
        if (!Backup()) return false;
        g_backedUp = true;
    }
    uint8_t address = device >> 1;
    BusResult r = WithAckPolling([&] { return g_backend->write_byte(address, offset, value); });
    if (r != BusResult::Ack) {
        if (r == BusResult::Nak)
            Trace("# write at 0x%02X: the part did not acknowledge within %d ms", offset,
                  (int)kWriteTimeout.count());
        RememberFailure(r == BusResult::Nak ? "the EEPROM did not acknowledge the write at offset " + HexByte(offset)
                                            : "the bus failed while writing offset " + HexByte(offset));
        return false;
    }
    // The write has been taken; the part now runs its write cycle and
    // answers again once the byte is stored.
    uint8_t probe = 0;
    r = WithAckPolling([&] { return g_backend->read_byte(address, offset, &probe); });
    if (r != BusResult::Ack) {
        Trace("# write at 0x%02X: the write cycle did not end within %d ms", offset, (int)kWriteTimeout.count());
        RememberFailure("the EEPROM did not finish writing offset " + HexByte(offset));
        return false;
    }
    return true;
}

void SleepMilliseconds(int count) {
    if (count <= 0) return;
    // Sleep to just short of the end, then wait out the rest on the clock:
    // a sleep can end a scheduler's tick late, and the program's pacing adds
    // up six of them.
    const auto end = Clock::now() + std::chrono::milliseconds(count);
    const auto margin = std::chrono::microseconds(200);
    {
        PreciseSleep precise;
        std::this_thread::sleep_until(end - margin);
    }
    while (Clock::now() < end) std::this_thread::yield();
}

void CoreFree() {
    if (g_backend) g_backend->close();
    g_backend = nullptr;
}

}  // namespace korin
