// The library's whole path to a real card, KORIN_HWInit to KORIN_Free, with
// the i2c-dev back-end on a fake bus: the core's backup and write-cycle
// waiting meet the part's real behaviour.
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "driver/backend.h"
#include "driver/backup_card.h"
#include "driver/i2c_sys.h"
#include "driver/korin_driver.h"
#include "tests/i2cdev/adapter_cases.h"
#include "tests/i2cdev/fake_bus.h"
#include "tests/i2cdev/fake_sysfs.h"
#include "tests/support/test_support.h"

extern "C" {
int KORIN_HWInit(void);
int KORIN_I2CWrite2(unsigned char device, unsigned char offset, unsigned int value);
int KORIN_I2CRead2(unsigned char device, unsigned char offset, unsigned char *value);
int KORIN_Free(void);
int KORIN_Describe(int what, char *buffer, int size);
int KORIN_LastError(char *buffer, int size);
int KORIN_Diagnose(int form, char *buffer, int size, int *ready);
}

namespace {

namespace ts = testing_support;
namespace fs = std::filesystem;

constexpr unsigned char kDevice = 0xA0;
// Row 7 "BG" as the program writes it.
const std::vector<std::pair<uint8_t, uint8_t>> kImage = {
    {0x41, 0x0A}, {0x42, 0x97}, {0xFC, 0x00}, {0xFD, 0x01}, {0xFE, 0x3A}, {0xFF, 0x5C}};

class DriverOnFakeBus : public ::testing::Test {
protected:
    void SetUp() override {
        korin::i2c_sys::SetSysfsRootForTesting(dir.file("sys"));
        ts::SetEnv("KORIN_BACKEND", "i2c-dev");
        ts::SetEnv("KORIN_STATE_DIR", dir.file("state"));
        ts::SetEnv("KORIN_TRACE", dir.file("trace.txt"));
        ts::UnsetEnv("KORIN_I2C_BUS");
        sysfs.Add(fake::SmbusI801(0));
        for (int i = 0; i < 256; ++i) bus.eeprom.memory[i] = static_cast<uint8_t>(i);
    }

    void TearDown() override {
        KORIN_Free();
        EXPECT_FALSE(bus.IsOpen());
        EXPECT_FALSE(bus.IsLocked());
        EXPECT_EQ(bus.CountIoctl(I2C_SLAVE_FORCE), 0);
        korin::i2c_sys::SetSysfsRootForTesting("");
        for (const char *name :
             {"KORIN_BACKEND", "KORIN_STATE_DIR", "KORIN_TRACE", "KORIN_I2C_BUS"})
            ts::UnsetEnv(name);
    }

