// The emulated card's faults, and settings the library cannot act on: each
// fails the call it belongs to, leaves the card as it was where nothing was
// written, and says why in the trace.
#include "tests/driver/driver_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace drivertest {
namespace {

bool RemarkStartsWith(const std::vector<std::string> &remarks, const std::string &start) {
    for (const std::string &remark : remarks)
        if (remark.rfind(start, 0) == 0) return true;
    return false;
}

TEST_F(DriverTest, FaultHwinitFailsHWInitAndTouchesNothing) {
    ts::SetEnv("KORIN_EMULATE_FAULT", "hwinit");
    SeedImage(Pattern());
    Library lib(WdmLibrary());
    EXPECT_EQ(lib.HWInit(), 0);
    EXPECT_EQ(lib.Write(0x41, 0x0A), 0);
    lib.Unload();
    EXPECT_EQ(Image(), Pattern());
    EXPECT_TRUE(Backups().empty());
    EXPECT_TRUE(Traced("HWInit -> 0"));
    EXPECT_TRUE(RemarkStartsWith(Remarks(), "# HWInit: the emulated card did not initialise"));
}

// The reason is there for the program to show, whole or cut to its buffer.
TEST_F(DriverTest, TheLastFailureIsWordedForTheUser) {
    Library fresh(WdmLibrary());
    EXPECT_EQ(fresh.LastError(), "");
    fresh.Unload();

    ts::SetEnv("KORIN_EMULATE_FAULT", "nak@42");
    Library lib(WdmLibrary());
    EXPECT_EQ(lib.HWInit(), 1);
    EXPECT_EQ(lib.Write(0x41, 0x0A), 1);
    EXPECT_EQ(lib.LastError(), "");
    EXPECT_EQ(lib.Write(0x42, 0x97), 0);
    const std::string why = "the EEPROM did not acknowledge the write at offset 0x42";
    EXPECT_EQ(lib.LastError(), why);
    char small[8];
    EXPECT_EQ(lib.LastError(small, sizeof small), 7);
    EXPECT_STREQ(small, why.substr(0, 7).c_str());
    EXPECT_EQ(lib.LastError(nullptr, 0), (int)why.size());
}

TEST_F(DriverTest, FaultHwinitCreatesNoImage) {
    ts::SetEnv("KORIN_EMULATE_FAULT", "hwinit");
    Library lib(WdmLibrary());
    EXPECT_EQ(lib.HWInit(), 0);
    EXPECT_FALSE(ts::FileExists(ImagePath()));
}

// The bus comes up, but no part answers: the backup cannot be read, so
// nothing is written.
TEST_F(DriverTest, FaultAbsentFailsTheWritesAndLeavesTheImage) {
    ts::SetEnv("KORIN_EMULATE_FAULT", "absent");
    SeedImage(Pattern());
    Library lib(WdmLibrary());
    EXPECT_EQ(lib.HWInit(), 1);
    EXPECT_EQ(lib.Write(0x41, 0x0A), 0);
    EXPECT_EQ(lib.Write(0x42, 0x97), 0);
    unsigned char value = 0x33;
    EXPECT_EQ(lib.Read(0x41, &value), 0);
    EXPECT_EQ(value, 0x33);
    lib.Unload();
    EXPECT_EQ(Image(), Pattern());
    EXPECT_TRUE(Backups().empty());
    EXPECT_TRUE(Traced("I2CWrite2 A0 41 0A -> 0"));
    EXPECT_TRUE(Traced("I2CWrite2 A0 42 97 -> 0"));
    bool backupFailed = false;
    for (const std::string &call : Calls())
        backupFailed |= call.rfind("backup ", 0) == 0 && call.size() > 5 && call.substr(call.size() - 5) == " -> 0";
    EXPECT_TRUE(backupFailed) << "no \"backup <path> -> 0\" line";
    EXPECT_TRUE(RemarkStartsWith(Remarks(), "# the card did not answer while it was being backed up"));
}

// One write of the sequence each, in the order the program writes a row.
struct Write {
    uint8_t offset, value;
};
const std::vector<Write> kRowBG = {{0x41, 0x0A}, {0x42, 0x97}, {0xFC, 0x00}, {0xFD, 0x01}, {0xFE, 0x3A}, {0xFF, 0x5C}};

struct CellFault {
    const char *label;
    const char *setting;
    std::vector<uint8_t> refused;  // writes that fail
    std::vector<uint8_t> stuck;    // writes that succeed but do not stick
};
void PrintTo(const CellFault &f, std::ostream *os) { *os << f.setting; }

class CellFaults : public DriverTest, public ::testing::WithParamInterface<CellFault> {};

bool Contains(const std::vector<uint8_t> &v, uint8_t x) {
    for (uint8_t y : v)
        if (y == x) return true;
    return false;
}

TEST_P(CellFaults, HitOnlyTheirCells) {
    const CellFault &f = GetParam();
    ts::SetEnv("KORIN_EMULATE_FAULT", f.setting);
    SeedImage(Pattern());
    std::vector<uint8_t> expected = Pattern();
    Library lib(WdmLibrary());
    ASSERT_EQ(lib.HWInit(), 1);
    for (const Write &w : kRowBG) {
        const bool refused = Contains(f.refused, w.offset);
        EXPECT_EQ(lib.Write(w.offset, w.value), refused ? 0 : 1) << int(w.offset);
        if (!refused && !Contains(f.stuck, w.offset)) expected[w.offset] = w.value;
    }
    for (const Write &w : kRowBG) EXPECT_EQ(ReadByte(lib, w.offset), expected[w.offset]) << int(w.offset);
    EXPECT_EQ(Image(), expected);
    EXPECT_EQ(Backups().size(), 1u);
    for (uint8_t offset : f.refused) {
        char remark[64];
        std::snprintf(remark, sizeof remark, "# write at 0x%02X: the part did not acknowledge within 25 ms", offset);
        EXPECT_TRUE(Traced(remark)) << remark;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CellFaults,
    ::testing::Values(CellFault{"nak", "nak@42", {0x42}, {}}, CellFault{"stuck", "stuck@FD", {}, {0xFD}},
                      CellFault{"lowercase_hex", "stuck@fe", {}, {0xFE}},
                      CellFault{"several", "nak@41,stuck@42,nak@FF", {0x41, 0xFF}, {0x42}}),
    [](const auto &info) { return std::string(info.param.label); });

// A setting the library does not understand is refused before anything
// happens, rather than run as something else.
class UnknownFault : public DriverTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(UnknownFault, FailsHWInitAndSaysWhich) {
    const std::string setting = GetParam();
    ts::SetEnv("KORIN_EMULATE_FAULT", setting);
    Library lib(WdmLibrary());
    EXPECT_EQ(lib.HWInit(), 0);
    EXPECT_EQ(lib.Write(0x41, 0x0A), 0);
    lib.Unload();
    EXPECT_FALSE(ts::FileExists(ImagePath()));
    EXPECT_TRUE(Traced("HWInit -> 0"));
    EXPECT_TRUE(RemarkStartsWith(Remarks(), "# HWInit: unknown emulated fault \""));
    // The message names the setting and the form it takes.
    bool named = false;
    for (const std::string &remark : Remarks())
        named |= remark.find("\" in KORIN_EMULATE_FAULT (accepted: hwinit, absent, nak@XX and stuck@XX with XX "
                             "two hexadecimal digits, separated by commas)") != std::string::npos;
    EXPECT_TRUE(named);
}

INSTANTIATE_TEST_SUITE_P(Names, UnknownFault,
                         ::testing::Values("bogus", "Hwinit", "nak", "nak@", "nak@zz", "nak@100", "stuck@-1",
                                           "absent@41", "absent,flaky",
                                           // Near misses of nak@41: each is refused, never read as it.
                                           "nak@ 41", "nak@+41", "nak@0x41", "nak@-0", "nak@4", "nak@041",
                                           "nak@41 ", " nak@41", "NAK@41", "nak@41,", ",nak@41",
                                           "nak@41,,stuck@42", "hwinit,"));

TEST_F(DriverTest, AnUnknownFaultIsNamedInTheTrace) {
    ts::SetEnv("KORIN_EMULATE_FAULT", "absent,flaky");
    Library lib(WdmLibrary());
    EXPECT_EQ(lib.HWInit(), 0);
    EXPECT_TRUE(Traced("# HWInit: unknown emulated fault \"flaky\" in KORIN_EMULATE_FAULT (accepted: hwinit, "
                       "absent, nak@XX and stuck@XX with XX two hexadecimal digits, separated by commas)"));
}

// A back-end name is taken exactly: a near miss is refused, never read as
// the back-end it resembles.
class UnknownBackend : public DriverTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(UnknownBackend, FailsHWInitAndListsTheValidOnes) {
    const std::string name = GetParam();
    ts::SetEnv("KORIN_BACKEND", name);
    SeedImage(Pattern());
    Library lib(WdmLibrary());
    EXPECT_EQ(lib.HWInit(), 0);
    const std::string why = "unknown back-end \"" + name + "\" in KORIN_BACKEND (valid: emulated, i2c-dev)";
    EXPECT_EQ(lib.LastError(), why);
    EXPECT_EQ(lib.Write(0x41, 0x0A), 0);
    lib.Unload();
    EXPECT_EQ(Image(), Pattern());
    EXPECT_TRUE(Backups().empty());
    EXPECT_TRUE(Traced("# HWInit: " + why));
    EXPECT_TRUE(Traced("HWInit -> 0"));
}

INSTANTIATE_TEST_SUITE_P(Names, UnknownBackend,
                         ::testing::Values("parallel-port", "Emulated", " emulated", "emulated ", "i2cdev",
                                           "i2c-dev,emulated"));

}  // namespace
}  // namespace drivertest
