// What every driver library test needs: one of the built library files,
// loaded by its file name as the program loads it, and a scratch card whose
// image, state directory and trace live in a fresh directory.
#ifndef DALCREST_TESTS_DRIVER_HARNESS_H
#define DALCREST_TESTS_DRIVER_HARNESS_H

#include "driver/korin_driver.h"
#include "layer/portable/winapi.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace drivertest {

namespace ts = testing_support;

constexpr unsigned char kDevice = 0xA0;

std::string WdmLibrary();                          // KorinTV2K.dll beside the program
std::string VxdLibrary();                          // KorinTV32.dll beside the program
std::string TestLibrary(const std::string &name);  // a build that lacks one entry point

// One driver library file, loaded for the object's lifetime. The calls fail
// the test (and return 0) when the library does not export the entry point,
// so a missing export never passes for a driver refusal.
class Library {
public:
    explicit Library(const std::string &path);
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    bool loaded() const { return module_ != nullptr; }
    bool Exports(const char *name) const;
    void Unload();

    int HWInit();
    int Write(unsigned char offset, unsigned int value, unsigned char device = kDevice);
    int Read(unsigned char offset, unsigned char *value, unsigned char device = kDevice);
    int Delay(int count);
    int Free();
    // Why the last failed call failed, as the library words it for the user.
    int LastError(char *buffer, int size);
    std::string LastError();

private:
    template <typename Fn>
    Fn Entry(const char *name) const;

    std::string path_;
    HMODULE module_ = nullptr;
};

// Reads one byte, or fails the test; for the many checks of what a cell holds.
int ReadByte(Library &lib, unsigned char offset);

// A 256-byte image in which no two neighbouring cells agree and none is
// erased, so a stray write or a shifted offset shows.
std::vector<uint8_t> Pattern();
// A 256-byte image in which each cell holds its own offset, so every row of
// a dump is known.
std::vector<uint8_t> Ramp();

// Every library setting a test may touch; none survives from one test to
// the next.
extern const char *const kSettings[];

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string ImagePath() const { return dir.file("card.bin"); }
    std::string StateDir() const { return dir.file("state"); }
    std::string TracePath() const { return dir.file("trace.txt"); }

    void SeedImage(const std::vector<uint8_t> &bytes) const;
    std::vector<uint8_t> Image() const;
    // Returns once the card no longer holds `before` (a run in another
    // process is writing it), or false after a long while.
    bool WaitUntilImageDiffers(const std::vector<uint8_t> &before) const;
    // The backup files in the state directory, by name.
    std::vector<std::string> Backups() const;
    // The tag the emulated card's backups carry in their names.
    std::string EmulatedCardTag() const;
    // The trace without its "# " commentary lines.
    std::vector<std::string> Calls() const;
    // The commentary lines, "# " included.
    std::vector<std::string> Remarks() const;
    bool Traced(const std::string &line) const;

    ts::TempDir dir;
};

}  // namespace drivertest

#endif