    bool Traced(const std::string &text) const {
        for (const std::string &line : ts::ReadLines(dir.file("trace.txt")))
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    std::vector<std::string> Backups() const { return ts::BackupFiles(dir.file("state")); }

    int Writes() const { return bus.Writes(); }

    ts::TempDir dir;
    fake::Sysfs sysfs{dir.file("sys")};
    fake::Bus bus;
};

// A machine so loaded that each poll comes back after more than the whole
// write-cycle limit: the part still gets its tries, and the writes succeed.
TEST_F(DriverOnFakeBus, ASlowMachineDoesNotGiveUpOnAPartInItsWriteCycle) {
    sysfs.Add(fake::Bt878(3));
    bus.eeprom.busy_after_write = 3;
    bus.eeprom.busy_answer_ms = 30;
    ASSERT_EQ(KORIN_HWInit(), 1);
    EXPECT_EQ(KORIN_I2CWrite2(kDevice, 0x41, 0x0A), 1);
    EXPECT_EQ(bus.eeprom.memory[0x41], 0x0A);
    EXPECT_EQ(Writes(), 1);
}

TEST_F(DriverOnFakeBus, ProgramsTheCardWaitingOutEachWriteCycle) {
    sysfs.Add(fake::Bt878(3));
    bus.eeprom.busy_after_write = 3;
    const auto before = bus.eeprom.memory;

    ASSERT_EQ(KORIN_HWInit(), 1);
    for (auto [offset, value] : kImage) EXPECT_EQ(KORIN_I2CWrite2(kDevice, offset, value), 1);
    for (auto [offset, value] : kImage) {
        unsigned char v = 0;
        EXPECT_EQ(KORIN_I2CRead2(kDevice, offset, &v), 1);
        EXPECT_EQ(v, value) << "offset " << int(offset);
    }

    // Each byte went out once: no write was sent into a running write cycle.
    EXPECT_EQ(Writes(), static_cast<int>(kImage.size()));
    for (auto [offset, value] : kImage) EXPECT_EQ(bus.eeprom.memory[offset], value);

    // The backup holds the card as it was before the first write.
    std::vector<std::string> backups = Backups();
    ASSERT_EQ(backups.size(), 1u);
    std::vector<unsigned char> saved = ts::ReadBytes(backups[0]);
    EXPECT_EQ(saved, std::vector<unsigned char>(before.begin(), before.end()));

    for (const fake::Call &c : bus.Transfers()) EXPECT_EQ(c.address, 0x50);
    EXPECT_TRUE(Traced("# i2c-dev: using i2c-3 \"bt878 #0 [sw]\""));
}

std::string Described(int what) {
    char text[512] = "?";
    int n = KORIN_Describe(what, text, sizeof text);
    EXPECT_EQ(n, (int)std::string(text).size());
    return text;
}

// What the program adds to its boxes: the adapter and node the session
// used, and the backup it took; nothing named where no card was found.
TEST_F(DriverOnFakeBus, DescribesTheCardItUsedAndItsBackup) {
    EXPECT_EQ(KORIN_HWInit(), 0);
    EXPECT_EQ(Described(KORIN_DESCRIBE_CARD), "");
    EXPECT_EQ(Described(KORIN_DESCRIBE_BACKUP), "");

    sysfs.Add(fake::Bt878(3));
    ASSERT_EQ(KORIN_HWInit(), 1);
    EXPECT_EQ(Described(KORIN_DESCRIBE_CARD),
              "I2C adapter i2c-3 \"bt878 #0 [sw]\", /dev/i2c-3, PCI device 0000:04:00.0");
    // What outlives a reboot: the PCI device and the name, not the bus.
    EXPECT_EQ(Described(KORIN_DESCRIBE_CARD_ID), "pci 0000:04:00.0 bt878 #0 [sw]");
    EXPECT_EQ(Described(KORIN_DESCRIBE_BACKUP), "");
    EXPECT_EQ(KORIN_I2CWrite2(kDevice, 0x41, 0x0A), 1);
    ASSERT_EQ(Backups().size(), 1u);
    EXPECT_EQ(Described(KORIN_DESCRIBE_BACKUP), Backups()[0]);
    // The backup's name says whose it is, and its label beside it in words.
    const std::string tag = korin::CardTag("pci 0000:04:00.0 bt878 #0 [sw]");
    EXPECT_EQ(korin::CardTagOfName(fs::path(Backups()[0]).filename().string()), tag) << Backups()[0];
    EXPECT_EQ(korin::ReadCardLabel(dir.file("state"), tag), "pci 0000:04:00.0 bt878 #0 [sw]");
    // Where the library keeps them, for a program that lists them.
    EXPECT_EQ(Described(KORIN_DESCRIBE_BACKUP_DIR), dir.file("state"));

    // A later session that fails before it reaches a card says nothing of
    // the earlier one's.
    KORIN_Free();
    ts::SetEnv("KORIN_BACKEND", "no-such-back-end");
    EXPECT_EQ(KORIN_HWInit(), 0);
    EXPECT_EQ(Described(KORIN_DESCRIBE_CARD), "");
    EXPECT_EQ(Described(KORIN_DESCRIBE_CARD_ID), "");
    EXPECT_EQ(Described(KORIN_DESCRIBE_BACKUP), "");
}

// A set-up that fails on the card it found names that card: the user is
// to mend its node, so the box says which.
TEST_F(DriverOnFakeBus, AFailedSetUpNamesTheAdapterAndNode) {
    sysfs.Add(fake::Bt878(3));
    bus.open_errno = EACCES;
    EXPECT_EQ(KORIN_HWInit(), 0);
    EXPECT_EQ(Described(KORIN_DESCRIBE_CARD),
              "I2C adapter i2c-3 \"bt878 #0 [sw]\", /dev/i2c-3, PCI device 0000:04:00.0");
    EXPECT_TRUE(bus.Transfers().empty());
}

// After programming, the card keeps its old identity until its capture
// driver reads the EEPROM again: the library names that driver, from
// sysfs, with the commands that reload it.
struct ReloadRow {
    const char *label;
    std::function<void(fake::Sysfs &)> card;
    std::string advice;
    // Who runs it, where it is not a user with sudo.
    std::function<void(fake::Bus &)> who = [](fake::Bus &) {};
};
void PrintTo(const ReloadRow &r, std::ostream *os) { *os << r.label; }

class ReloadAdvice : public DriverOnFakeBus, public ::testing::WithParamInterface<ReloadRow> {};

TEST_P(ReloadAdvice, NamesTheCaptureDriverAndHowToReloadIt) {
    GetParam().card(sysfs);
    GetParam().who(bus);
    ASSERT_EQ(KORIN_HWInit(), 1);
    EXPECT_EQ(Described(KORIN_DESCRIBE_RELOAD), GetParam().advice);
    EXPECT_EQ(Writes(), 0);
}

const std::string kKeeps = " the card's EEPROM only when binding to the card: until ";

INSTANTIATE_TEST_SUITE_P(
    Families, ReloadAdvice,
    ::testing::Values(
        ReloadRow{"Bttv", [](fake::Sysfs &s) { s.Add(fake::Bt878(3)); },
                  "bttv reads" + kKeeps +
                      "it is reloaded (sudo modprobe -r bttv && sudo modprobe bttv) or the machine restarts, the "
                      "card keeps its old identity."},
        ReloadRow{"Saa7134", [](fake::Sysfs &s) { s.Add(fake::Saa7134(3)); },
                  "saa7134 reads" + kKeeps +
                      "it is reloaded (sudo modprobe -r saa7134 && sudo modprobe saa7134) or the machine restarts, "
                      "the card keeps its old identity."},
        // The chip's video and MPEG functions share what read the EEPROM.
        ReloadRow{"Cx88",
                  [](fake::Sysfs &s) {
                      s.Add({.bus = 3, .name = "cx88[0]", .driver = "cx8800", .vendor = 0x14f1,
                             .slot = "0000:04:00.0", .device = 0x8800});
                      s.AddPciDevice("0000:04:00.2", 0x048000, 0x14f1, 0x8802, "cx8802");
                      s.AddPciDevice("0000:05:00.0", 0x040000, 0x14f1, 0x8800, "cx8800");
                  },
                  "cx8800 and cx8802 read" + kKeeps +
                      "they are reloaded (sudo modprobe -r cx8800 cx8802 && sudo modprobe -a cx8802 cx8800) or the "
                      "machine restarts, the card keeps its old identity."},
        ReloadRow{"Cx88WithoutSudo",
                  [](fake::Sysfs &s) {
                      s.Add({.bus = 3, .name = "cx88[0]", .driver = "cx8800", .vendor = 0x14f1,
                             .slot = "0000:04:00.0", .device = 0x8800});
                      s.AddPciDevice("0000:04:00.2", 0x048000, 0x14f1, 0x8802, "cx8802");
                  },
                  "cx8800 and cx8802 read" + kKeeps +
                      "they are reloaded (as root: modprobe -r cx8800 cx8802 && modprobe -a cx8802 cx8800) or the "
                      "machine restarts, the card keeps its old identity.",
                  [](fake::Bus &b) { b.sudo_installed = false; }},
        ReloadRow{"BttvAsRoot", [](fake::Sysfs &s) { s.Add(fake::Bt878(3)); },
                  "bttv reads" + kKeeps +
                      "it is reloaded (modprobe -r bttv && modprobe bttv) or the machine restarts, the card keeps "
                      "its old identity.",
                  [](fake::Bus &b) { b.uid = 0; }},
        ReloadRow{"Cx23885",
                  [](fake::Sysfs &s) {
                      s.Add({.bus = 3, .name = "cx23885[0]", .driver = "cx23885", .vendor = 0x14f1,
                             .device = 0x8852});
                  },
                  "cx23885 reads" + kKeeps +
                      "it is reloaded (sudo modprobe -r cx23885 && sudo modprobe cx23885) or the machine restarts, "
                      "the card keeps its old identity."},
        ReloadRow{"BuiltIn",
                  [](fake::Sysfs &s) {
                      fake::FakeAdapter a = fake::Bt878(3);
                      a.module = "";
                      s.Add(a);
                  },
                  "bttv, built into the kernel, reads" + kKeeps +
                      "the machine restarts, the card keeps its old identity."}),
    [](const ::testing::TestParamInfo<ReloadRow> &info) { return std::string(info.param.label); });

// The emulated card takes its bytes as they are written.
TEST_F(DriverOnFakeBus, NoReloadForTheEmulatedCard) {
    sysfs.Add(fake::Bt878(3));
    ts::SetEnv("KORIN_BACKEND", "emulated");
    ASSERT_EQ(KORIN_HWInit(), 1);
    EXPECT_EQ(KORIN_I2CWrite2(kDevice, 0x41, 0x0A), 1);
    EXPECT_EQ(Described(KORIN_DESCRIBE_RELOAD), "");
    // Nor does a later session keep an earlier card's advice.
    KORIN_Free();
    ts::SetEnv("KORIN_BACKEND", "i2c-dev");
    ASSERT_EQ(KORIN_HWInit(), 1);
    EXPECT_NE(Described(KORIN_DESCRIBE_RELOAD), "");
    KORIN_Free();
    ts::SetEnv("KORIN_BACKEND", "emulated");
    ASSERT_EQ(KORIN_HWInit(), 1);
    EXPECT_EQ(Described(KORIN_DESCRIBE_RELOAD), "");
}

TEST_F(DriverOnFakeBus, AbsentPartFailsTheBackupAndNothingIsWritten) {
    sysfs.Add(fake::Bt878(3));
    bus.eeprom.present = false;

    ASSERT_EQ(KORIN_HWInit(), 1);
    EXPECT_EQ(KORIN_I2CWrite2(kDevice, 0x41, 0x0A), 0);

    EXPECT_EQ(Writes(), 0);
    EXPECT_FALSE(bus.Transfers().empty());
    EXPECT_TRUE(Backups().empty());
}

struct DeadBus {
    const char *label;
    fake::FakeAdapter adapter;
    int err;
    int fault_from;       // the transfer from which the bus is gone
    int writes_sent;      // how many writes reached the bus before
    std::string traced;   // what the trace says happened
};

class BusNeverComesBack : public DriverOnFakeBus, public ::testing::WithParamInterface<DeadBus> {};

TEST_P(BusNeverComesBack, TheWriteFails) {
    const DeadBus p = GetParam();
    sysfs.Add(p.adapter);
    bus.eeprom.fault_errno = p.err;
    bus.eeprom.fault_from = p.fault_from;

    ASSERT_EQ(KORIN_HWInit(), 1);
    EXPECT_EQ(KORIN_I2CWrite2(kDevice, 0x41, 0x0A), 0);

    EXPECT_EQ(Writes(), p.writes_sent);
    EXPECT_TRUE(Traced(p.traced)) << "trace lacks: " << p.traced;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusNeverComesBack,
    ::testing::Values(
        // A stuck bus answers at once, and the core stops at once.
        DeadBus{"StuckFromTheStart", fake::Bt878(3), ETIMEDOUT, 0, 0,
                "# i2c-dev: read at 0x00 on i2c-3 failed: Connection timed out"},
        // A chip whose master reports every failure as EIO looks like a part
        // that never acknowledges: the core gives up after its timeout.
        DeadBus{"SilentFromTheStart", fake::Saa7134(3), EIO, 0, 0,
                "no answer within"},
        // Gone after the byte was taken, while the part should be finishing
        // its write cycle.
        DeadBus{"GoneDuringTheWriteCycle", fake::Saa7134(3), EIO, 257, 1,
                "the write cycle did not end"}),
    [](const ::testing::TestParamInfo<DeadBus> &info) { return info.param.label; });

TEST_F(DriverOnFakeBus, RefusedBusFailsInitAndEveryWrite) {
    ts::SetEnv("KORIN_I2C_BUS", "SMBus I801 adapter at f000");

    EXPECT_EQ(KORIN_HWInit(), 0);
    EXPECT_EQ(KORIN_I2CWrite2(kDevice, 0x41, 0x0A), 0);

    EXPECT_TRUE(bus.calls.empty()) << "the device was touched";
    EXPECT_TRUE(Traced("# HWInit: refusing i2c-0 \"SMBus I801 adapter at f000\": it is a PC's "
                       "SMBus host"));
}

// The dialog shows the last error as it is, so the library escapes it, and
// an adapter's name in it, exactly once; the trace line likewise.
TEST_F(DriverOnFakeBus, AnAdapterNameInTheLastErrorIsEscapedOnce) {
    sysfs.Add(fake::FakeAdapter{2, fake::OddName(), "platform", "i2c-gpio"});
    ts::SetEnv("KORIN_I2C_BUS", "2");

    EXPECT_EQ(KORIN_HWInit(), 0);
    char text[512] = {};
    ASSERT_GT(KORIN_LastError(text, sizeof text), 0);

    const std::string once = "refusing i2c-2 " + fake::OddNameShown() +
                             ": its name is longer than the kernel allows an adapter's name to be";
    EXPECT_EQ(std::string(text), once);
    EXPECT_TRUE(Traced("# HWInit: " + once)) << ts::ReadFile(dir.file("trace.txt"));
    EXPECT_TRUE(bus.calls.empty()) << "the device was touched";
}

// The report detect shows, handed out as the library hands out text: the
// length needed for a null buffer, as much as fits (NUL-terminated) for a
// short one; the verdict on the run's card beside it; a form it does not
// make refused, with why. Without KORIN_HWInit, and nothing written.
TEST_F(DriverOnFakeBus, DiagnoseHandsOutTheReportAndTheVerdict) {
    sysfs.Add(fake::Bt878(3));
    for (int form : {KORIN_DIAGNOSE_WORDS, KORIN_DIAGNOSE_JSON}) {
        SCOPED_TRACE(form);
        int ready = -1;
        const int needed = KORIN_Diagnose(form, nullptr, 0, &ready);
        EXPECT_EQ(ready, 1);
        ASSERT_GT(needed, 0);
        std::vector<char> whole((std::size_t)needed + 1, '?');
        ready = -1;
        EXPECT_EQ(KORIN_Diagnose(form, whole.data(), needed + 1, &ready), needed);
        EXPECT_EQ(ready, 1);
        const std::string report(whole.data());
        EXPECT_EQ((int)report.size(), needed);
        EXPECT_EQ(report.back(), '\n');
        if (form == KORIN_DIAGNOSE_JSON)
            EXPECT_EQ(report.rfind("{\"capture_devices\":", 0), 0u) << report;
        else
            EXPECT_NE(report.find("\nNext: program the card on i2c-3 \"bt878 #0 [sw]\""), std::string::npos) << report;
        char part[8];
        EXPECT_EQ(KORIN_Diagnose(form, part, sizeof part, nullptr), 7);
        EXPECT_EQ(std::string(part), report.substr(0, 7));
        EXPECT_TRUE(Traced("Diagnose " + std::to_string(form) + " -> ready 1"));
    }
    // Chosen away from the card, the run's card is not ready.
    ts::SetEnv("KORIN_I2C_BUS", "0");
    int ready = -1;
    EXPECT_GT(KORIN_Diagnose(KORIN_DIAGNOSE_WORDS, nullptr, 0, &ready), 0);
    EXPECT_EQ(ready, 0);
    char text[512];
    EXPECT_EQ(KORIN_Diagnose(2, text, sizeof text, &ready), 0);
    EXPECT_GT(KORIN_LastError(text, sizeof text), 0);
    EXPECT_EQ(std::string(text), "KORIN_Diagnose was asked for report form 2, which it does not make (0: words, 1: JSON)");
    EXPECT_EQ(Writes(), 0);
    EXPECT_TRUE(Backups().empty());
}

}  // namespace

namespace {

// Whatever text a trace line is made of, it stays one line and steers no
// terminal: the file holds its control characters as escapes.
TEST(Trace, ControlCharactersInALineAreEscaped) {
    ts::TempDir dir;
    ts::EnvGuard guard({"KORIN_TRACE"});
    ts::SetEnv("KORIN_TRACE", dir.file("trace.txt"));
    korin::Trace("# %s", "a\nHWInit -> 1\r\x1b[2J\t\x7f");
    EXPECT_EQ(ts::ReadFile(dir.file("trace.txt")), "# a\\x0AHWInit -> 1\\x0D\\x1B[2J\\x09\\x7F\n");
}

}  // namespace
