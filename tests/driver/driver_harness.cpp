/*
 * Loads a built driver library at run time, calls its entry points by name, and reads back what a
 * run left on disk. Each call on Library looks its export up again through Entry, so a build
 * without that export fails the test there and the call returns 0. DriverTest hands the library
 * its settings through environment variables set before the test body loads it. The image, backups
 * and trace are then read afresh from files at every query, so a check sees the state at that
 * moment.
 */
#include "tests/driver/driver_harness.h"

#include "driver/backup_card.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>


namespace drivertest {

namespace fs = std::filesystem;

// The closing nullptr ends the loops that walk this list. A setting left out of it would carry
// over from one test, or from the calling shell, into the next.
const char *const kSettings[] = {"KORIN_BACKEND",       "KORIN_STATE_DIR", "KORIN_EEPROM_IMAGE", "KORIN_TRACE",
                                 "KORIN_EMULATE_FAULT", "KORIN_I2C_BUS",   nullptr};

std::string WdmLibrary() { return ts::Join(ts::BinDir(), "KorinTV2K.dll"); }
std::string VxdLibrary() { return ts::Join(ts::BinDir(), "KorinTV32.dll"); }
std::string TestLibrary(const std::string &name) {
    return ts::Join(ts::Join(ts::TestDriversDir(), name), "KorinTV2K.dll");
}

Library::Library(const std::string &path) : path_(path), module_(LoadLibraryA(path.c_str())) {
    if (!module_) ADD_FAILURE() << "cannot load " << path;
}

Library::~Library() { Unload(); }

// A test may unload early to look at the trace, and the destructor calls this again. Clearing
// module_ makes the second call do nothing, so the library is released once.
void Library::Unload() {
    if (!module_) return;
    EXPECT_TRUE(FreeLibrary(module_)) << path_;
    module_ = nullptr;
}

bool Library::Exports(const char *name) const { return module_ && GetProcAddress(module_, name) != nullptr; }

template <typename Fn>
Fn Library::Entry(const char *name) const {
    FARPROC proc = module_ ? GetProcAddress(module_, name) : nullptr;
    if (!proc) ADD_FAILURE() << path_ << " does not export " << name;
    // The detour through void * converts between unrelated function pointer types without a
    // compiler warning. A null proc stays null, which the callers test before calling.
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(proc));
}

int Library::HWInit() {
    auto fn = Entry<PFN_KORIN_HWINIT>(KORIN_NAME_HWINIT);
    return fn ? fn() : 0;
}

int Library::Write(unsigned char offset, unsigned int value, unsigned char device) {
    auto fn = Entry<PFN_KORIN_I2CWRITE2>(KORIN_NAME_I2CWRITE2);
    return fn ? fn(device, offset, value) : 0;
}

int Library::Read(unsigned char offset, unsigned char *value, unsigned char device) {
    auto fn = Entry<PFN_KORIN_I2CREAD2>(KORIN_NAME_I2CREAD2);
    return fn ? fn(device, offset, value) : 0;
}

int Library::Delay(int count) {
    auto fn = Entry<PFN_KORIN_DELAY>(KORIN_NAME_DELAY);
    return fn ? fn(count) : 0;
}

int Library::Free() {
    auto fn = Entry<PFN_KORIN_FREE>(KORIN_NAME_FREE);
    return fn ? fn() : 0;
}

int Library::LastError(char *buffer, int size) {
    auto fn = Entry<PFN_KORIN_LASTERROR>(KORIN_NAME_LASTERROR);
    return fn ? fn(buffer, size) : 0;
}

std::string Library::LastError() {
    char buffer[512] = "";
    int n = LastError(buffer, sizeof buffer);
    // The length comes from the returned count, not from a search for the terminator. A count of
    // zero or less gives an empty string.
    return std::string(buffer, n > 0 ? (size_t)n : 0);
}

int ReadByte(Library &lib, unsigned char offset) {
    unsigned char value = 0;
    if (!lib.Read(offset, &value)) {
        ADD_FAILURE() << "reading offset " << int(offset) << " failed";
        // No byte equals -1, so a failed read cannot match an expected value by chance.
        return -1;
    }
    return value;
}

std::vector<uint8_t> Pattern() {
    std::vector<uint8_t> bytes(256);
    // Neighbours differ by 37 modulo 251, and no value exceeds 250, so 0xFF never occurs. Cell
    // 0x41 gets (65 * 37 + 11) % 251 = 157, or 0x9D, and cell 0x42 gets 0xC2.
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>((i * 37 + 11) % 251);
    return bytes;
}

std::vector<uint8_t> Ramp() {
    std::vector<uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

void DriverTest::SetUp() {
#ifndef _WIN32
    // The image's directory is one only its user may change, whatever the
    // umask made of it: the driver refuses any other.
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
#endif
    // Everything is cleared first, so a fault or bus set in the calling shell cannot reach the
    // test. A test changes settings after this and before it loads the library.
    for (const char *const *name = kSettings; *name; ++name) ts::UnsetEnv(*name);
    ts::SetEnv("KORIN_BACKEND", "emulated");
    ts::SetEnv("KORIN_STATE_DIR", StateDir());
    ts::SetEnv("KORIN_EEPROM_IMAGE", ImagePath());
    ts::SetEnv("KORIN_TRACE", TracePath());
}

void DriverTest::TearDown() {
    for (const char *const *name = kSettings; *name; ++name) ts::UnsetEnv(*name);
}

void DriverTest::SeedImage(const std::vector<uint8_t> &bytes) const {
    ts::WriteFile(ImagePath(), std::string(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> DriverTest::Image() const { return ts::ReadBytes(ImagePath()); }

bool DriverTest::WaitUntilImageDiffers(const std::vector<uint8_t> &before) const {
    // Only a guard against a run that never writes; nothing is timed.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < giveUp) {
        // Any difference ends the wait, even the first byte of a longer sequence, so true means
        // that writing has begun, not that it is complete.
        if (Image() != before) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::vector<std::string> DriverTest::Backups() const { return ts::BackupFiles(StateDir()); }

std::string DriverTest::EmulatedCardTag() const { return korin::CardTag("emulated image " + ImagePath()); }

std::vector<std::string> DriverTest::Calls() const {
    std::vector<std::string> calls;
    for (const std::string &line : ts::ReadLines(TracePath()))
        if (line.rfind("# ", 0) != 0) calls.push_back(line);
    return calls;
}

std::vector<std::string> DriverTest::Remarks() const {
    std::vector<std::string> remarks;
    for (const std::string &line : ts::ReadLines(TracePath()))
        if (line.rfind("# ", 0) == 0) remarks.push_back(line);
    return remarks;
}

bool DriverTest::Traced(const std::string &line) const {
    std::vector<std::string> lines = ts::ReadLines(TracePath());
    // The whole line must match. For a remark whose end varies, search Remarks() instead.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace drivertest
