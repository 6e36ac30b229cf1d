// The i2c-dev back-end against a fake sysfs tree and a fake bus: which
// adapters it accepts, that every refusal happens before the device is
// touched, and how bytes and errors cross the ioctl boundary.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/backend.h"
#include "driver/backend_i2cdev.h"
#include "driver/eeprom_part.h"
#include "driver/i2c_sys.h"
#include "tests/i2cdev/adapter_cases.h"
#include "tests/i2cdev/fake_bus.h"
#include "tests/i2cdev/fake_sysfs.h"
#include "tests/i2cdev/trace_capture.h"
#include "tests/support/test_support.h"

namespace {

using fake::FakeAdapter;
using fake::Kind;
using korin::BusResult;
using korin::kI2cDevBackend;
namespace ts = testing_support;

// The 7-bit address, without the read/write bit. It is both the value expected in the I2C_SLAVE
// request and the device passed to the transfers.
constexpr uint8_t kEeprom = 0x50;

// Gives an adapter in the form the back-end's messages use, such as i2c-3 "bt878 #0 [sw]". Control
// characters are copied as they are, so a test whose adapter name holds one has to spell out the
// escaped text itself.
std::string Quoted(const FakeAdapter &a) {
    return "i2c-" + std::to_string(a.bus) + " \"" + a.name + "\"";
}

// Runs the back-end on a fake sysfs tree in a temporary directory and a fake bus. The back-end is
// one global table whose open bus outlives a call, and the trace, the setting and the sysfs root
// are shared by the whole process too. SetUp and TearDown therefore reset them around each test,
// and TearDown also checks rules that hold whatever the test did.
class I2cDevTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Trace lines left by an earlier test could satisfy a Traced check in this one.
        fake::TraceLines().clear();
        ts::UnsetEnv("KORIN_I2C_BUS");
        korin::i2c_sys::SetSysfsRootForTesting(dir.path());
    }

    void TearDown() override {
        // Closing comes first because the checks below ask whether the device was given back. It
        // also has to happen while the fake bus still exists, which ends with the fixture.
        kI2cDevBackend.close();
        korin::i2c_sys::SetSysfsRootForTesting("");
        ts::UnsetEnv("KORIN_I2C_BUS");

        // Whatever a test did, the device saw only these requests: never a
        // forced address, never a raw transfer.
        for (const fake::Call &c : bus.calls) {
            // The request field means something for ioctl calls only; open, lock and close records
            // are skipped.
            if (c.kind != Kind::Ioctl) continue;
            EXPECT_TRUE(c.request == I2C_FUNCS || c.request == I2C_SLAVE ||
                        c.request == I2C_SMBUS)
                << "unexpected ioctl request 0x" << std::hex << c.request;
        }
        EXPECT_EQ(bus.CountIoctl(I2C_SLAVE_FORCE), 0);
        // Every path gives back what it took.
        EXPECT_FALSE(bus.IsOpen());
        EXPECT_FALSE(bus.IsLocked());
        // A search backwards from position 0 can match only at the start, so a result of 0 means
        // that the line begins with the prefix.
        for (const std::string &line : fake::TraceLines())
            EXPECT_EQ(line.rfind("# ", 0), 0u) << "trace line without \"# \": " << line;
    }

    // Clears the reason first, so that a message left by an earlier open in the same test cannot
    // satisfy a check on this one.
    bool Open() {
        why.clear();
        return kI2cDevBackend.open(&why);
    }

    void Choose(const std::string &setting) { ts::SetEnv("KORIN_I2C_BUS", setting); }

    // Must stay ahead of sysfs: members are built in the order of declaration, and sysfs takes its
    // path from this directory.
    ts::TempDir dir;
    fake::Sysfs sysfs{dir.path()};
    fake::Bus bus;
    std::string why;
};

// --- Which adapters are a TV card's -------------------------------------

class AcceptsTvCard : public I2cDevTest, public ::testing::WithParamInterface<FakeAdapter> {};

// With no setting given, the back-end has to pick the card by itself although an SMBus host has
// the lower bus number. The path is fixed because every parameter is on bus 3.
TEST_P(AcceptsTvCard, OpensItBesideAnSmbusHost) {
    const FakeAdapter card = GetParam();
    sysfs.Add(fake::SmbusI801(0));
    sysfs.Add(card);

    ASSERT_TRUE(Open()) << why;

    // The whole set-up, in order, and no transfer yet.
    ASSERT_EQ(bus.calls.size(), 4u);
    EXPECT_EQ(bus.calls[0].kind, Kind::Open);
    EXPECT_EQ(bus.calls[0].path, "/dev/i2c-3");
    EXPECT_EQ(bus.calls[0].flags, O_RDWR | O_CLOEXEC);
    // The lock comes before any ioctl, so a second program is turned away before it can ask or
    // change anything. LOCK_NB makes a held lock fail at once instead of waiting for its holder.
    EXPECT_EQ(bus.calls[1].kind, Kind::Flock);
    EXPECT_EQ(bus.calls[1].flags, LOCK_EX | LOCK_NB);
    // What the adapter supports is asked before the EEPROM address is set, so an unsuitable
    // adapter is given up without an I2C_SLAVE request. DeviceSetupFails counts on this order.
    EXPECT_EQ(bus.calls[2].request, I2C_FUNCS);
    EXPECT_EQ(bus.calls[3].request, I2C_SLAVE);
    EXPECT_EQ(bus.calls[3].value, kEeprom);
    EXPECT_TRUE(bus.IsLocked());

    // The adapter passed over is traced with its reason, even though the open succeeds.
    EXPECT_TRUE(fake::Traced("# i2c-dev: i2c-0 \"SMBus I801 adapter at f000\": refused, it is "
                             "a PC's SMBus host"));
    EXPECT_TRUE(fake::Traced("using " + Quoted(card)));
}

INSTANTIATE_TEST_SUITE_P(KnownChips, AcceptsTvCard, ::testing::ValuesIn(fake::TvCardAdapters()));

// --- SMBus hosts: refused even when named -------------------------------

using fake::Named;

class RefusesSmbusHost : public I2cDevTest, public ::testing::WithParamInterface<Named> {};

// A usable card waits on bus 7, so the refusal cannot come from having nothing to open. It also
// shows that a setting naming an SMBus host is not quietly replaced by the card that would have
// been accepted.
TEST_P(RefusesSmbusHost, BeforeTouchingTheDevice) {
    const Named p = GetParam();
    sysfs.Add(p.adapter);
    sysfs.Add(fake::Bt878(7));
    Choose(p.setting);

    EXPECT_FALSE(Open());

    // Only the start of the message is compared here; the next check looks for the explanation
    // further on. The trace check below then wants the whole text, so the trace and the caller are
    // given the same reason.
    EXPECT_EQ(why.rfind("refusing " + Quoted(p.adapter) + ": it is a PC's SMBus host", 0), 0u)
        << why;
    EXPECT_NE(why.find("SPD EEPROMs at 0x50"), std::string::npos) << why;
    EXPECT_TRUE(bus.calls.empty()) << "the device was touched";
    EXPECT_TRUE(fake::Traced("# i2c-dev: " + why));
}

INSTANTIATE_TEST_SUITE_P(ByNameOrNumber, RefusesSmbusHost, ::testing::ValuesIn(fake::SmbusHostCases()));

// --- Everything else that is not a TV card's bus -------------------------

using fake::NotACard;

class RefusesOtherAdapter : public I2cDevTest, public ::testing::WithParamInterface<NotACard> {};

// The adapter is the only one in the tree, so both messages can be compared whole: the refusal
// when it is named, and the list of what was seen when the choice is left open. The same reason
// has to appear in both.
TEST_P(RefusesOtherAdapter, NamedOrNotAndSaysWhy) {
    const NotACard p = GetParam();
    sysfs.Add(p.adapter);

    // Chosen explicitly: refused by name, with the reason.
    Choose(p.adapter.name);
    EXPECT_FALSE(Open());
    EXPECT_EQ(why, "refusing " + Quoted(p.adapter) + ": " + p.reason);

    // Left to the back-end: no TV card, and what was seen.
    ts::UnsetEnv("KORIN_I2C_BUS");
    EXPECT_FALSE(Open());
    // Here the reason stands in brackets after the adapter, where the message for a named adapter
    // puts it after a colon.
    EXPECT_EQ(why, "no TV card I2C bus found; seen: " + Quoted(p.adapter) + " (" + p.reason + ")");

    EXPECT_TRUE(bus.calls.empty()) << "the device was touched";
}

