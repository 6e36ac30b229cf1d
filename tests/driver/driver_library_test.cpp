// The driver library as the program meets it: the entry points each build
// exports, the card's image surviving between loads, the backup taken before
// the first write, and the trace a run leaves behind.
#include "tests/driver/driver_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#include <time.h>
#endif

namespace fs = std::filesystem;

namespace drivertest {
namespace {

// Two upper-case digits, padded with a zero, as the trace writes its bytes: 10 becomes "0A".
std::string Hex(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

// ---- exports ---------------------------------------------------------------

struct ExportCase {
    const char *label;
    // A function rather than a string, so the path is worked out when the test runs and not while
    // the static table is being set up. The lambdas in the table convert to this type because they
    // capture nothing.
    std::string (*path)();
    const char *variant;  // the name the library gives itself in the trace
    // Whether the build exports the read, delay and free entry points. HWInit and the write have
    // no flag because the test demands them of each build.
    bool read, delay, free;
};
// GoogleTest finds this by argument-dependent lookup and prints the label; without it a failure
// would show the struct as raw bytes.
void PrintTo(const ExportCase &c, std::ostream *os) { *os << c.label; }

const ExportCase kExportCases[] = {
    {"wdm", WdmLibrary, "KorinTV2K", true, true, true},
    {"vxd", VxdLibrary, "KorinTV32", true, true, false},
    {"noread", [] { return TestLibrary("noread"); }, "KorinTV2K", false, true, true},
    {"nodelay", [] { return TestLibrary("nodelay"); }, "KorinTV2K", true, false, true},
    {"nofree", [] { return TestLibrary("nofree"); }, "KorinTV2K", true, true, false},
};

class Exports : public DriverTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(Exports, EachBuildExportsExactlyItsEntryPoints) {
    const ExportCase &c = GetParam();
    {
        // The block unloads the library before the trace is read, since the "unload" line checked
        // below is written only then.
        Library lib(c.path());
        // Without a loaded module Exports answers false for each name, which would look like
        // missing entry points.
        ASSERT_TRUE(lib.loaded());
        EXPECT_TRUE(lib.Exports(KORIN_NAME_HWINIT));
        EXPECT_TRUE(lib.Exports(KORIN_NAME_I2CWRITE2));
        EXPECT_EQ(lib.Exports(KORIN_NAME_I2CREAD2), c.read);
        EXPECT_EQ(lib.Exports(KORIN_NAME_DELAY), c.delay);
        EXPECT_EQ(lib.Exports(KORIN_NAME_FREE), c.free);
        // What is left still drives the card.
        EXPECT_EQ(lib.HWInit(), 1);
        EXPECT_EQ(lib.Write(0x41, 0x0A), 1);
    }
    EXPECT_EQ(Image().at(0x41), 0x0A);
    // Loading and unloading both show, so a caller's release is visible.
    std::vector<std::string> calls = Calls();
    // Calling front() or back() on an empty vector is undefined, so an empty trace has to stop the
    // test here.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), std::string("load ") + c.variant);
    EXPECT_EQ(calls.back(), std::string("unload ") + c.variant);
}

INSTANTIATE_TEST_SUITE_P(Builds, Exports, ::testing::ValuesIn(kExportCases),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- the card's image ------------------------------------------------------

struct Variant {
    const char *label;
    std::string (*path)();
    // Guards each call to Free: calling it on a build without that export fails the test in
    // Library::Entry.
    bool hasFree;
};
void PrintTo(const Variant &v, std::ostream *os) { *os << v.label; }

const Variant kVariants[] = {{"wdm", WdmLibrary, true}, {"vxd", VxdLibrary, false}};

class BothVariants : public DriverTest, public ::testing::WithParamInterface<Variant> {};

INSTANTIATE_TEST_SUITE_P(Variants, BothVariants, ::testing::ValuesIn(kVariants),
                         [](const auto &info) { return std::string(info.param.label); });

// The six bytes of row "BG", in the order the program writes them.
const std::vector<std::pair<uint8_t, uint8_t>> kRowBG = {{0x41, 0x0A}, {0x42, 0x97}, {0xFC, 0x00},
                                                         {0xFD, 0x01}, {0xFE, 0x3A}, {0xFF, 0x5C}};

TEST_P(BothVariants, WrittenBytesReadBackAndSurviveAReload) {
    {
        // The first library is unloaded at the end of this block, so the second one can know the
        // bytes only from the image file.
        Library lib(GetParam().path());
        ASSERT_EQ(lib.HWInit(), 1);
        for (auto [offset, value] : kRowBG) ASSERT_EQ(lib.Write(offset, value), 1) << Hex(offset);
        for (auto [offset, value] : kRowBG) EXPECT_EQ(ReadByte(lib, offset), value) << Hex(offset);
        if (GetParam().hasFree) {
            EXPECT_EQ(lib.Free(), 1);
        }
    }
    std::vector<uint8_t> image = Image();
    // The size is asserted because the indexing below, up to 0xFF, is unchecked.
    ASSERT_EQ(image.size(), 256u);
    for (auto [offset, value] : kRowBG) EXPECT_EQ(image[offset], value) << Hex(offset);

    Library again(GetParam().path());
    ASSERT_EQ(again.HWInit(), 1);
    for (auto [offset, value] : kRowBG) EXPECT_EQ(ReadByte(again, offset), value) << Hex(offset);
}

TEST_F(DriverTest, AMissingImageIsCreatedErasedAtHWInit) {
    Library lib(WdmLibrary());
    // This has to come before HWInit, which is the call that creates the image.
    EXPECT_FALSE(ts::FileExists(ImagePath())) << "loading alone must not touch the card";
    ASSERT_EQ(lib.HWInit(), 1);
    EXPECT_EQ(Image(), std::vector<uint8_t>(256, 0xFF));
    for (int offset : {0x00, 0x41, 0x80, 0xFF}) EXPECT_EQ(ReadByte(lib, (unsigned char)offset), 0xFF);
}

TEST_F(DriverTest, OnlyTheBytesWrittenChange) {
    std::vector<uint8_t> expected = Pattern();
    SeedImage(expected);
    Library lib(WdmLibrary());
    ASSERT_EQ(lib.HWInit(), 1);
    for (auto [offset, value] : kRowBG) {
        ASSERT_EQ(lib.Write(offset, value), 1);
        expected[offset] = value;
    }
    EXPECT_EQ(Image(), expected);
    // All 256 cells are also read through the library, so a write that strayed to a neighbouring
    // cell shows here as well as in the file.
    for (int offset = 0; offset < 256; ++offset)
        EXPECT_EQ(ReadByte(lib, (unsigned char)offset), expected[offset]) << Hex(offset);
}

// A part's write cycle is waited out inside the write: the very next call,
// read or write, finds the part ready and the byte stored.
TEST_F(DriverTest, TheWriteCycleEndsBeforeAWriteReturns) {
    SeedImage(Pattern());
    Library lib(WdmLibrary());
    ASSERT_EQ(lib.HWInit(), 1);
    // Each value differs from the one before it, and the first from the 0x9D that Pattern() puts
    // in cell 0x41, so a read that returned the old byte would show.
    const uint8_t values[] = {0x00, 0xFF, 0x5A, 0xA5, 0x01};
    for (uint8_t value : values) {
        ASSERT_EQ(lib.Write(0x41, value), 1);
        EXPECT_EQ(ReadByte(lib, 0x41), value);
    }
    // Sixteen writes follow one another with no read between them, so each must find the part
    // ready again after the last. Every cell gets its own offset as its value, which makes a lost
    // or shifted write visible.
    for (int offset = 0x50; offset < 0x60; ++offset) ASSERT_EQ(lib.Write((unsigned char)offset, offset), 1);
    for (int offset = 0x50; offset < 0x60; ++offset) EXPECT_EQ(ReadByte(lib, (unsigned char)offset), offset);
    // The remark for a write that was not acknowledged in time reads "did not acknowledge within
    // 25 ms", so the word "within" in a remark betrays a timeout.
    for (const std::string &remark : Remarks()) EXPECT_EQ(remark.find("within"), std::string::npos) << remark;
}

struct WrongSize {
    const char *label;
    size_t size;
};
void PrintTo(const WrongSize &w, std::ostream *os) { *os << w.size << " bytes"; }

class WrongSizeImage : public DriverTest, public ::testing::WithParamInterface<WrongSize> {};

TEST_P(WrongSizeImage, IsRefusedAndLeftAsItWas) {
    std::vector<uint8_t> pattern = Pattern();
    std::string original;
    // The pattern starts again after 256 bytes, so the 257-byte image ends with a second copy of
    // byte 0. Only the size is wrong; the contents are ordinary.
    for (size_t i = 0; i < GetParam().size; ++i) original.push_back(char(pattern[i % 256]));
    ts::WriteFile(ImagePath(), original);

    Library lib(WdmLibrary());
    // HWInit itself refuses the image, and the write and the read after it must fail too, since no
    // session was opened.
    EXPECT_EQ(lib.HWInit(), 0);
    EXPECT_EQ(lib.Write(0x41, 0x0A), 0);
    unsigned char value = 0;
    EXPECT_EQ(lib.Read(0x41, &value), 0);
    lib.Unload();

    EXPECT_EQ(ts::ReadFile(ImagePath()), original);
    EXPECT_TRUE(Backups().empty());
    EXPECT_TRUE(Traced("HWInit -> 0"));
    // The start of the remark and the part with the size are matched separately, because the text
    // between them is not fixed here. For the 255-byte case the second part is "holds 255 bytes; a
    // card image holds 256".
    bool said = false;
    for (const std::string &remark : Remarks())
        said |= remark.rfind("# HWInit: ", 0) == 0 &&
                remark.find("holds " + std::to_string(GetParam().size) + " bytes; a card image holds 256") !=
                    std::string::npos;
    EXPECT_TRUE(said) << "no \"# HWInit: \" line gives the image's size";
}

// The sizes lie just below and just above 256, at the extremes of nothing and one byte, and at
// twice 256, which a check for whole multiples would let through.
INSTANTIATE_TEST_SUITE_P(Sizes, WrongSizeImage,
                         ::testing::Values(WrongSize{"empty", 0}, WrongSize{"one", 1}, WrongSize{"short", 255},
                                           WrongSize{"long", 257}, WrongSize{"double", 512}),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- the entry points' arguments and results ------------------------------

struct SlotCase {
    // The full-width argument given to the write, beside the one byte the card should keep: 0x1A5
    // leaves 0xA5.
    unsigned int slot;
    uint8_t stored;
};

TEST_F(DriverTest, OnlyTheLowEightBitsOfTheValueCount) {
    const SlotCase cases[] = {{0x1A5, 0xA5}, {0x100, 0x00}, {0xFFFFFF3Cu, 0x3C}, {0x7F, 0x7F}, {0xABCD12FF, 0xFF}};
    SeedImage(Pattern());
    Library lib(WdmLibrary());
    ASSERT_EQ(lib.HWInit(), 1);
    // Each case writes to its own cell, 0x20 to 0x24. The trace keeps the lines of earlier cases,
    // so with a shared offset an old line could satisfy a later check.
    unsigned char offset = 0x20;
    for (const SlotCase &c : cases) {
        ASSERT_EQ(lib.Write(offset, c.slot), 1);
        EXPECT_EQ(ReadByte(lib, offset), c.stored) << std::hex << c.slot;
        EXPECT_EQ(Image().at(offset), c.stored) << std::hex << c.slot;
        // The trace shows the byte that was stored, not the argument: the last case, 0xABCD12FF at
        // 0x24, must appear as "I2CWrite2 A0 24 FF -> 1".
        EXPECT_TRUE(Traced("I2CWrite2 A0 " + Hex(offset) + " " + Hex(c.stored) + " -> 1")) << std::hex << c.slot;
        ++offset;
    }
}

TEST_F(DriverTest, TransfersBeforeHWInitFail) {
    SeedImage(Pattern());
    Library lib(WdmLibrary());
    // A marker that differs from the 0x9D the seeded cell holds, so a read that filled the byte
    // and still reported failure would be caught.
    unsigned char value = 0x77;
    EXPECT_EQ(lib.Write(0x41, 0x0A), 0);
    EXPECT_EQ(lib.Read(0x41, &value), 0);
    EXPECT_EQ(value, 0x77) << "a failed read must leave the caller's byte alone";
    EXPECT_EQ(Image(), Pattern());
    EXPECT_TRUE(Backups().empty());
    // A failed write is still traced with its value, while a failed read ends at the result
    // because there is no byte to show.
    EXPECT_TRUE(Traced("I2CWrite2 A0 41 0A -> 0"));
    EXPECT_TRUE(Traced("I2CRead2 A0 41 -> 0"));
}

TEST_F(DriverTest, TransfersAfterFreeFailUntilTheNextHWInit) {
    SeedImage(Pattern());
    Library lib(WdmLibrary());
    ASSERT_EQ(lib.HWInit(), 1);
    ASSERT_EQ(lib.Write(0x41, 0x0A), 1);
    EXPECT_EQ(lib.Free(), 1);
    unsigned char value = 0;
    EXPECT_EQ(lib.Write(0x42, 0x97), 0);
    EXPECT_EQ(lib.Read(0x41, &value), 0);
    // The file is checked directly, because the library cannot read the card while the bus is
    // released.
    EXPECT_EQ(Image().at(0x42), Pattern()[0x42]);
    ASSERT_EQ(lib.HWInit(), 1);
    EXPECT_EQ(lib.Write(0x42, 0x97), 1);
    // This byte was written before Free, so reading it back shows that ending a session loses
    // nothing.
    EXPECT_EQ(ReadByte(lib, 0x41), 0x0A);
    EXPECT_EQ(ReadByte(lib, 0x42), 0x97);
}

TEST_F(DriverTest, ReadingIntoANullPointerFails) {
    Library lib(WdmLibrary());
    ASSERT_EQ(lib.HWInit(), 1);
    EXPECT_EQ(lib.Read(0x41, nullptr), 0);
    EXPECT_TRUE(Traced("I2CRead2 A0 41 -> 0"));
    // ReadByte returns -1 only when the read fails, so any other value means that the refused call
    // did not upset the session.
    EXPECT_NE(ReadByte(lib, 0x41), -1) << "the bus stays usable";
}

TEST_F(DriverTest, OnlyTheCardsEepromAnswers) {
    SeedImage(Pattern());
    Library lib(WdmLibrary());
    // With the bus up, the refusals below can only come from the device address: 0xA2 in place of
    // the default 0xA0.
    ASSERT_EQ(lib.HWInit(), 1);
    unsigned char value = 0;
    EXPECT_EQ(lib.Write(0x41, 0x0A, 0xA2), 0);
    EXPECT_EQ(lib.Read(0x41, &value, 0xA2), 0);
    EXPECT_EQ(Image(), Pattern());
}

#ifdef __linux__
// The monotonic clock does not jump when the system time is set, so the difference between two
// readings is a true duration. A single reading means nothing by itself.
long long MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}
#endif

// A delay may end late on a busy machine, never early; and the caller's
// thread gets back the timer slack it had.
TEST_F(DriverTest, DelayRefusesOnlyANegativeCount) {
    struct {
        int count;
        // Zero counts as a valid delay that succeeds; only counts below zero are refused.
        int result;
    } const cases[] = {{-1, 0}, {-1000, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}};
    Library lib(WdmLibrary());
#ifdef __linux__
    // Timer slack belongs to the thread and would outlast this test, so the old value is kept and
    // put back at the end.
    const long saved = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    // Neither the default nor any slack the library might choose.
    const unsigned long ours = 73001;
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, ours, 0, 0, 0), 0);
#endif
    for (const auto &c : cases) {
#ifdef __linux__
        const long long start = MonotonicNs();
#endif
        EXPECT_EQ(lib.Delay(c.count), c.result) << c.count;
#ifdef __linux__
        const long long took = MonotonicNs() - start;
        // The count is in milliseconds and the clock in nanoseconds, so a count of 3 must take at
        // least 3,000,000 ns. There is no upper limit, since a loaded machine may wake the thread
        // late.
        if (c.count > 0) { EXPECT_GE(took, c.count * 1000000LL) << c.count << " ms ended early"; }
        EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), (long)ours) << "after Delay " << c.count;
#endif
        EXPECT_TRUE(Traced("Delay " + std::to_string(c.count) + " -> " + std::to_string(c.result)));
    }
#ifdef __linux__
    // prctl returns -1 on failure, and that must not be passed back as a huge unsigned slack.
    if (saved > 0) prctl(PR_SET_TIMERSLACK, (unsigned long)saved, 0, 0, 0);
#endif
}

