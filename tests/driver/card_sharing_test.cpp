// The emulated card is one part: while one program has it, from
// KORIN_HWInit until it is freed, every other program is refused at once,
// and what each one says it wrote is what the card holds afterwards. Every
// run here is a process of its own on one image, as two users' programs
// would be.
#include "tests/driver/driver_harness.h"
#include "tests/driver/tool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace drivertest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string Busy(const std::string &image) {
    return "korin-eeprom: cannot reach the card: another program is using the emulated card " + image + "\n";
}

// Holding the card through the library, whichever variant, is holding it
// against the tool; letting go (KORIN_Free, or unloading a variant that has
// none) gives it back, and leaves no lock file.
struct Holder {
    const char *label;
    bool wdm;
};
void PrintTo(const Holder &h, std::ostream *os) { *os << h.label; }

class LibraryHoldsTheCard : public DriverTest, public ::testing::WithParamInterface<Holder> {};

TEST_P(LibraryHoldsTheCard, AndTheToolIsRefusedUntilItLetsGo) {
    SeedImage(Pattern());
    const fs::path lockFile = fs::path(ImagePath()).parent_path() / ".card.bin.lock";
    Library lib(GetParam().wdm ? WdmLibrary() : VxdLibrary());
    ASSERT_EQ(lib.HWInit(), 1) << lib.LastError();
    ASSERT_EQ(lib.Write(0x41, 0x0A), 1) << lib.LastError();

    ToolRun refused = RunTool(dir.path(), {"read"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, Busy(ImagePath()));
    EXPECT_TRUE(refused.out.empty());

    if (GetParam().wdm)
        EXPECT_EQ(lib.Free(), 1);
    else
        lib.Unload();
    EXPECT_FALSE(fs::exists(lockFile)) << "the lock file outlived the session";
    ToolRun read = RunTool(dir.path(), {"read"});
    EXPECT_EQ(read.status, 0) << read.err;
    // The dump's configuration line shows the byte the session wrote.
    EXPECT_TRUE(std::any_of(read.out.begin(), read.out.end(),
                            [](const std::string &line) { return line.rfind("  0x41=0A ", 0) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Variants, LibraryHoldsTheCard,
                         ::testing::Values(Holder{"FreedWdm", true}, Holder{"UnloadedVxd", false}),
                         [](const auto &info) { return std::string(info.param.label); });

// A program that was killed leaves its lock file; the system dropped the
// lock itself, so the next session simply takes the file over.
TEST_F(DriverTest, ALockFileLeftByAKilledProgramIsTakenOver) {
    SeedImage(Pattern());
    ts::WriteFile((fs::path(ImagePath()).parent_path() / ".card.bin.lock").string(), "");
    Library lib(WdmLibrary());
    EXPECT_EQ(lib.HWInit(), 1) << lib.LastError();
    EXPECT_EQ(ReadByte(lib, 0x41), Pattern()[0x41]);
}

#ifndef _WIN32

// The ramp with the bytes from `from` up to `to` inverted.
Bytes Inverted(std::size_t from, std::size_t to) {
    Bytes b = Ramp();
    for (std::size_t i = from; i < to; ++i) b[i] ^= 0xFF;
    return b;
}

bool HasLine(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class CardSharing : public DriverTest {
protected:
    std::string Put(const std::string &name, const Bytes &b) const {
        ts::WriteFile(dir.file(name), std::string(b.begin(), b.end()));
        return dir.file(name);
    }
    // A scratch directory for one run's output.
    std::string RunDir(const std::string &name) const {
        fs::create_directory(dir.file(name));
        return dir.file(name);
    }
    // A programming run of row BG through the library, as the dialog makes
    // it; what KORIN_HWInit answered, and why when it refused.
    std::pair<int, std::string> ProgrammingRun() const {
        Library lib(WdmLibrary());
        int init = lib.HWInit();
        if (!init) return {0, lib.LastError()};
        for (auto [offset, value] : std::vector<std::pair<uint8_t, uint8_t>>{
                 {0x41, 0x0A}, {0x42, 0x97}, {0xFC, 0x00}, {0xFD, 0x01}, {0xFE, 0x3A}, {0xFF, 0x5C}})
            EXPECT_EQ(lib.Write(offset, value), 1) << lib.LastError();
        EXPECT_EQ(lib.Free(), 1);
        return {1, ""};
    }
};

// Two restores at once: low.bin differs from the card in its first half,
// high.bin in its second. The one that came second is refused before it
// reads the card; the card is what the first one says.
TEST_F(CardSharing, TwoRestoresOneIsRefused) {
    SeedImage(Ramp());
    const std::string low = Put("low.bin", Inverted(0, 128)), high = Put("high.bin", Inverted(128, 256));
    StartedTool first = StartTool(RunDir("first"), {"restore", low, "--yes"});
    ASSERT_TRUE(WaitUntilImageDiffers(Ramp()));
    ToolRun second = RunTool(RunDir("second"), {"restore", high, "--yes"});
    ToolRun firstRun = FinishTool(first);

    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, Busy(ImagePath()));
    EXPECT_TRUE(second.out.empty()) << "the refused restore read the card";
    EXPECT_EQ(firstRun.status, 0) << firstRun.err;
    EXPECT_TRUE(HasLine(firstRun.out, "Wrote 128 bytes; the card now holds " + low));
    EXPECT_EQ(Image(), Inverted(0, 128));
    EXPECT_EQ(Backups().size(), 1u);
}

// A programming run while a restore writes: the library refuses KORIN_HWInit,
// saying why, and the restore's bytes are what the card holds.
TEST_F(CardSharing, AProgrammingRunBesideARestoreIsRefused) {
    SeedImage(Ramp());
    const std::string erased = Put("erased.bin", Bytes(256, 0xFF));
    StartedTool restore = StartTool(RunDir("restore"), {"restore", erased, "--yes"});
    ASSERT_TRUE(WaitUntilImageDiffers(Ramp()));
    auto [init, why] = ProgrammingRun();
    ToolRun run = FinishTool(restore);

    EXPECT_EQ(init, 0);
    EXPECT_EQ(why, "another program is using the emulated card " + ImagePath());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(HasLine(run.out, "Wrote 255 bytes; the card now holds " + erased));
    EXPECT_EQ(Image(), Bytes(256, 0xFF));
}

// A restore waiting for its y/N holds the card already: the bytes it showed
// are the bytes it writes over, and a programming run meanwhile is refused.
TEST_F(CardSharing, ARestoreAtItsPromptHoldsTheCard) {
    SeedImage(Ramp());
    const std::string erased = Put("erased.bin", Bytes(256, 0xFF));
    std::pair<int, std::string> programming{-1, ""};
    ToolRun run = RunToolOnTerminal({"restore", erased},
                                    {TerminalStep{"[y/N] ", "y\n", [&](pid_t, int) { programming = ProgrammingRun(); }}});

    EXPECT_EQ(programming.first, 0);
    EXPECT_EQ(programming.second, "another program is using the emulated card " + ImagePath());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(HasLine(run.out, "Wrote 255 bytes; the card now holds " + erased));
    EXPECT_EQ(Image(), Bytes(256, 0xFF));
}

#endif

}  // namespace
}  // namespace drivertest