INSTANTIATE_TEST_SUITE_P(UnknownAndImpostors, RefusesOtherAdapter,
                         ::testing::ValuesIn(fake::OtherAdapterCases()));

// --- Choosing among cards ------------------------------------------------

TEST_F(I2cDevTest, TwoTvCardsMustBeChosenBetween) {
    sysfs.Add(fake::SmbusI801(0));
    sysfs.Add(fake::Bt878(3));
    sysfs.Add(fake::Saa7134(5));

    EXPECT_FALSE(Open());

    EXPECT_EQ(why,
              "more than one TV card I2C bus (i2c-3 \"bt878 #0 [sw]\" on PCI device 0000:04:00.0, i2c-5 "
              "\"saa7134[0]\" on PCI device 0000:06:00.0); set KORIN_I2C_BUS to the PCI device, adapter name or "
              "bus number of the card to program");
    EXPECT_TRUE(bus.calls.empty());
}

struct Choice {
    std::string setting;
    std::string device;
};

// GoogleTest finds this function through the argument's namespace and uses it to show the
// parameter in failure reports; without it the struct would be printed as raw bytes.
void PrintTo(const Choice &p, std::ostream *os) { *os << "\"" << p.setting << "\""; }

class ChoosesCard : public I2cDevTest, public ::testing::WithParamInterface<Choice> {};