// ---- backups ---------------------------------------------------------------

std::optional<std::string> BackupTraced(const std::vector<std::string> &calls, const std::string &result) {
    // Gives the path from the first backup line that ends in the wanted result, or nothing if
    // there is none. For "backup /t/b -> 1" the prefix takes 7 characters and the tail 5, which
    // leaves the 4 of "/t/b".
    for (const std::string &line : calls) {
        const std::string tail = " -> " + result;
        // The size is compared before the subtraction on the next line, which would wrap round for
        // a line shorter than the tail.
        if (line.rfind("backup ", 0) == 0 && line.size() > tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            return line.substr(7, line.size() - 7 - tail.size());
    }
    return std::nullopt;
}

TEST_P(BothVariants, TheFirstWriteOfEachHWInitBacksUpTheCardAsItWas) {
    SeedImage(Pattern());
    std::vector<uint8_t> afterFirstRun = Pattern();
    {
        Library lib(GetParam().path());
        ASSERT_EQ(lib.HWInit(), 1);
        // The read comes before any write, to show that HWInit and reading leave the state
        // directory without a backup.
        EXPECT_EQ(ReadByte(lib, 0x41), Pattern()[0x41]);
        EXPECT_TRUE(Backups().empty()) << "reading needs no backup";
        for (auto [offset, value] : kRowBG) {
            ASSERT_EQ(lib.Write(offset, value), 1);
            afterFirstRun[offset] = value;
            // Checked after each write, not once at the end: the first write must create the
            // backup and the other five must add none.
            ASSERT_EQ(Backups().size(), 1u) << "one backup per HWInit";
        }
        if (GetParam().hasFree) lib.Free();
    }
    std::vector<std::string> backups = Backups();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(ts::ReadBytes(backups[0]), Pattern());
    std::optional<std::string> traced = BackupTraced(Calls(), "1");
    ASSERT_TRUE(traced.has_value()) << "no \"backup <path> -> 1\" line";
    // Compares the files themselves, not the text of the paths, so two spellings of the same path
    // still agree.
    EXPECT_TRUE(fs::equivalent(*traced, backups[0])) << *traced;

    // The next run backs up what the previous one left.
    {
        // Loading again starts a new session. For the build without Free, unloading is the only
        // way the last one ended.
        Library lib(GetParam().path());
        ASSERT_EQ(lib.HWInit(), 1);
        ASSERT_EQ(lib.Write(0x41, 0x02), 1);
        ASSERT_EQ(lib.Write(0x42, 0x21), 1);
    }
    backups = Backups();
    ASSERT_EQ(backups.size(), 2u);
    // Both runs' backups are kept: the first still holds the card as it
    // came, the second what the first run left.
    std::vector<std::vector<uint8_t>> contents = {ts::ReadBytes(backups[0]), ts::ReadBytes(backups[1])};
    // Both contents are looked for in either position, so the test does not rely on the backups'
    // names sorting by age.
    EXPECT_NE(std::find(contents.begin(), contents.end(), Pattern()), contents.end());
    EXPECT_NE(std::find(contents.begin(), contents.end(), afterFirstRun), contents.end());
}

TEST_F(DriverTest, FreeAndHWInitStartANewBackup) {
    SeedImage(Pattern());
    Library lib(WdmLibrary());
    ASSERT_EQ(lib.HWInit(), 1);
    ASSERT_EQ(lib.Write(0x41, 0x0A), 1);
    ASSERT_EQ(lib.Write(0x42, 0x97), 1);
    EXPECT_EQ(Backups().size(), 1u);
    ASSERT_EQ(lib.Free(), 1);
    ASSERT_EQ(lib.HWInit(), 1);
    // Still one: the second session takes its backup at its first write, not at HWInit.
    EXPECT_EQ(Backups().size(), 1u);
    ASSERT_EQ(lib.Write(0x41, 0x02), 1);
    EXPECT_EQ(Backups().size(), 2u);
    // The second write of the session must add no backup, so the count asserted below stays at
    // two.
    ASSERT_EQ(lib.Write(0x42, 0x21), 1);
    std::vector<std::string> backups = Backups();
    ASSERT_EQ(backups.size(), 2u);
    std::vector<uint8_t> afterFirst = Pattern();
    afterFirst[0x41] = 0x0A;
    afterFirst[0x42] = 0x97;
    std::vector<std::vector<uint8_t>> contents = {ts::ReadBytes(backups[0]), ts::ReadBytes(backups[1])};
    EXPECT_NE(std::find(contents.begin(), contents.end(), Pattern()), contents.end());
    EXPECT_NE(std::find(contents.begin(), contents.end(), afterFirst), contents.end());
}

// The program calls HWInit once; a second call on a bus already up is no
// new session and takes no second backup.
TEST_F(DriverTest, ASecondHWInitWithoutFreeKeepsTheSession) {
    SeedImage(Pattern());
    Library lib(WdmLibrary());
    ASSERT_EQ(lib.HWInit(), 1);
    ASSERT_EQ(lib.Write(0x41, 0x0A), 1);
    // No Free comes before this call. It reports success but must not restart the session, or the
    // next write would take a second backup and the count below would be 2.
    EXPECT_EQ(lib.HWInit(), 1);
    ASSERT_EQ(lib.Write(0x42, 0x97), 1);
    EXPECT_EQ(Backups().size(), 1u);
    EXPECT_EQ(ReadByte(lib, 0x41), 0x0A);
}

// With no backup there is no write: the card is left as it was.
TEST_F(DriverTest, AWriteWhoseBackupCannotBeSavedFails) {
    // A state "directory" that is a file: no backup can be created in it,
    // whoever runs the test.
    ts::WriteFile(StateDir(), "not a directory");
    SeedImage(Pattern());
    Library lib(WdmLibrary());
    // HWInit succeeds although the state directory is unusable, because nothing is saved there
    // until the first write.
    ASSERT_EQ(lib.HWInit(), 1);
    EXPECT_EQ(lib.Write(0x41, 0x0A), 0);
    // A second write is tried because one failed backup must not count as taken and let later
    // writes through.
    EXPECT_EQ(lib.Write(0x42, 0x97), 0);
    EXPECT_EQ(Image(), Pattern());
    EXPECT_TRUE(BackupTraced(Calls(), "0").has_value());
    EXPECT_FALSE(BackupTraced(Calls(), "1").has_value());
    bool said = false;
    // Only the start of the remark is matched; the reason after the colon is left open.
    for (const std::string &remark : Remarks()) said |= remark.rfind("# the backup could not be saved: ", 0) == 0;
    EXPECT_TRUE(said);
}

// ---- the trace -------------------------------------------------------------

TEST_F(DriverTest, TraceOfAShortRun) {
    {
        Library lib(WdmLibrary());
        ASSERT_EQ(lib.HWInit(), 1);
        ASSERT_EQ(lib.Delay(20), 1);
        ASSERT_EQ(lib.Write(0x41, 0x0A), 1);
        ASSERT_EQ(ReadByte(lib, 0x41), 0x0A);
        ASSERT_EQ(lib.Free(), 1);
    }
    std::vector<std::string> backups = Backups();
    ASSERT_EQ(backups.size(), 1u);
    // The full list is compared, so an extra, missing or misplaced call fails. The backup comes
    // before the write that caused it, and a successful read ends with the byte it returned. The
    // list is built after the run because the backup's path is not known until then.
    const std::vector<std::string> expected = {
        "load KorinTV2K",
        "HWInit -> 1",
        "Delay 20 -> 1",
        "backup " + backups[0] + " -> 1",
        "I2CWrite2 A0 41 0A -> 1",
        "I2CRead2 A0 41 -> 1 0A",
        "Free -> 1",
        "unload KorinTV2K",
    };
    EXPECT_EQ(Calls(), expected);
    // Calls() leaves out the lines that start with "# ", so these two are looked up in the full
    // trace.
    EXPECT_TRUE(Traced("# back-end emulated"));
    EXPECT_TRUE(Traced("# emulated card image " + ImagePath()));
}

TEST_F(DriverTest, TraceOfAVxdRunHasNoFree) {
    {
        Library lib(VxdLibrary());
        ASSERT_EQ(lib.HWInit(), 1);
        ASSERT_EQ(lib.Write(0xFF, 0x5C), 1);
    }
    std::vector<std::string> backups = Backups();
    ASSERT_EQ(backups.size(), 1u);
    // Closing the library ends the run here, so the unload line follows the write directly. The
    // exact comparison also rules out a Free line.
    const std::vector<std::string> expected = {
        "load KorinTV32", "HWInit -> 1", "backup " + backups[0] + " -> 1", "I2CWrite2 A0 FF 5C -> 1", "unload KorinTV32",
    };
    EXPECT_EQ(Calls(), expected);
}

TEST_F(DriverTest, NoTraceUnlessAsked) {
    // SetUp turned the trace on. It has to be off before the library is loaded, because loading
    // already writes a line.
    ts::UnsetEnv("KORIN_TRACE");
    {
        Library lib(WdmLibrary());
        ASSERT_EQ(lib.HWInit(), 1);
        ASSERT_EQ(lib.Write(0x41, 0x0A), 1);
    }
    EXPECT_FALSE(ts::FileExists(TracePath()));
    std::error_code ec;
    // Also catches a trace written under another name, as long as it ends in ".txt" and lies
    // directly in the scratch directory; subdirectories are not searched.
    for (const auto &entry : fs::directory_iterator(dir.path(), ec))
        EXPECT_NE(entry.path().extension(), ".txt") << entry.path().string();
}

// ---- where the library keeps its state -------------------------------------

// Runs one write on the emulated card with only the trace set besides, and
// returns the directory that received the card image; the backup must sit
// beside it.
std::string StateDirChosenByDefault(const std::string &trace) {
    // SetUp has named a state directory and an image. Both must go, or the library would use them
    // and its own choice would never be seen.
    for (const char *const *name = kSettings; *name; ++name) ts::UnsetEnv(*name);
    ts::SetEnv("KORIN_BACKEND", "emulated");
    ts::SetEnv("KORIN_TRACE", trace);
    {
        Library lib(WdmLibrary());
        // GoogleTest's ASSERT macros return without a value, so a function that returns a string
        // has to use EXPECT.
        EXPECT_EQ(lib.HWInit(), 1);
        EXPECT_EQ(lib.Write(0x41, 0x0A), 1);
    }
    // The trace is where the chosen directory shows: a line ending in
    // "/x/dalcrest/card-eeprom.bin" gives "/x/dalcrest". Without such a line the result is empty,
    // which ExpectStateIn reports.
    const std::string prefix = "# emulated card image ";
    for (const std::string &line : ts::ReadLines(trace))
        if (line.rfind(prefix, 0) == 0) return fs::path(line.substr(prefix.size())).parent_path().string();
    return {};
}

void ExpectStateIn(const std::string &chosen, const std::string &expected, const std::string &trace) {
    // An empty result means that no image was named, and the comparison of paths below needs two
    // real ones.
    ASSERT_FALSE(chosen.empty()) << "the trace names no card image";
    EXPECT_TRUE(fs::equivalent(chosen, expected)) << chosen;
    std::vector<unsigned char> image = ts::ReadBytes(ts::Join(expected, "card-eeprom.bin"));
    ASSERT_EQ(image.size(), 256u);
    EXPECT_EQ(image[0x41], 0x0A);
    // Each comparison adds 0 or 1, so this counts the names that start with "backup-". One write
    // in one session must leave exactly one.
    int backups = 0;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(expected, ec))
        backups += entry.path().filename().string().rfind("backup-", 0) == 0;
    EXPECT_EQ(backups, 1);
    std::vector<std::string> lines = ts::ReadLines(trace);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "# back-end emulated"), lines.end())
        << "with no back-end chosen, the emulated card is used";
}

#ifdef _WIN32
TEST_F(DriverTest, StateDefaultsToDalcrestUnderLocalAppData) {
    // LOCALAPPDATA is not in kSettings, so TearDown does not clear it and the guard has to name
    // it.
    ts::EnvGuard guard({"LOCALAPPDATA"});
    ts::SetEnv("LOCALAPPDATA", dir.file("local"));
    std::string chosen = StateDirChosenByDefault(TracePath());
    ExpectStateIn(chosen, ts::Join(dir.file("local"), "Dalcrest"), TracePath());
}

// Windows XP sets no LOCALAPPDATA; the same folder comes from the shell.
TEST_F(DriverTest, StateDefaultsToTheShellsLocalAppDataWithoutTheVariable) {
    char local[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local), S_OK);
    std::string expected = ts::Join(local, "Dalcrest");
    // This is the user's real folder, and the test ends by deleting it whole. The check must come
    // before the library runs, since afterwards the folder exists in any case.
    if (ts::FileExists(expected)) GTEST_SKIP() << expected << " holds someone's state already";
    ts::EnvGuard guard({"LOCALAPPDATA"});
    ts::UnsetEnv("LOCALAPPDATA");
    std::string chosen = StateDirChosenByDefault(TracePath());
    ExpectStateIn(chosen, expected, TracePath());
    std::error_code ec;
    fs::remove_all(expected, ec);
}