// The tree is that of TwoTvCardsMustBeChosenBetween, where opening without a setting fails, so a
// success here is due to the setting alone.
TEST_P(ChoosesCard, ByNameOrNumber) {
    sysfs.Add(fake::SmbusI801(0));
    sysfs.Add(fake::Bt878(3));
    sysfs.Add(fake::Saa7134(5));
    Choose(GetParam().setting);

    ASSERT_TRUE(Open()) << why;

    ASSERT_EQ(bus.Count(Kind::Open), 1);
    // With no bus open beforehand, the first recorded call is the open itself, so its path tells
    // which card was chosen.
    EXPECT_EQ(bus.calls[0].path, GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(Settings, ChoosesCard,
                         ::testing::Values(Choice{"saa7134[0]", "/dev/i2c-5"},
                                           Choice{"bt878 #0 [sw]", "/dev/i2c-3"},
                                           Choice{"3", "/dev/i2c-3"},
                                           Choice{"i2c-5", "/dev/i2c-5"},
                                           // The PCI device, as sysfs and as lspci write it.
                                           Choice{"0000:04:00.0", "/dev/i2c-3"},
                                           Choice{"06:00.0", "/dev/i2c-5"}));

TEST_F(I2cDevTest, SettingThatMatchesNothingListsWhatWasSeen) {
    sysfs.Add(fake::SmbusI801(0));
    sysfs.Add(fake::Bt878(3));
    for (const std::string setting : {"bt878 #7 [sw]", "9", "bt878 #0 [sw] ", "0000:09:00.0"}) {
        SCOPED_TRACE(setting);
        Choose(setting);
        EXPECT_FALSE(Open());
        EXPECT_EQ(why.rfind("KORIN_I2C_BUS=\"" + setting + "\" matches no I2C adapter; seen: ", 0),
                  0u)
            << why;
        EXPECT_NE(why.find("i2c-3 \"bt878 #0 [sw]\" (TV card)"), std::string::npos) << why;
        EXPECT_NE(why.find("i2c-0 \"SMBus I801 adapter at f000\" (it is a PC's SMBus host"),
                  std::string::npos)
            << why;
    }
    EXPECT_TRUE(bus.calls.empty());
}

// A name chooses among the buses that would be accepted: of a cx23885
// card's three same-named buses, the one holding the EEPROM; of a card's
// bus and an impostor's of the same name before it, the card's.
TEST_F(I2cDevTest, ANameChoosesTheOneAcceptedBusAmongThoseSharingIt) {
    sysfs.Add(FakeAdapter{1, "bt878 #0 [sw]", "platform", "i2c-gpio"});
    sysfs.Add(fake::Bt878(2));
    for (const FakeAdapter &a : fake::Cx23885Card({4, 6, 8}, 0, "0000:c0:00.0")) sysfs.Add(a);
    for (const FakeAdapter &a : fake::Cx23885Card({5, 7, 9}, 1, "0000:c1:00.0")) sysfs.Add(a);

    for (const auto &[setting, device] : std::vector<std::pair<std::string, std::string>>{
             {"cx23885[0]", "/dev/i2c-4"}, {"cx23885[1]", "/dev/i2c-5"}, {"4", "/dev/i2c-4"},
             {"bt878 #0 [sw]", "/dev/i2c-2"}, {"0000:C1:00.0", "/dev/i2c-5"}}) {
        SCOPED_TRACE(setting);
        bus.calls.clear();
        Choose(setting);
        ASSERT_TRUE(Open()) << why;
        ASSERT_EQ(bus.Count(Kind::Open), 1);
        EXPECT_EQ(bus.calls[0].path, device);
        kI2cDevBackend.close();
    }

    // By number, a later bus of the card stays refused.
    Choose("6");
    EXPECT_FALSE(Open());
    EXPECT_EQ(why, "refusing i2c-6 \"cx23885[0]\": it is a later bus of a cx23885 card, whose EEPROM is on its "
                   "first bus, i2c-4");
}

// A name that several acceptable buses share, or only refused ones, chooses
// nothing, and says which buses it named.
TEST_F(I2cDevTest, ANameSharedByNoneOrSeveralAcceptedBusesChoosesNothing) {
    sysfs.Add(FakeAdapter{0, "SMBus I801 adapter at f000", "pci", "i801_smbus", 0x0c0500, 0x8086});
    sysfs.Add(FakeAdapter{1, "SMBus I801 adapter at f000", "pci", "i801_smbus", 0x0c0500, 0x8086});
    sysfs.Add(FakeAdapter{3, "bt878 #0 [sw]", "pci", "bttv", 0x040000, 0x109e});
    sysfs.Add(FakeAdapter{7, "bt878 #0 [sw]", "pci", "bttv", 0x040000, 0x109e});
    const std::string smbus = "it is a PC's SMBus host, where memory modules keep their SPD EEPROMs at 0x50-0x57";
    for (const auto &[setting, message] : std::vector<std::pair<std::string, std::string>>{
             {"bt878 #0 [sw]",
              "KORIN_I2C_BUS=\"bt878 #0 [sw]\" names several TV card buses (i2c-3 on PCI device 0000:04:00.0, "
              "i2c-7 on PCI device 0000:08:00.0); set it to one's PCI device instead (a bus number may change at "
              "the next boot)"},
             {"SMBus I801 adapter at f000",
              "KORIN_I2C_BUS=\"SMBus I801 adapter at f000\" names no TV card bus; refusing i2c-0 \"SMBus I801 "
              "adapter at f000\": " + smbus + "; i2c-1 \"SMBus I801 adapter at f000\": " + smbus}}) {
        SCOPED_TRACE(setting);
        Choose(setting);
        EXPECT_FALSE(Open());
        EXPECT_EQ(why, message);
    }
    EXPECT_TRUE(bus.calls.empty());
}

// The setting starts with the number of a card that is present, so the refusal must come from the
// newline and not from a failed match. The character 3 is at offset 0, which puts the newline,
// 0x0A, at offset 1.
TEST_F(I2cDevTest, AControlCharacterInTheSettingIsRefused) {
    sysfs.Add(fake::Bt878(3));
    Choose("3\nHWInit -> 1");
    EXPECT_FALSE(Open());
    EXPECT_EQ(why, "KORIN_I2C_BUS holds a control character (0x0A at offset 1); it is refused");
    EXPECT_TRUE(bus.calls.empty());
}

// An adapter's name is the kernel's copy of whatever its driver was given.
// Each kind of message names it once, cut and escaped by the one function
// that does so; what shows the message (the trace, the library's last
// error, the tool) escapes nothing in it again.
struct NameInMessage {
    const char *label;
    std::vector<FakeAdapter> adapters;
    const char *setting;  // KORIN_I2C_BUS; null: unset
    int open_errno;       // of the node's open; 0: it opens
    std::string why;
    std::string card = "";  // the card named for the user; empty: not checked
};

void PrintTo(const NameInMessage &r, std::ostream *os) { *os << r.label; }

class NamesInMessages : public I2cDevTest, public ::testing::WithParamInterface<NameInMessage> {};

TEST_P(NamesInMessages, EscapedOnce) {
    const NameInMessage &row = GetParam();
    for (const FakeAdapter &a : row.adapters) sysfs.Add(a);
    if (row.setting) Choose(row.setting);
    bus.open_errno = row.open_errno;
    fake::NamedCard().clear();

    EXPECT_FALSE(Open());
    EXPECT_EQ(why, row.why);
    EXPECT_TRUE(fake::Traced("# i2c-dev: " + row.why));
    if (!row.card.empty()) {
        EXPECT_EQ(fake::NamedCard(), row.card);
    }
    EXPECT_EQ(bus.Writes(), 0);
}

const std::string kTooLong = "its name is longer than the kernel allows an adapter's name to be";

INSTANTIATE_TEST_SUITE_P(
    Rows, NamesInMessages,
    ::testing::Values(
        NameInMessage{"Seen", {FakeAdapter{0, fake::OddName(), "platform", "i2c-gpio"}}, nullptr, 0,
                      "no TV card I2C bus found; seen: i2c-0 " + fake::OddNameShown() + " (" + kTooLong + ")"},
        NameInMessage{"Refused", {FakeAdapter{0, fake::OddName(), "platform", "i2c-gpio"}}, "0", 0,
                      "refusing i2c-0 " + fake::OddNameShown() + ": " + kTooLong},
        // The setting is quoted as a name is.
        NameInMessage{"MatchesNone", {FakeAdapter{0, fake::OddName(), "platform", "i2c-gpio"}}, "a\"b\\c", 0,
                      "KORIN_I2C_BUS=\"a\\\"b\\\\c\" matches no I2C adapter; seen: i2c-0 " + fake::OddNameShown() +
                          " (" + kTooLong + ")"},
        NameInMessage{"SeveralCards", {fake::Bt878EndingInControl(), fake::Saa7134(5)}, nullptr, 0,
                      "more than one TV card I2C bus (i2c-3 " + fake::Bt878EndingInControlShown() +
                          " on PCI device 0000:04:00.0, i2c-5 \"saa7134[0]\" on PCI device 0000:06:00.0); set "
                          "KORIN_I2C_BUS to the PCI device, adapter name or bus number of the card to program"},
        // A set-up failure names the card chosen, as the card named for
        // the user does.
        NameInMessage{"CardNamed", {fake::Bt878EndingInControl()}, nullptr, ENOENT,
                      "/dev/i2c-3 does not exist although sysfs lists i2c-3 " + fake::Bt878EndingInControlShown() +
                          " (is udev running?)",
                      "I2C adapter i2c-3 " + fake::Bt878EndingInControlShown() +
                          ", /dev/i2c-3, PCI device 0000:04:00.0"}),
    [](const ::testing::TestParamInfo<NameInMessage> &info) { return std::string(info.param.label); });

// Nothing was added to the tree, and that must read as a missing module, with advice on loading
// it. The next test calls LoadI2cDev on the same empty tree and gets a different message, so the
// two states must stay distinct.
TEST_F(I2cDevTest, WithoutTheI2cDevModule) {
    EXPECT_FALSE(Open());
    EXPECT_EQ(why, "the i2c-dev module is not loaded (try: sudo modprobe i2c-dev)");
    EXPECT_TRUE(fake::Traced("# i2c-dev: the i2c-dev module is not loaded"));
    EXPECT_TRUE(bus.calls.empty());
}

TEST_F(I2cDevTest, WithNoAdaptersAtAll) {
    // Makes the module look loaded without registering an adapter; without this call the message
    // would be the one about modprobe.
    sysfs.LoadI2cDev();
    EXPECT_FALSE(Open());
    EXPECT_EQ(why, "no TV card I2C bus found: no I2C adapters are registered");
    EXPECT_TRUE(bus.calls.empty());
}

// --- Setting up the device -----------------------------------------------

struct SetupFailure {
    const char *label;
    std::function<void(fake::Bus &)> arrange;
    std::vector<std::string> says;
    int slave_requests;  // how far the set-up got
    // Advice that would not work here: a group the machine lacks, a step
    // already taken.
    std::vector<std::string> never = {};
};

class DeviceSetupFails : public I2cDevTest, public ::testing::WithParamInterface<SetupFailure> {};

TEST_P(DeviceSetupFails, StopsBeforeAnyTransferAndReleasesTheDevice) {
    sysfs.Add(fake::Bt878(3));
    GetParam().arrange(bus);

    EXPECT_FALSE(Open());

    for (const std::string &text : GetParam().says)
        EXPECT_NE(why.find(text), std::string::npos) << why;
    for (const std::string &text : GetParam().never)
        EXPECT_EQ(why.find(text), std::string::npos) << why;
    EXPECT_EQ(bus.CountIoctl(I2C_SLAVE), GetParam().slave_requests);
    EXPECT_TRUE(bus.Transfers().empty());
    EXPECT_EQ(bus.Count(Kind::Close), bus.Count(Kind::Open) - (bus.open_errno ? 1 : 0));
    EXPECT_TRUE(fake::Traced("# i2c-dev: " + why));

    // A failed open leaves nothing half-usable behind.
    const size_t before = bus.calls.size();
    EXPECT_EQ(kI2cDevBackend.write_byte(kEeprom, 0x41, 0x0A), BusResult::Error);
    EXPECT_EQ(bus.calls.size(), before);

    // The report meets the same failure, by the same code, in the same words.
    const korin::i2cdev::Diagnosis d = korin::i2cdev::Diagnose();
    ASSERT_EQ(d.adapters.size(), 1u);
    const korin::i2cdev::AdapterCheck &c = d.adapters[0];
    EXPECT_FALSE(c.ready);
    EXPECT_EQ(c.remedy.empty() ? c.reason : c.reason + "; " + c.remedy, why);
    EXPECT_TRUE(bus.Transfers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceSetupFails,
    ::testing::Values(
        // Away from the seat, on a node only root may open: the whole advice,
        // naming a group i2c only where there is one.
        SetupFailure{"NoPermission",
                     [](fake::Bus &b) {
                         b.open_errno = EACCES;
                         b.at_seat = false;
                         b.group_names[115] = "i2c";
                     },
                     {"no permission to open /dev/i2c-3 read-write",
                      "the package's udev rule grants it to the user logged in at the machine's own seat",
                      "i2c group",
                      "sudo chgrp i2c /dev/i2c-3"},
                     0,
                     {"once i2c-dev is loaded"}},
        SetupFailure{"NoPermissionNoGroupI2c",
                     [](fake::Bus &b) {
                         b.open_errno = EACCES;
                         b.at_seat = false;
                     },
                     {"no permission to open /dev/i2c-3 read-write",
                      "the package's udev rule grants it to the user logged in at the machine's own seat",
                      "sudo chown $USER /dev/i2c-3"},
                     0,
                     {"i2c group", "-aG i2c", "chgrp i2c", "once i2c-dev is loaded"}},
        SetupFailure{"NoDeviceNode", [](fake::Bus &b) { b.open_errno = ENOENT; },
                     {"/dev/i2c-3 does not exist"},
                     0},
        SetupFailure{"LockHeld", [](fake::Bus &b) { b.flock_errno = EWOULDBLOCK; },
                     {"another program is using /dev/i2c-3"},
                     0},
        SetupFailure{"PlainI2cOnly", [](fake::Bus &b) { b.funcs = I2C_FUNC_I2C; },
                     {"i2c-3 \"bt878 #0 [sw]\" cannot do SMBus byte-data reads and writes"},
                     0},
        SetupFailure{"NoByteDataWrite",
                     [](fake::Bus &b) {
                         b.funcs = I2C_FUNC_I2C | I2C_FUNC_SMBUS_READ_BYTE_DATA;
                     },
                     {"cannot do SMBus byte-data reads and writes"},
                     0},
        SetupFailure{"FunctionalityUnknown", [](fake::Bus &b) { b.funcs_errno = ENOTTY; },
                     {"cannot ask i2c-3 \"bt878 #0 [sw]\" what it supports"},
                     0},
        SetupFailure{"AddressOwnedByKernelDriver", [](fake::Bus &b) { b.slave_errno = EBUSY; },
                     {"a kernel driver owns address 0x50 on i2c-3 \"bt878 #0 [sw]\"; unbind it first: echo "
                      "3-0050 | sudo tee /sys/bus/i2c/devices/3-0050/driver/unbind"},
                     1},
        SetupFailure{"AddressRejected", [](fake::Bus &b) { b.slave_errno = EINVAL; },
                     {"cannot address the EEPROM at 0x50 on i2c-3"},
                     1}),
    [](const ::testing::TestParamInfo<SetupFailure> &info) { return info.param.label; });

TEST_F(I2cDevTest, ForcedAddressingWouldBeSeen) {
    // The checks after every test rely on the fake noticing a forced
    // address; show that it does.
    sysfs.Add(fake::Bt878(3));
    ASSERT_TRUE(Open()) << why;
    // Call 0 is the open and call 1 the lock, the first call that carries the descriptor as an
    // argument.
    const int fd = bus.calls[1].fd;  // the descriptor the lock was taken on
    // Goes straight through the system call table, past the back-end, which would not make this
    // request.
    korin::i2c_sys::Sys().ioctl(fd, I2C_SLAVE_FORCE, kEeprom);
    EXPECT_EQ(bus.CountIoctl(I2C_SLAVE_FORCE), 1);
    // TearDown expects no forced address among the calls, so the one made on purpose has to be
    // forgotten.
    bus.calls.clear();
}

// --- Transfers -----------------------------------------------------------

TEST_F(I2cDevTest, EachByteIsOneSmbusByteDataTransfer) {
    sysfs.Add(fake::Bt878(3));
    ASSERT_TRUE(Open()) << why;
    // Pairs of offset and value. The writes all come before the reads, and both follow this order,
    // which the indexing further down relies on.
    const std::vector<std::pair<uint8_t, uint8_t>> image = {
        {0x41, 0x0A}, {0x42, 0x97}, {0xFC, 0x00}, {0xFD, 0x01}, {0xFE, 0x3A}, {0xFF, 0x5C}};

    for (auto [offset, value] : image)
        EXPECT_EQ(kI2cDevBackend.write_byte(kEeprom, offset, value), BusResult::Ack);
    std::vector<uint8_t> read_back;
    for (auto [offset, value] : image) {
        uint8_t v = 0;
        EXPECT_EQ(kI2cDevBackend.read_byte(kEeprom, offset, &v), BusResult::Ack);
        read_back.push_back(v);
    }

    std::vector<fake::Call> t = bus.Transfers();
    // Twelve transfers for six bytes: one for each write and one for each read, with no extra
    // probing and no retries.
    ASSERT_EQ(t.size(), 2 * image.size());
    for (size_t i = 0; i < image.size(); ++i) {
        SCOPED_TRACE(i);
        const fake::Call &w = t[i];
        // The reads follow all the writes, so the read of pair i is transfer 6 + i. For the third
        // pair, offset 0xFC, the write is t[2] and the read t[8].
        const fake::Call &r = t[image.size() + i];
        EXPECT_EQ(w.read_write, I2C_SMBUS_WRITE);
        EXPECT_EQ(w.size, static_cast<uint32_t>(I2C_SMBUS_BYTE_DATA));
        EXPECT_EQ(w.command, image[i].first);
        EXPECT_EQ(w.byte, image[i].second);
        EXPECT_EQ(w.address, kEeprom);
        EXPECT_EQ(r.read_write, I2C_SMBUS_READ);
        EXPECT_EQ(r.size, static_cast<uint32_t>(I2C_SMBUS_BYTE_DATA));
        EXPECT_EQ(r.command, image[i].first);
        // Looks into the fake part's memory directly, so a write and a read that were wrong in the
        // same way could not hide each other.
        EXPECT_EQ(bus.eeprom.memory[image[i].first], image[i].second);
        EXPECT_EQ(read_back[i], image[i].second);
    }
}

TEST_F(I2cDevTest, OneAttemptPerCallWhileThePartIsBusy) {
    // The core does the waiting; the back-end reports each answer as it is.
    sysfs.Add(fake::Bt878(3));
    ASSERT_TRUE(Open()) << why;
    // After an accepted write the fake leaves the next two transfers unacknowledged. The write at
    // 0x41 starts the cycle, the write and the read at 0x42 use up the two refusals, and the
    // second read gets through.
    bus.eeprom.busy_after_write = 2;
    bus.eeprom.memory[0x42] = 0x97;

    // A marker that differs from the stored 0x97 and from the refused 0x11, so any change of v by
    // the failed read would show.
    uint8_t v = 0xAB;
    EXPECT_EQ(kI2cDevBackend.write_byte(kEeprom, 0x41, 0x0A), BusResult::Ack);
    EXPECT_EQ(kI2cDevBackend.write_byte(kEeprom, 0x42, 0x11), BusResult::Nak);
    EXPECT_EQ(kI2cDevBackend.read_byte(kEeprom, 0x42, &v), BusResult::Nak);
    EXPECT_EQ(v, 0xAB) << "a transfer without acknowledge delivered a value";
    EXPECT_EQ(kI2cDevBackend.read_byte(kEeprom, 0x42, &v), BusResult::Ack);

    EXPECT_EQ(v, 0x97) << "the write during the write cycle must not have landed";
    // Four calls made four transfers; a retry inside the back-end would raise the count.
    EXPECT_EQ(bus.Transfers().size(), 4u);
}

struct ErrnoCase {
    FakeAdapter adapter;
    // The errno that the fake's transfers fail with.
    int err;
    BusResult expected;
};

// Shows the adapter along with the error text, because the same errno can have a different
// expected result on another adapter.
void PrintTo(const ErrnoCase &p, std::ostream *os) {
    fake::PrintTo(p.adapter, os);
    *os << " answering " << std::strerror(p.err);
}

class MapsErrno : public I2cDevTest, public ::testing::WithParamInterface<ErrnoCase> {};

TEST_P(MapsErrno, ForWritesAndReads) {
    const ErrnoCase p = GetParam();
    sysfs.Add(p.adapter);
    ASSERT_TRUE(Open()) << why;
    // Set only after the open, so that the fault meets the transfers and not the set-up.
    bus.eeprom.fault_errno = p.err;

    uint8_t v = 0;
    EXPECT_EQ(kI2cDevBackend.write_byte(kEeprom, 0x41, 0x0A), p.expected);
    EXPECT_EQ(kI2cDevBackend.read_byte(kEeprom, 0x42, &v), p.expected);

    const std::string failure = "failed: " + std::string(std::strerror(p.err));
    if (p.expected == BusResult::Error) {
        // The trace names the direction, the offset and the bus, so someone reading it can tell
        // which byte failed.
        EXPECT_TRUE(fake::Traced("# i2c-dev: write at 0x41 on i2c-3 " + failure));
        EXPECT_TRUE(fake::Traced("# i2c-dev: read at 0x42 on i2c-3 " + failure));
    } else {
        // A missing acknowledge is an ordinary answer while the part is busy. It must not be
        // traced as a failure, or each poll would add a line.
        EXPECT_FALSE(fake::Traced(failure));
    }
}

// On bus 3, like the other parameters of MapsErrno, because the trace text that test expects names
// i2c-3.
FakeAdapter Cx88() { return {3, "cx88[0]", "pci", "cx8800", 0x040000, 0x14f1}; }
FakeAdapter Cx23885() { return {3, "cx23885[0]", "pci", "cx23885", 0x040000, 0x14f1}; }

// The result depends on adapter and errno together. EIO is an Error on the bt878 marked [sw] and a
// Nak on the one marked [hw], so a table by errno alone could not satisfy both. Mapping a real
// fault to Nak would make a caller keep waiting for a part that cannot answer.
INSTANTIATE_TEST_SUITE_P(
    Adapters, MapsErrno,
    ::testing::Values(
        // Bit-banged buses: a missing acknowledge is ENXIO, EIO a real fault.
        ErrnoCase{fake::Bt878(3), ENXIO, BusResult::Nak},
        ErrnoCase{fake::Bt878(3), EREMOTEIO, BusResult::Nak},
        ErrnoCase{fake::Bt878(3), EAGAIN, BusResult::Nak},
        ErrnoCase{fake::Bt878(3), EIO, BusResult::Error},
        ErrnoCase{fake::Bt878(3), ETIMEDOUT, BusResult::Error},
        ErrnoCase{fake::Bt878(3), EOPNOTSUPP, BusResult::Error},
        ErrnoCase{Cx88(), ENXIO, BusResult::Nak}, ErrnoCase{Cx88(), EIO, BusResult::Error},
        // Hardware masters report every missing acknowledge as EIO.
        ErrnoCase{fake::Bt878(3, 0, "hw"), EIO, BusResult::Nak},
        ErrnoCase{fake::Saa7134(3), EIO, BusResult::Nak},
        ErrnoCase{Cx23885(), EIO, BusResult::Nak},
        // A stuck bus is a fault everywhere.
        ErrnoCase{fake::Bt878(3, 0, "hw"), ETIMEDOUT, BusResult::Error},
        ErrnoCase{fake::Saa7134(3), ETIMEDOUT, BusResult::Error}));

TEST_F(I2cDevTest, AbsentPartNeverAcknowledges) {
    sysfs.Add(fake::Bt878(3));
    ASSERT_TRUE(Open()) << why;
    // The open before this has already succeeded, as setting the address does not contact the
    // part. Its absence therefore shows only at the first transfer.
    bus.eeprom.present = false;

    uint8_t v = 0;
    EXPECT_EQ(kI2cDevBackend.read_byte(kEeprom, 0x00, &v), BusResult::Nak);
    EXPECT_EQ(kI2cDevBackend.write_byte(kEeprom, 0x41, 0x0A), BusResult::Nak);
    // 0xFF is what the fake's memory held beforehand, so the write that got no acknowledge stored
    // nothing.
    EXPECT_EQ(bus.eeprom.memory[0x41], 0xFF);
}

// cx23885 does not report missing acknowledges on data, so polling cannot
// see the write cycle end: every write waits out the longest cycle itself.
TEST_F(I2cDevTest, AWriteOnABusWithoutDataAcknowledgesWaitsOutTheCycle) {
    sysfs.Add(Cx23885());
    ASSERT_TRUE(Open()) << why;
    // A steady clock cannot be set back, so the measured time is not upset by a change of the
    // system time.
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(kI2cDevBackend.write_byte(kEeprom, 0x41, 0x0A), BusResult::Ack);
    // Only a lower bound is checked; a slow machine makes the write take longer and cannot fail
    // the test.
    EXPECT_GE(std::chrono::steady_clock::now() - before, korin::kWriteCycleLimit);
    EXPECT_EQ(bus.eeprom.memory[0x41], 0x0A);
}

TEST_F(I2cDevTest, TalksToNoDeviceButTheCardEeprom) {
    sysfs.Add(fake::Bt878(3));
    ASSERT_TRUE(Open()) << why;
    // 0x51 and 0x57 lie in the usual EEPROM range beside the card's address. 0xA0 is 0x50 shifted
    // left by one bit, the form that includes the read/write bit, and must not be taken for the
    // same device.
    for (uint8_t device : {0x00, 0x51, 0x57, 0x7F, 0xA0}) {
        // Without the cast the byte would be printed as a character instead of a number.
        SCOPED_TRACE(static_cast<int>(device));
        uint8_t v = 0;
        EXPECT_EQ(kI2cDevBackend.write_byte(device, 0x41, 0x0A), BusResult::Error);
        EXPECT_EQ(kI2cDevBackend.read_byte(device, 0x41, &v), BusResult::Error);
        char text[64];
        std::snprintf(text, sizeof text, "device 0x%02X is not the card EEPROM at 0x50", device);
        EXPECT_TRUE(fake::Traced(text));
    }
    EXPECT_TRUE(bus.Transfers().empty());
    // The one request is from the open. A foreign address must not make the back-end point the
    // descriptor at another device.
    EXPECT_EQ(bus.CountIoctl(I2C_SLAVE), 1);
}

// Open is not called here, so the test also relies on the close in TearDown having left no bus
// open from an earlier test.
TEST_F(I2cDevTest, TransfersNeedAnOpenBus) {
    uint8_t v = 0;
    EXPECT_EQ(kI2cDevBackend.write_byte(kEeprom, 0x41, 0x0A), BusResult::Error);
    EXPECT_EQ(kI2cDevBackend.read_byte(kEeprom, 0x41, &v), BusResult::Error);
    EXPECT_TRUE(bus.calls.empty());
    EXPECT_TRUE(fake::Traced("# i2c-dev: write refused: the bus is not open"));
}

// --- Releasing -----------------------------------------------------------

TEST_F(I2cDevTest, CloseUnlocksThenClosesAndEndsTransfers) {
    sysfs.Add(fake::Bt878(3));
    ASSERT_TRUE(Open()) << why;
    // Both calls checked at the end must use this same descriptor.
    const int fd = bus.calls[1].fd;  // the descriptor the lock was taken on

    kI2cDevBackend.close();

    // The index size() - 2 is unsigned and would wrap round to a huge value with fewer than two
    // calls, so the test stops here in that case.
    ASSERT_GE(bus.calls.size(), 2u);
    // The unlock needs a descriptor that is still open, so it has to be the call just before the
    // close.
    const fake::Call &unlock = bus.calls[bus.calls.size() - 2];
    const fake::Call &close = bus.calls.back();
    EXPECT_EQ(unlock.kind, Kind::Flock);
    EXPECT_EQ(unlock.flags, LOCK_UN);
    EXPECT_EQ(unlock.fd, fd);
    EXPECT_EQ(close.kind, Kind::Close);
    EXPECT_EQ(close.fd, fd);
    EXPECT_FALSE(bus.IsOpen());

    // After the close a transfer is refused without reaching the bus, just as before the first
    // open.
    EXPECT_EQ(kI2cDevBackend.write_byte(kEeprom, 0x41, 0x0A), BusResult::Error);
    EXPECT_TRUE(bus.Transfers().empty());
}

TEST_F(I2cDevTest, OpeningAgainReleasesTheFirstDevice) {
    sysfs.Add(fake::Bt878(3));
    ASSERT_TRUE(Open()) << why;
    // The fake hands out one descriptor; a leaked one makes this fail.
    ASSERT_TRUE(Open()) << why;
    // Two opens and one close: the first device was released, and the second is still held until
    // TearDown closes it.
    EXPECT_EQ(bus.Count(Kind::Open), 2);
    EXPECT_EQ(bus.Count(Kind::Close), 1);
    EXPECT_EQ(kI2cDevBackend.write_byte(kEeprom, 0x41, 0x0A), BusResult::Ack);
}

// Looks only at the table and calls nothing through it, so it needs no fake tree or bus. A null
// entry would crash the caller that uses it.
TEST(I2cDevTable, IsComplete) {
    EXPECT_STREQ(kI2cDevBackend.name, "i2c-dev");
    EXPECT_NE(kI2cDevBackend.open, nullptr);
    EXPECT_NE(kI2cDevBackend.write_byte, nullptr);
    EXPECT_NE(kI2cDevBackend.read_byte, nullptr);
    EXPECT_NE(kI2cDevBackend.close, nullptr);
    EXPECT_EQ(kI2cDevBackend.poll_interval_us, 1000u);
}

}  // namespace

// --- A hostile sysfs or /dev ----------------------------------------------
// What another user, a broken driver or a planted node could present. Each
// case is refused with its reason, and nothing reaches the bus: the card's
// EEPROM keeps every byte.

namespace hostile {

namespace fs = std::filesystem;

// The PCI device the fake tree puts a bus-3 adapter on.
std::string PciDir(const std::string &root) { return root + "/devices/pci0000:00/0000:04:00.0"; }
// The i2c-dev class entry of bus 3, which holds the name and dev files that the cases change.
std::string ClassDir(const std::string &root) { return root + "/class/i2c-dev/i2c-3"; }

// Removes the old entry first, so that a new file is created in its place; if the entry were a
// link, the link would go and its target stay as it was.
void Overwrite(const std::string &file, const std::string &content) {
    fs::remove(file);
    ts::WriteFile(file, content);
}

struct Case {
    const char *label;
    // Changes the tree (root) or the fake device after a bt878 is put on bus 3.
    std::function<void(const std::string &root, fake::Bus &bus)> arrange;
    // Most cases name bus 3, so the reason comes back as a direct refusal and not inside the list
    // of adapters seen.
    const char *setting;  // KORIN_I2C_BUS, or "" for none
    std::string says;     // the whole reason given
    // True for the cases about the node's own type and number, which are found out on the opened
    // node. What sysfs alone gives away is refused before the open.
    bool opened;          // whether the node was opened at all (and then closed)
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

// These two strings are defined ahead of the suite that calls Cases, so they are initialised by
// the time it builds its messages.
const std::string kCard = "i2c-3 \"bt878 #0 [sw]\"";
const std::string kLooks = "it is named like a bttv card's bus, but ";

// Several values would pass a lenient number parser. Taken modulo 2^32, -0xffffef62 is 0x109e, the
// expected vendor, and the low 32 bits of 0x1000040000 are 0x040000, a multimedia class. Likewise
// 89:03 would read as 89:3, and 109e is the right vendor without its prefix. Each must count as
// unknown, so parsing has to be strict about sign, prefix, length and trailing text.
std::vector<Case> Cases() {
    return {
        {"NodeOfAnotherDevice", [](const std::string &, fake::Bus &b) { b.node_minor = 0; }, "",
         "refusing /dev/i2c-3: it is not the i2c-dev node of " + kCard + " (device 89:0, where sysfs gives 89:3)",
         true},
        {"NodeOfAnotherMajor", [](const std::string &, fake::Bus &b) { b.node_major = 8; }, "3",
         "refusing /dev/i2c-3: it is not the i2c-dev node of " + kCard + " (device 8:3, where sysfs gives 89:3)",
         true},
        {"NodeThatIsAFile", [](const std::string &, fake::Bus &b) { b.node_type = S_IFREG; }, "",
         "refusing /dev/i2c-3: it is not the i2c-dev node of " + kCard +
             " (not a character device, where sysfs gives 89:3)",
         true},
        {"NoDeviceNumber", [](const std::string &r, fake::Bus &) { fs::remove(ClassDir(r) + "/dev"); }, "3",
         "refusing " + kCard + ": " + kLooks + "sysfs does not give the device number of its i2c-dev node", false},
        {"DeviceNumberWithLeadingZero", [](const std::string &r, fake::Bus &) { Overwrite(ClassDir(r) + "/dev", "89:03"); },
         "3", "refusing " + kCard + ": " + kLooks + "sysfs does not give the device number of its i2c-dev node",
         false},
        {"NegativeDeviceNumber", [](const std::string &r, fake::Bus &) { Overwrite(ClassDir(r) + "/dev", "89:-3"); },
         "3", "refusing " + kCard + ": " + kLooks + "sysfs does not give the device number of its i2c-dev node",
         false},
        {"SignedVendor", [](const std::string &r, fake::Bus &) { Overwrite(PciDir(r) + "/vendor", "-0xffffef62"); },
         "3", "refusing " + kCard + ": " + kLooks + "its PCI vendor is unknown, not 0x109e", false},
        {"VendorWithoutPrefix", [](const std::string &r, fake::Bus &) { Overwrite(PciDir(r) + "/vendor", "109e"); },
         "3", "refusing " + kCard + ": " + kLooks + "its PCI vendor is unknown, not 0x109e", false},
        {"VendorWithTrailingText", [](const std::string &r, fake::Bus &) { Overwrite(PciDir(r) + "/vendor", "0x109e x"); },
         "3", "refusing " + kCard + ": " + kLooks + "its PCI vendor is unknown, not 0x109e", false},
        {"ClassTooLong", [](const std::string &r, fake::Bus &) { Overwrite(PciDir(r) + "/class", "0x1000040000"); },
         "3", "refusing " + kCard + ": " + kLooks + "its PCI device is not a multimedia device (class unknown)",
         false},
        {"HugeName",
         [](const std::string &r, fake::Bus &) {
             // The name has 13 characters before the blanks. The message shows those and 34
             // blanks, 47 characters in all, and then three dots, so a huge name cannot flood the
             // message.
             Overwrite(ClassDir(r) + "/name", "bt878 #0 [sw]" + std::string(30000, ' '));
         },
         "", "no TV card I2C bus found; seen: i2c-3 \"bt878 #0 [sw]" + std::string(34, ' ') +
                 "...\" (its name is longer than the kernel allows an adapter's name to be)",
         false},
        // The kernel names its entries i2c-N with no leading zero; anything
        // else is no adapter, even when its number would match.
        {"EntryWithLeadingZero",
         [](const std::string &r, fake::Bus &) {
             // The card's only entry is renamed while the class directory stays, so the answer is
             // that no adapters are registered and not that the module is missing.
             fs::rename(ClassDir(r), r + "/class/i2c-dev/i2c-03");
         },
         "3", "no TV card I2C bus found: no I2C adapters are registered", false},
        {"SettingWithLeadingZero", [](const std::string &, fake::Bus &) {}, "03",
         "KORIN_I2C_BUS=\"03\" matches no I2C adapter; seen: " + kCard + " (TV card)", false},
    };
}

}  // namespace hostile

class HostileSysfs : public I2cDevTest, public ::testing::WithParamInterface<hostile::Case> {};

// Starts from a card that would be accepted, spoils one thing, and expects the exact reason with
// the EEPROM unchanged. The spoiling has to follow Add, since it edits what Add put in the tree.
TEST_P(HostileSysfs, IsRefusedAndTheCardIsUntouched) {
    const hostile::Case &c = GetParam();
    sysfs.Add(fake::Bt878(3));
    c.arrange(dir.path(), bus);
    // Each byte holds its own offset, so a stray write shows up wherever it lands unless it
    // happens to store that very value.
    for (int i = 0; i < 256; ++i) bus.eeprom.memory[i] = uint8_t(i);
    // A case with an empty setting leaves the variable unset, so the back-end makes the choice
    // itself.
    if (*c.setting) Choose(c.setting);

    EXPECT_FALSE(Open());
    EXPECT_EQ(why, c.says);
    EXPECT_TRUE(fake::Traced("# i2c-dev: " + c.says));
    EXPECT_EQ(bus.Count(Kind::Open), c.opened ? 1 : 0);
    // A node opened for checking must be closed again when it is refused.
    EXPECT_EQ(bus.Count(Kind::Close), bus.Count(Kind::Open));
    // Neither an ioctl nor a lock may reach a node that is not the expected one, so its identity
    // has to be checked right after the open and before the rest of the set-up.
    EXPECT_EQ(bus.Count(Kind::Ioctl), 0);
    EXPECT_EQ(bus.Count(Kind::Flock), 0);
    EXPECT_FALSE(bus.IsOpen());
    for (int i = 0; i < 256; ++i) EXPECT_EQ(bus.eeprom.memory[i], uint8_t(i)) << i;
    // Nothing half-open is left to write through.
    EXPECT_EQ(kI2cDevBackend.write_byte(kEeprom, 0x41, 0x0A), BusResult::Error);
    // The write above tried to store 0x0A here; the byte still holds its own offset.
    EXPECT_EQ(bus.eeprom.memory[0x41], 0x41);
}

// Names each test after its label, so the labels must be unique and made of characters GoogleTest
// allows in a test name.
INSTANTIATE_TEST_SUITE_P(Cases, HostileSysfs, ::testing::ValuesIn(hostile::Cases()),
                         [](const auto &info) { return std::string(info.param.label); });

// A cx23885 card's EEPROM is on the first of its three buses; the others
// are refused even by number, and without a setting the first is the card.
TEST_F(I2cDevTest, OnlyTheFirstBusOfACx23885IsItsCard) {
    for (const FakeAdapter &a : fake::Cx23885Card({4, 5, 6}, 0, "0000:03:00.0")) sysfs.Add(a);
    // One later bus is given as a bare number and the other as i2c-N, so both spellings meet the
    // same refusal.
    for (const char *later : {"5", "i2c-6"}) {
        SCOPED_TRACE(later);
        Choose(later);
        EXPECT_FALSE(Open());
        // Takes the last character, 5 from "5" and 6 from "i2c-6". This works only while the bus
        // numbers here have one digit.
        const std::string n = std::string(later).substr(std::string(later).size() - 1);
        EXPECT_EQ(why, "refusing i2c-" + n +
                           " \"cx23885[0]\": it is a later bus of a cx23885 card, whose EEPROM is on its first "
                           "bus, i2c-4");
    }
    EXPECT_TRUE(bus.calls.empty());

    ts::UnsetEnv("KORIN_I2C_BUS");
    ASSERT_TRUE(Open()) << why;
    // Buses 5 and 6 are not candidates, so no choice between several cards arises and bus 4 is
    // opened.
    EXPECT_EQ(bus.calls[0].path, "/dev/i2c-4");
}

// Two cx23885 cards: each one's first bus is a card, so the user chooses.
TEST_F(I2cDevTest, TwoCx23885CardsEachOfferTheirFirstBus) {
    for (const FakeAdapter &a : fake::Cx23885Card({4, 5, 6}, 0, "0000:03:00.0")) sysfs.Add(a);
    for (const FakeAdapter &a : fake::Cx23885Card({7, 8, 9}, 1, "0000:05:00.0")) sysfs.Add(a);
    EXPECT_FALSE(Open());
    EXPECT_EQ(why,
              "more than one TV card I2C bus (i2c-4 \"cx23885[0]\" on PCI device 0000:03:00.0, i2c-7 "
              "\"cx23885[1]\" on PCI device 0000:05:00.0); set KORIN_I2C_BUS to the PCI device, adapter name or bus "
              "number of the card to program");
    Choose("7");
    ASSERT_TRUE(Open()) << why;
    EXPECT_EQ(bus.calls[0].path, "/dev/i2c-7");
}

// --- The report of what the machine offers -------------------------------
// Diagnose walks a run's checks over every adapter and reads one byte from
// each card's EEPROM; nothing is ever written, and every node it opens it
// gives back.

namespace diagnosis {

using korin::i2cdev::AdapterCheck;
using korin::i2cdev::Diagnosis;

// What one adapter's check must say; reason and remedy whole.
struct Seen {
    int bus;
    bool accepted;
    std::optional<bool> openable, driver, answers;
    bool ready;
    std::string reason, remedy = "";
};

struct Case {
    const char *label;
    std::function<void(fake::Sysfs &, fake::Bus &)> arrange;
    const char *setting;  // KORIN_I2C_BUS, or "" for none
    bool loaded;
    std::vector<Seen> adapters;
    int chosen_bus;  // -1: none
    bool ready;
    std::string choice_failure;  // its beginning; "" when a bus is chosen
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

const std::string kBt = "i2c-3 \"bt878 #0 [sw]\"";
const std::string kSmbus = "it is a PC's SMBus host, where memory modules keep their SPD EEPROMs at 0x50-0x57";
// With a group i2c on the machine, and without one (a fresh system).
const std::string kGeneralAdvice =
    "the package's udev rule grants it to the user logged in at the machine's own seat; otherwise add your user "
    "to the i2c group (sudo usermod -aG i2c $USER, then log in again) or run: sudo chgrp i2c /dev/i2c-3 && sudo "
    "chmod g+rw /dev/i2c-3";
const std::string kAdviceWithoutGroup =
    "the package's udev rule grants it to the user logged in at the machine's own seat; otherwise, until the next "
    "boot, give it to your user: sudo chown $USER /dev/i2c-3";
const std::string kApplyRule =
    "install the package's udev rule, which grants the node to the user at the seat, and apply it: sudo udevadm "
    "trigger --action=change --subsystem-match=i2c-dev";
const std::string kNoGrant = "it has no uaccess grant for this user";
const std::string kRootOnly = "its group root may not open it either (mode 0600)";

void PcWithBt878(fake::Sysfs &s, fake::Bus &) {
    s.Add(fake::SmbusI801(0));
    s.Add(fake::Bt878(3));
}
Seen SmbusSeen() { return {0, false, {}, {}, {}, false, kSmbus}; }
Seen Bt878Ready() { return {3, true, true, false, true, true, ""}; }
Seen Bt878NoAccess(const std::string &causes, const std::string &remedy) {
    return {3, true, false, {}, {}, false, "no permission to open /dev/i2c-3 read-write (" + causes + ")", remedy};
}
// The node belongs to group i2c, which may open it.
void I2cGroupNode(fake::Bus &b) {
    b.node_group = 115;
    b.node_mode = 0660;
    b.group_names[115] = "i2c";
}

std::vector<Case> Cases() {
    return {
        {"NoModule", [](fake::Sysfs &, fake::Bus &) {}, "", false, {}, -1, false,
         "the i2c-dev module is not loaded (try: sudo modprobe i2c-dev)"},
        // Every remedy as this user can run it: "as root:" without sudo (a
        // minimal system), the bare command for root, sudo or not.
        {"NoModuleWithoutSudo", [](fake::Sysfs &, fake::Bus &b) { b.sudo_installed = false; }, "", false, {}, -1,
         false, "the i2c-dev module is not loaded (try, as root: modprobe i2c-dev)"},
        {"NoModuleAsRoot", [](fake::Sysfs &, fake::Bus &b) { b.uid = 0; }, "", false, {}, -1, false,
         "the i2c-dev module is not loaded (try: modprobe i2c-dev)"},
        // Without i2c-dev the adapters are still there, judged without nodes.
        {"NoModuleWithACard",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             s.UnloadI2cDev();
         },
         "", false,
         {SmbusSeen(), {3, false, {}, {}, {}, false, "it is a bttv card's bus, with no node while i2c-dev is not loaded"}},
         -1, false, "the i2c-dev module is not loaded"},
        {"ModuleWithoutAdapters", [](fake::Sysfs &s, fake::Bus &) { s.LoadI2cDev(); }, "", true, {}, -1, false,
         "no TV card I2C bus found: no I2C adapters are registered"},
        {"OneCardReady", PcWithBt878, "", true, {SmbusSeen(), Bt878Ready()}, 3, true, ""},
        {"CardWithoutGrantAtTheSeat",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             b.open_errno = EACCES;
         },
         "", true, {SmbusSeen(), Bt878NoAccess(kNoGrant + "; " + kRootOnly, kApplyRule)}, 3, false, ""},
        // Someone else is at the seat: the grant is theirs.
        {"CardGrantedToAnotherUser",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             b.open_errno = EACCES;
             b.acl_users = {{1001, 6}};
         },
         "", true, {SmbusSeen(), Bt878NoAccess(kNoGrant + "; " + kRootOnly, kApplyRule)}, 3, false, ""},
        // A chmod since narrowed the ACL's mask: the grant reads only.
        {"CardGrantMasked",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             b.open_errno = EACCES;
             b.acl_users = {{1000, 6}};
             b.acl_mask = 4;
         },
         "", true, {SmbusSeen(), Bt878NoAccess(kNoGrant + "; " + kRootOnly, kApplyRule)}, 3, false, ""},
        // Granted, yet refused (a security module, say): the grant is not
        // what is missing.
        {"CardGrantedYetRefused",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             b.open_errno = EPERM;
             b.acl_users = {{1000, 6}};
         },
         "", true, {SmbusSeen(), Bt878NoAccess(kRootOnly, kAdviceWithoutGroup)}, 3, false, ""},
        {"CardGrantedYetRefusedWithAGroupI2c",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             b.open_errno = EPERM;
             b.acl_users = {{1000, 6}};
             b.group_names[115] = "i2c";
         },
         "", true, {SmbusSeen(), Bt878NoAccess(kRootOnly, kGeneralAdvice)}, 3, false, ""},
        // In a root shell $USER is root's: the user is named, quoted.
        {"CardGrantedYetRefusedWithAGroupI2cWithoutSudo",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             b.open_errno = EPERM;
             b.acl_users = {{1000, 6}};
             b.group_names[115] = "i2c";
             b.sudo_installed = false;
             b.user_names[1000] = "d'arcy";
         },
         "", true,
         {SmbusSeen(),
          Bt878NoAccess(kRootOnly,
                        "the package's udev rule grants it to the user logged in at the machine's own seat; otherwise "
                        "add your user to the i2c group (as root: usermod -aG i2c 'd'\\''arcy', then log in again) or "
                        "run, as root: chgrp i2c /dev/i2c-3 && chmod g+rw /dev/i2c-3")},
         3, false, ""},
        {"CardGrantedYetRefusedWithoutSudo",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             b.open_errno = EPERM;
             b.acl_users = {{1000, 6}};
             b.sudo_installed = false;
         },
         "", true,
         {SmbusSeen(),
          Bt878NoAccess(kRootOnly,
                        "the package's udev rule grants it to the user logged in at the machine's own seat; otherwise, "
                        "until the next boot, give it to your user, as root: chown user /dev/i2c-3")},
         3, false, ""},
        {"CardWithoutGrantAtTheSeatWithoutSudo",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             b.open_errno = EACCES;
             b.sudo_installed = false;
         },
         "", true,
         {SmbusSeen(),
          Bt878NoAccess(kNoGrant + "; " + kRootOnly,
                        "install the package's udev rule, which grants the node to the user at the seat, and apply "
                        "it, as root: udevadm trigger --action=change --subsystem-match=i2c-dev")},
         3, false, ""},
        {"CardAwayFromTheSeatOutsideItsGroupWithoutSudo",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             b.open_errno = EACCES;
             b.at_seat = false;
             I2cGroupNode(b);
             b.sudo_installed = false;
         },
         "", true,
         {SmbusSeen(),
          Bt878NoAccess("this session is not at the machine's own seat, the only place udev's uaccess grant goes; "
                        "its group i2c may open it, and this user is not in that group",
                        "log in at the machine's own seat, or join group i2c (as root: usermod -aG i2c user, then "
                        "log in again)")},
         3, false, ""},
        {"CardAwayFromTheSeatOutsideItsGroup",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             b.open_errno = EACCES;
             b.at_seat = false;
             I2cGroupNode(b);
         },
         "", true,
         {SmbusSeen(),
          Bt878NoAccess("this session is not at the machine's own seat, the only place udev's uaccess grant goes; "
                        "its group i2c may open it, and this user is not in that group",
                        "log in at the machine's own seat, or join group i2c (sudo usermod -aG i2c $USER, then log "
                        "in again)")},
         3, false, ""},
        // In the group, yet refused: the group is not what is missing.
        {"CardAwayFromTheSeatInItsGroup",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             b.open_errno = EACCES;
             b.at_seat = false;
             I2cGroupNode(b);
             b.groups = {1000, 115};
         },
         "", true,
         {SmbusSeen(),
          Bt878NoAccess("this session is not at the machine's own seat, the only place udev's uaccess grant goes",
                        kGeneralAdvice)},
         3, false, ""},
        {"KernelDriverOwnsTheEeprom",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             s.AddEepromDriver(3, "at24");
             b.slave_errno = EBUSY;
         },
         "", true,
         {SmbusSeen(),
          {3, true, true, true, {}, false, "a kernel driver (at24) owns address 0x50 on " + kBt,
           "unbind it first: echo 3-0050 | sudo tee /sys/bus/i2c/devices/3-0050/driver/unbind"}},
         3, false, ""},
        {"KernelDriverOwnsTheEepromWithoutSudo",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             s.AddEepromDriver(3, "at24");
             b.slave_errno = EBUSY;
             b.sudo_installed = false;
         },
         "", true,
         {SmbusSeen(),
          {3, true, true, true, {}, false, "a kernel driver (at24) owns address 0x50 on " + kBt,
           "unbind it first, as root: echo 3-0050 | tee /sys/bus/i2c/devices/3-0050/driver/unbind"}},
         3, false, ""},
        {"KernelDriverOwnsTheEepromAsRoot",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             s.AddEepromDriver(3, "at24");
             b.slave_errno = EBUSY;
             b.uid = 0;
         },
         "", true,
         {SmbusSeen(),
          {3, true, true, true, {}, false, "a kernel driver (at24) owns address 0x50 on " + kBt,
           "unbind it first: echo 3-0050 | tee /sys/bus/i2c/devices/3-0050/driver/unbind"}},
         3, false, ""},
        {"EepromSilent",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             b.eeprom.present = false;
         },
         "", true,
         {SmbusSeen(),
          {3, true, true, false, false, false, "the EEPROM at 0x50 on " + kBt + " does not answer a one-byte read",
           "the card may have no EEPROM there; nothing can be programmed on this bus"}},
         3, false, ""},
        {"BusFails",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             b.eeprom.fault_errno = ETIMEDOUT;
         },
         "", true,
         {SmbusSeen(),
          {3, true, true, false, false, false,
           "a one-byte read at 0x00 on " + kBt + " failed: " + std::strerror(ETIMEDOUT)}},
         3, false, ""},
        {"BusInUse",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             b.flock_errno = EWOULDBLOCK;
         },
         "", true,
         {SmbusSeen(),
          {3, true, true, {}, {}, false, "another program is using /dev/i2c-3",
           "let it finish, or close it, and try again"}},
         3, false, ""},
        {"NodeOfAnotherDevice",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             b.node_minor = 0;
         },
         "", true,
         {SmbusSeen(),
          {3, true, true, {}, {}, false,
           "refusing /dev/i2c-3: it is not the i2c-dev node of " + kBt + " (device 89:0, where sysfs gives 89:3)"}},
         3, false, ""},
        // The SMBus asked for by number is refused; the card is still
        // checked, and is not what a run would use.
        {"SmbusChosen", PcWithBt878, "0", true, {SmbusSeen(), Bt878Ready()}, -1, false,
         "refusing i2c-0 \"SMBus I801 adapter at f000\": " + kSmbus},
        {"OnlyAnSmbus", [](fake::Sysfs &s, fake::Bus &) { s.Add(fake::SmbusI801(0)); }, "", true, {SmbusSeen()}, -1,
         false, "no TV card I2C bus found; seen: i2c-0 \"SMBus I801 adapter at f000\" (" + kSmbus + ")"},
        {"TwoCards",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             s.Add(fake::Saa7134(5));
         },
         "", true, {SmbusSeen(), Bt878Ready(), {5, true, true, false, true, true, ""}}, -1, false,
         "more than one TV card I2C bus (i2c-3 \"bt878 #0 [sw]\" on PCI device 0000:04:00.0, i2c-5 \"saa7134[0]\" "
         "on PCI device 0000:06:00.0)"},
        {"TwoCardsOneChosen",
         [](fake::Sysfs &s, fake::Bus &b) {
             PcWithBt878(s, b);
             s.Add(fake::Saa7134(5));
         },
         "saa7134[0]", true, {SmbusSeen(), Bt878Ready(), {5, true, true, false, true, true, ""}}, 5, true, ""},
        // Of a cx23885's three buses only the first is its card's: the
        // others are refused, and never opened.
        {"Cx23885",
         [](fake::Sysfs &s, fake::Bus &) {
             for (const FakeAdapter &a : fake::Cx23885Card({4, 5, 6}, 0, "0000:03:00.0")) s.Add(a);
         },
         "", true,
         {{4, true, true, false, true, true, ""},
          {5, false, {}, {}, {}, false,
           "it is a later bus of a cx23885 card, whose EEPROM is on its first bus, i2c-4"},
          {6, false, {}, {}, {}, false,
           "it is a later bus of a cx23885 card, whose EEPROM is on its first bus, i2c-4"}},
         4, true, ""},
    };
}

}  // namespace diagnosis