// Only a file on a disk is read as a card image: a device could keep the
// read waiting or pour out bytes for ever (NUL reads as empty, which would
// otherwise pass for a short image). The device as a fully qualified path
// reaches it (NUL is in every directory); a bare "NUL" is refused before
// that, for not being one.
struct OddImage {
    const char *label;
    bool directory;       // else the path is the device's name
    // Null for the directory case, where the test makes a directory of its own in the scratch
    // directory and uses that path.
    const char *device;
    const char *said;
};
void PrintTo(const OddImage &o, std::ostream *os) { *os << o.label; }

class OddImageFile : public DriverTest, public ::testing::WithParamInterface<OddImage> {};

TEST_P(OddImageFile, IsRefusedSayingWhatItIs) {
    std::string path = GetParam().device ? GetParam().device : dir.file("image-dir");
    if (GetParam().directory) fs::create_directory(path);
    ts::EnvGuard guard({"KORIN_EEPROM_IMAGE"});
    ts::SetEnv("KORIN_EEPROM_IMAGE", path);
    Library lib(WdmLibrary());
    EXPECT_EQ(lib.HWInit(), 0);
    EXPECT_EQ(lib.Write(0x41, 0x0A), 0);
    lib.Unload();
    bool said = false;
    // Collects the remarks so that a failure shows what the library said instead of the expected
    // words.
    std::string remarks;
    for (const std::string &remark : Remarks()) {
        said |= remark.rfind("# HWInit: ", 0) == 0 && remark.find(GetParam().said) != std::string::npos;
        remarks += "\n  " + remark;
    }
    EXPECT_TRUE(said) << "no \"# HWInit: \" line says \"" << GetParam().said << "\":" << remarks;
    EXPECT_TRUE(Backups().empty());
}

INSTANTIATE_TEST_SUITE_P(Windows, OddImageFile,
                         ::testing::Values(OddImage{"Directory", true, nullptr, "is a directory, not a card image"},
                                           OddImage{"NullDevice", false, "C:\\NUL", "is not a regular file"}),
                         [](const auto &info) { return std::string(info.param.label); });
#else
TEST_F(DriverTest, StateDefaultsToDalcrestUnderXdgStateHome) {
    ts::EnvGuard guard({"XDG_STATE_HOME"});
    // The variable points into the scratch directory, so the default is exercised without touching
    // the user's own state.
    ts::SetEnv("XDG_STATE_HOME", dir.file("xdg"));
    std::string chosen = StateDirChosenByDefault(TracePath());
    ExpectStateIn(chosen, ts::Join(dir.file("xdg"), "dalcrest"), TracePath());
}

TEST_F(DriverTest, StateDefaultsToHomeWithoutAnAbsoluteXdgStateHome) {
    ts::EnvGuard home({"HOME"});
    ts::SetEnv("HOME", dir.file("home"));
    // Two passes: the variable unset, then set to a relative path. Both must fall back to the
    // directory under HOME.
    for (const std::optional<std::string> &xdg : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
        ts::EnvGuard unusable({"XDG_STATE_HOME"});
        ts::SetOrUnsetEnv("XDG_STATE_HOME", xdg);
        std::string expected = ts::Join(dir.file("home"), ".local/state/dalcrest");
        std::string chosen = StateDirChosenByDefault(TracePath());
        ExpectStateIn(chosen, expected, TracePath());
        // Both passes use the same directory and trace. An image or backup left over would spoil
        // the second pass, where exactly one backup is expected, and an old trace could answer in
        // place of the new one.
        fs::remove_all(dir.file("home"));
        ts::RemoveFile(TracePath());
    }
}
#endif

}  // namespace
}  // namespace drivertest