class Diagnoses : public I2cDevTest, public ::testing::WithParamInterface<diagnosis::Case> {};

TEST_P(Diagnoses, WhatTheMachineOffers) {
    const diagnosis::Case &c = GetParam();
    c.arrange(sysfs, bus);
    for (int i = 0; i < 256; ++i) bus.eeprom.memory[i] = uint8_t(i);
    if (*c.setting) Choose(c.setting);

    const korin::i2cdev::Diagnosis d = korin::i2cdev::Diagnose();

    EXPECT_TRUE(d.supported);
    EXPECT_EQ(d.i2c_dev_loaded, c.loaded);
    EXPECT_EQ(d.setting, c.setting);
    ASSERT_EQ(d.adapters.size(), c.adapters.size());
    int accepted = 0;
    for (std::size_t i = 0; i < c.adapters.size(); ++i) {
        const diagnosis::Seen &want = c.adapters[i];
        const korin::i2cdev::AdapterCheck &got = d.adapters[i];
        SCOPED_TRACE("i2c-" + std::to_string(want.bus));
        EXPECT_EQ(got.bus, want.bus);
        EXPECT_EQ(got.node, "/dev/i2c-" + std::to_string(want.bus));
        EXPECT_EQ(got.accepted, want.accepted);
        EXPECT_EQ(got.openable, want.openable);
        EXPECT_EQ(got.driver_at_0x50, want.driver);
        EXPECT_EQ(got.eeprom_answers, want.answers);
        EXPECT_EQ(got.ready, want.ready);
        EXPECT_EQ(got.reason, want.reason);
        EXPECT_EQ(got.remedy, want.remedy);
        accepted += want.accepted;
    }
    if (c.chosen_bus < 0) {
        EXPECT_FALSE(d.chosen);
    } else {
        ASSERT_TRUE(d.chosen);
        EXPECT_EQ(d.adapters[*d.chosen].bus, c.chosen_bus);
    }
    EXPECT_EQ(d.Ready(), c.ready);
    EXPECT_EQ(d.choice_failure.rfind(c.choice_failure, 0), 0u) << d.choice_failure;
    if (c.choice_failure.empty()) {
        EXPECT_EQ(d.choice_failure, "");
    }

    // Each card's node opened once, nothing else; never a write, at most
    // one read of one byte each, and every node given back.
    EXPECT_EQ(bus.Count(Kind::Open), accepted);
    EXPECT_EQ(bus.Writes(), 0);
    EXPECT_LE(bus.Transfers().size(), static_cast<std::size_t>(accepted));
    for (const fake::Call &t : bus.Transfers()) {
        EXPECT_EQ(t.read_write, I2C_SMBUS_READ);
        EXPECT_EQ(t.size, static_cast<uint32_t>(I2C_SMBUS_BYTE_DATA));
        EXPECT_EQ(t.address, kEeprom);
    }
    for (const fake::Call &call : bus.calls) {
        if (call.kind == Kind::Open) {
            EXPECT_EQ(call.flags, O_RDWR | O_CLOEXEC);
        }
    }
    EXPECT_EQ(bus.Count(Kind::Close), bus.Count(Kind::Open) - (bus.open_errno ? accepted : 0));
    for (int i = 0; i < 256; ++i) EXPECT_EQ(bus.eeprom.memory[i], uint8_t(i)) << i;
}

INSTANTIATE_TEST_SUITE_P(Machines, Diagnoses, ::testing::ValuesIn(diagnosis::Cases()),
                         [](const auto &info) { return std::string(info.param.label); });
