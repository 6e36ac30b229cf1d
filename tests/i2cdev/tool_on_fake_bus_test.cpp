// korin-eeprom restore and diff through the i2c-dev back-end, on the fake
// bus: the same commands a user runs, in-process so that the fake sits
// behind the back-end's system calls. What reached the bus is checked as
// well as what the tool said and what the part holds afterwards.
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "driver/i2c_sys.h"
#include "tool/driver_card.h"
#include "tool/eeprom_tool.h"
#include "tests/driver/json_value.h"
#include "tests/i2cdev/adapter_cases.h"
#include "tests/i2cdev/fake_bus.h"
#include "tests/i2cdev/fake_sysfs.h"
#include "tests/support/test_support.h"

namespace {

namespace ts = testing_support;
using Bytes = std::vector<uint8_t>;

// Each write keeps the part busy for this many transfers, as a write cycle.
constexpr int kBusyAfterWrite = 2;
// A write is one transfer, then the probes until the part answers again.
constexpr int kTransfersPerWrite = 1 + kBusyAfterWrite + 1;

// Byte n holds n, so a byte that ends up at the wrong offset shows at once, and the expected
// messages can be worked out by eye: offset 0xFD of the untouched part reads FD.
Bytes Ramp() {
    Bytes b(256);
    for (int i = 0; i < 256; ++i) b[i] = static_cast<uint8_t>(i);
    return b;
}
// The ramp with a single byte changed, FD to 01 at offset 0xFD. The restore and diff rows quote
// exactly these two values, so a change here has to be carried into their expected text.
Bytes OneByteOff() {
    Bytes b = Ramp();
    b[0xFD] = 0x01;
    return b;
}
// XOR with 0xFF changes whatever value it meets, so all 256 bytes differ from the ramp and none
// can be skipped as equal. Offset 0x80 becomes 7F, which is the "expected 7F" of the rows whose
// bus dies there.
Bytes AllOff() {
    Bytes b = Ramp();
    for (uint8_t &v : b) v ^= 0xFF;
    return b;
}

// Returns the whole content of a stream the tool has written to. Bytes are appended by count, not
// as a C string, so a zero byte in the output would not cut the text short.
std::string Slurp(FILE *f) {
    std::string s;
    // The stream was last used for writing and stands at its end. C asks for a repositioning call
    // between writing and reading the same stream, and without it the loop would find nothing to
    // read.
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

// What one in-process run left. The status starts at -1, which no row expects, so a run that never
// took place cannot pass for one that exited with 0, 1 or 2.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Common ground for the suites that select the i2c-dev back-end: a fake machine with an SMBus host
// on bus 0 and a part holding the ramp. A TV card is left to the row or the test to add. The
// checks in TearDown apply to every test built on this fixture, whatever its row expects.
class ToolOnFakeBus : public ::testing::Test {
protected:
    void SetUp() override {
        // The library's entry points are linked into this program, behind
        // them the fake.
        korin_tool::UseLinkedDriverForTesting(true);
        // Has to be the same directory the sysfs member builds its tree in. The rows add adapters
        // there after this call, and the back-end then looks them up when the tool runs.
        korin::i2c_sys::SetSysfsRootForTesting(dir.file("sys"));
        ts::SetEnv("KORIN_BACKEND", "i2c-dev");
        // Backups() looks in this same directory, so the backups it counts belong to this test and
        // not to an earlier run or to the user's own state.
        ts::SetEnv("KORIN_STATE_DIR", dir.file("state"));
        // A bus chosen in the shell that started the tests would otherwise decide which adapter
        // the tool picks. Rows that want a choice set the variable themselves, after this point.
        ts::UnsetEnv("KORIN_I2C_BUS");
        ts::UnsetEnv("KORIN_TRACE");
        // Bus 0 is the adapter the tool must refuse. Having it present in each of these tests
        // means that a card found on bus 3 was picked out from beside it, not taken because it was
        // the sole adapter.
        sysfs.Add(fake::SmbusI801(0));
        // Makes the part stay silent after a write, so that the back-end has to probe until it
        // answers. The fault positions further down count those probes through kTransfersPerWrite,
        // so both must use the one constant.
        bus.eeprom.busy_after_write = kBusyAfterWrite;
        const Bytes ramp = Ramp();
        std::copy(ramp.begin(), ramp.end(), bus.eeprom.memory.begin());
    }

    // Runs after the test body, also when an ASSERT ended it early, so the bus must be closed and
    // unlocked on the failure paths of the tool as well.
    void TearDown() override {
        EXPECT_FALSE(bus.IsOpen()) << "the tool left the bus open";
        EXPECT_FALSE(bus.IsLocked());
        // I2C_SLAVE_FORCE would take the address even while a kernel driver holds it. The back-end
        // has to use the plain request, whose EBUSY is what tells it that a driver is there.
        EXPECT_EQ(bus.CountIoctl(I2C_SLAVE_FORCE), 0);
        // The tool has no business at another address on the bus, so a single transfer that strays
        // from 0x50 fails the test, a read included.
        for (const fake::Call &c : bus.Transfers()) EXPECT_EQ(c.address, 0x50);
        korin::i2c_sys::SetSysfsRootForTesting("");
        // The environment belongs to the process and outlives the fixture. Rows set KORIN_I2C_BUS
        // in their own set-up, and a value left behind would choose the bus for the tests that
        // follow.
        for (const char *name : {"KORIN_BACKEND", "KORIN_STATE_DIR", "KORIN_I2C_BUS"}) ts::UnsetEnv(name);
    }

    // Runs the tool in this process with temporary files as its three streams and returns what it
    // wrote. The input file is empty, so there is nothing to answer a question with: a command
    // that needs consent must get --yes. May be called more than once in a test, each call with
    // fresh files.
    ToolRun Tool(const std::vector<std::string> &args) {
        FILE *out = std::tmpfile(), *err = std::tmpfile(), *in = std::tmpfile();
        ToolRun run;
        if (!out || !err || !in) {
            ADD_FAILURE() << "no temporary files";
            return run;
        }
        run.status = korin_tool::Run(args, korin_tool::Io{in, out, err, false});
        run.out = Slurp(out);
        run.err = Slurp(err);
        // Files made by tmpfile() vanish when closed, so this comes after both have been read into
        // the result.
        std::fclose(out), std::fclose(err), std::fclose(in);
        return run;
    }

    // The part's memory as it is now, copied, so a value taken before a run stays as it was while
    // the tool changes the part. Inside a test body this member hides the free function Card
    // further down, which adds an adapter to the tree.
    Bytes Card() const { return Bytes(bus.eeprom.memory.begin(), bus.eeprom.memory.end()); }

    std::vector<std::string> Backups() const { return ts::BackupFiles(dir.file("state")); }

    // Counts write transfers sent to the bus, whether or not the part took them. Compare with
    // Card() to learn what was stored.
    int Writes() const { return bus.Writes(); }

    // The order of these members matters: sysfs is built from a path inside dir, so dir has to be
    // constructed before it, and it is destroyed after it.
    ts::TempDir dir;
    fake::Sysfs sysfs{dir.file("sys")};
    fake::Bus bus;
};

// What stands at the path given to restore: the row's bytes, a file of 255 bytes, or a directory.
// For the last two the row's own bytes are not used.
enum class FileKind { Image, Short, Directory };

// One restore run: the machine and file it starts from, then what the tool must say, send and
// leave behind. The rows fill it by position, so a new field has to go in the same place in each
// of them.
struct Row {
    const char *label;
    FileKind kind;
    Bytes file;
    bool yes;
    // Runs after the fixture's SetUp, so it adds to a machine that already has the SMBus host. It
    // must add the TV card too where the row wants one, and may set environment variables, which
    // TearDown clears.
    std::function<void(fake::Bus &, fake::Sysfs &)> setUp;  // the bus's own troubles
    // The rows expect 0 when the card holds the file at the end, 1 when the restore failed or
    // could not start, and 2 when consent was needed and nobody could be asked.
    int status;
    // Pieces that must occur somewhere in the output and the error text, in whatever order. An
    // empty errParts is stricter than it looks: it demands that the tool wrote no errors at all.
    std::vector<std::string> outParts, errParts;
    int writesSent;  // write transfers sent, the failed one included
    // Computes the expected memory from the row's file and the part's content before the run, so a
    // partial restore can be described as a mixture of the two.
    std::function<Bytes(const Bytes &file, const Bytes &before)> after;
    bool backedUp;
    // False demands that the fake saw no call of any kind, which is stronger than no writes. True
    // makes no demand, as the other fields already tell what had to happen.
    bool busTouched;
};

// Found by GoogleTest through the argument's namespace. Without it a failing row would be printed
// as the raw bytes of the struct instead of its label.
void PrintTo(const Row &r, std::ostream *os) { *os << r.label; }

// The plain machine of most rows: a bt878 on bus 3, which sysfs places at PCI device 0000:04:00.0.
// Named in the tables as a set-up function and called by other set-ups that then add a trouble of
// their own.
void Card(fake::Bus &, fake::Sysfs &sysfs) { sysfs.Add(fake::Bt878(3)); }
Bytes Unchanged(const Bytes &, const Bytes &before) { return before; }
Bytes AsFile(const Bytes &file, const Bytes &) { return file; }

// The parameter comes in through WithParamInterface because the base fixture already derives from
// testing::Test. TestWithParam would bring in a second copy of that class.
class RestoreOnFakeBus : public ToolOnFakeBus, public ::testing::WithParamInterface<Row> {};

// Builds the row's machine and file, runs restore once, then checks from the outside in: exit
// status and words, the writes on the bus, the part's memory, and the backup. A restore that says
// the right thing but writes an equal byte fails on the write count.
TEST_P(RestoreOnFakeBus, Row) {
    const Row &row = GetParam();
    row.setUp(bus, sysfs);
    // Taken after the row's set-up and before the run, so it is the content that the backup must
    // hold and that an unsuccessful restore must leave.
    const Bytes before = Card();
    const std::string file = dir.file("wanted.bin");
    switch (row.kind) {
    case FileKind::Image: ts::WriteFile(file, std::string(row.file.begin(), row.file.end())); break;
    // One byte short of an image. The tool has to refuse it by its size before it goes near the
    // card, which the row's busTouched of false confirms.
    case FileKind::Short: ts::WriteFile(file, std::string(255, '\x01')); break;
    case FileKind::Directory: ASSERT_EQ(mkdir(file.c_str(), 0700), 0); break;
    }
    std::vector<std::string> args = {"restore", file};
    if (row.yes) args.push_back("--yes");

    ToolRun run = Tool(args);

    EXPECT_EQ(run.status, row.status) << run.out << run.err;
    for (const std::string &part : row.outParts)
        EXPECT_NE(run.out.find(part), std::string::npos) << "output lacks: " << part << "\nit is: " << run.out;
    for (const std::string &part : row.errParts)
        EXPECT_NE(run.err.find(part), std::string::npos) << "errors lack: " << part << "\nthey are: " << run.err;
    // Without this, a warning beside an otherwise correct run would go unnoticed, because the loop
    // above has nothing to look for.
    if (row.errParts.empty()) {
        EXPECT_EQ(run.err, "");
    }
    // On success this equals the number of differing bytes: 1 for OneByteOff, 256 for AllOff, 0
    // for the ramp itself. In BusFailsHalfWay it is 129, one more than the bytes stored.
    EXPECT_EQ(Writes(), row.writesSent) << "only the differing bytes are written, each once";
    EXPECT_EQ(Card(), row.after(row.file, before));
    std::vector<std::string> backups = Backups();
    if (row.backedUp) {
        // Fatal on purpose, as the next lines index the first backup. Exactly one is wanted: a
        // second would leave the user to guess which holds the old content.
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(ts::ReadBytes(backups[0]), before);
        // A restore that fails after the backup may have left the card half changed, so the errors
        // must give the complete command that puts the old content back, with the path of this
        // very backup.
        if (row.status == 1) {
            EXPECT_NE(run.err.find("korin-eeprom restore " + backups[0]), std::string::npos) << run.err;
        }
    } else {
        EXPECT_TRUE(backups.empty());
    }
    // Applies to runs refused before the device is needed: a bad file, a refused adapter, no card.
    // Even opening the node and closing it again would fail here.
    if (!row.busTouched) {
        EXPECT_TRUE(bus.calls.empty()) << "the device was touched";
    }
}

// The card as program's "Card:" line names it: the adapter, its node and
// its PCI device.
const std::string kCardLine = "Card: I2C adapter i2c-3 \"bt878 #0 [sw]\", /dev/i2c-3, PCI device 0000:04:00.0";

// Transfers before the writes: the tool's read of the card, then the backup.
constexpr int kReadsBeforeWrites = 256 + 256;

INSTANTIATE_TEST_SUITE_P(
    Rows, RestoreOnFakeBus,
    ::testing::Values(
        Row{"Identical", FileKind::Image, Ramp(), true, Card, 0,
            {kCardLine + "\nThe card already holds"}, {}, 0, Unchanged, false, true},
        // The name the library gives escaped is shown as it came.
        Row{"CardNameToEscape", FileKind::Image, Ramp(), true,
            [](fake::Bus &, fake::Sysfs &sysfs) { sysfs.Add(fake::Bt878EndingInControl()); }, 0,
            {"Card: I2C adapter i2c-3 " + fake::Bt878EndingInControlShown() +
             ", /dev/i2c-3, PCI device 0000:04:00.0\nThe card already holds"},
            {}, 0, Unchanged, false, true},
        Row{"OneByte", FileKind::Image, OneByteOff(), true, Card, 0,
            {"1 byte differs:\n  0xFD: card FD, file 01\n", "Wrote 1 byte; the card now holds",
             "\nbttv reads the card's EEPROM only when binding to the card: until it is reloaded (sudo modprobe -r "
             "bttv && sudo modprobe bttv) or the machine restarts, the card keeps its old identity.\n"},
            {}, 1, AsFile,
            true, true},
        Row{"All256", FileKind::Image, AllOff(), true, Card, 0, {"256 bytes differ:", "Wrote 256 bytes"}, {}, 256,
            AsFile, true, true},
        Row{"ShortFile", FileKind::Short, {}, true, Card, 1, {}, {"holds 255 bytes; a card image holds 256"}, 0,
            Unchanged, false, false},
        Row{"Directory", FileKind::Directory, {}, true, Card, 1, {}, {"is a directory, not a card image"}, 0,
            Unchanged, false, false},
        Row{"NoTerminalWithoutYes", FileKind::Image, OneByteOff(), false, Card, 2, {"1 byte differs:"},
            {"no terminal to ask whether to write 1 byte; nothing written"}, 0, Unchanged, false, true},
        // The bus dies at the 129th write: 128 bytes are on the card.
        Row{"BusFailsHalfWay", FileKind::Image, AllOff(), true,
            [](fake::Bus &bus, fake::Sysfs &sysfs) {
                // This set-up stands in for Card, so it has to add the TV card itself before it
                // arranges the fault.
                sysfs.Add(fake::Bt878(3));
                bus.eeprom.fault_errno = ETIMEDOUT;
                // Transfers 0 to 1023 succeed: 512 reads, then 128 writes of 4 transfers each (the
                // write, two probes without an answer, one with). 512 + 128 * 4 = 1024 is
                // therefore the write to offset 0x80. If the tool reads the card once more or once
                // less before writing, kReadsBeforeWrites must follow.
                bus.eeprom.fault_from = kReadsBeforeWrites + 128 * kTransfersPerWrite;
            },
            1, {"256 bytes differ:"},
            {"writing offset 0x80 failed (the bus failed while writing offset 0x80): expected 7F, found nothing "
             "(the card did not answer); 128 of 256 bytes written"},
            129,
            [](const Bytes &file, const Bytes &before) {
                // Offsets 0x00 to 0x7F hold the file's bytes, and from 0x80 on the old content
                // remains. The failed write was sent but not stored, so offset 0x80 still reads 80
                // and not 7F.
                Bytes b = before;
                std::copy(file.begin(), file.begin() + 0x80, b.begin());
                return b;
            },
            true, true},
        // A refused bus is never opened, so nothing at all reaches it.
        Row{"RefusedAdapter", FileKind::Image, OneByteOff(), true,
            [](fake::Bus &, fake::Sysfs &) { ts::SetEnv("KORIN_I2C_BUS", "SMBus I801 adapter at f000"); }, 1, {},
            {"cannot reach the card: refusing i2c-0 \"SMBus I801 adapter at f000\": it is a PC's SMBus host"}, 0,
            Unchanged, false, false},
        Row{"NoTvCard", FileKind::Image, OneByteOff(), true, [](fake::Bus &, fake::Sysfs &) {}, 1, {},
            {"cannot reach the card: no TV card I2C bus found"}, 0, Unchanged, false, false}),
    [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.label); });

// Started with standard output or standard error closed (`>&-`), the tool
// keeps the descriptor for the null device: the node it opens never gets
// it, so its words can never become writes to the card (on i2c-dev a
// write() to the node is an I2C write). A child process, as only one can
// start with a descriptor closed; the fake bus's node is a real file there.
struct ClosedRow {
    const char *label;
    int closed;                                   // 1 or 2
    std::function<void(fake::Bus &)> fault;       // the bus's troubles
    int status;
    // Counted as sent, so it can exceed landed by one: when the bus dies at the 129th write, 129
    // were sent and 128 bytes were stored.
    int writes;                                   // write transfers sent
    int landed;                                   // bytes the part took
};
void PrintTo(const ClosedRow &r, std::ostream *os) { *os << r.label; }

class ClosedDescriptor : public ToolOnFakeBus, public ::testing::WithParamInterface<ClosedRow> {};

// The parent prepares the machine, the fault and the file, then forks. The child closes one
// descriptor, runs the tool as a whole program and leaves its findings in a report file. The
// parent checks the exit status, that the node's file stayed empty, and the report.
TEST_P(ClosedDescriptor, NothingButTheTransfersReachesTheNode) {
    const ClosedRow &row = GetParam();
    sysfs.Add(fake::Bt878(3));
    // Has to come before the fork: the child works on a copy of the bus as it is at that moment,
    // and changes made in the parent later do not reach it.
    row.fault(bus);
    const Bytes wanted = AllOff();
    const std::string file = dir.file("wanted.bin"), node = dir.file("node"), report = dir.file("report");
    ts::WriteFile(file, std::string(wanted.begin(), wanted.end()));
    // Gives the node a real file, so opening it takes a real descriptor number. Only then could
    // the node land on the number the child closed, and only then would stray output leave a trace
    // that the parent can read.
    bus.node_file = node;
    // After this the two processes have separate memory. The transfers the child makes do not
    // appear in the parent's bus object, which is why the result travels through a file and why
    // TearDown in the parent sees an idle bus.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(row.closed);
        // Main takes argv as writable char pointers, as a real main does, so the arguments are
        // arrays and not string literals. The path is copied into a string of its own for the same
        // reason, as file is const.
        char a0[] = "korin-eeprom", a1[] = "restore", a3[] = "--yes";
        std::string a2 = file;
        char *argv[] = {a0, a1, a2.data(), a3, nullptr};
        // Main and not Run: Run is handed its streams, while this test is about the process's own
        // standard descriptors, one of which has just been closed. The array has a null after its
        // four entries, as argv must.
        const int status = korin_tool::Main(4, argv);
        // What the run left: the writes the bus saw, and the part.
        std::string text = std::to_string(bus.Writes()) + " ";
        // The report is the count in decimal, one space, then the 256 raw bytes of the part. Those
        // may include zeros and spaces, so the parent takes the text apart by length and does not
        // search for a separator.
        text.append(bus.eeprom.memory.begin(), bus.eeprom.memory.end());
        const int fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Status 99 is one no row expects, so a report that could not be written in full shows as
        // a failure of the test and not of the tool. _exit is used on both paths so that the child
        // runs no destructors or exit handlers and does not go on to the remaining tests.
        if (fd < 0 || ::write(fd, text.data(), text.size()) != (ssize_t)text.size()) _exit(99);
        _exit(status);
    }
    int raw = 0;
    // Waits until the child is gone, so the node's file and the report are complete when they are
    // read below.
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    // A child killed by a signal has no exit status, and WEXITSTATUS means something only after
    // this check.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), row.status);
    EXPECT_EQ(ts::ReadFile(node), "") << "the tool's words reached the node";
    const std::string said = ts::ReadFile(report);
    // The exact text expected in front of the bytes, "256 " or "129 ". Its length also says where
    // the bytes start.
    const std::string head = std::to_string(row.writes) + " ";
    // Checked before the text is cut up: 4 characters and 256 bytes make 260. A shorter report
    // would let the slices below run past its end.
    ASSERT_EQ(said.size(), head.size() + 256) << said;
    EXPECT_EQ(said.substr(0, head.size()), head) << "write transfers";
    Bytes after(said.begin() + (long)head.size(), said.end());
    Bytes expected = Ramp();
    // The part starts as the ramp and takes the new bytes from offset 0 upwards. With landed at
    // 128, offsets 0x00 to 0x7F are new and the rest is still the ramp; with 256 nothing of the
    // ramp is left.
    std::copy(wanted.begin(), wanted.begin() + row.landed, expected.begin());
    EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ClosedDescriptor,
    ::testing::Values(
        // Every byte goes on; what it says cannot be written, which fails.
        ClosedRow{"StandardOutput", 1, [](fake::Bus &) {}, 1, 256, 256},
        // The bus dies at the 129th write; the lines saying so go nowhere.
        ClosedRow{"StandardError", 2,
                  [](fake::Bus &bus) {
                      bus.eeprom.fault_errno = ETIMEDOUT;
                      // The same point as in BusFailsHalfWay, transfer 1024, because closing
                      // standard error must not alter the order or number of transfers before the
                      // fault.
                      bus.eeprom.fault_from = kReadsBeforeWrites + 128 * kTransfersPerWrite;
                  },
                  1, 129, 128}),
    [](const ::testing::TestParamInfo<ClosedRow> &info) { return std::string(info.param.label); });

// One comparison of the card with a file. The status follows the custom of diff: 0 for equal, 1
// for different, 2 when the comparison could not be made.
struct DiffRow {
    const char *label;
    Bytes file;
    // True selects bus 0, the SMBus host, through the setting and adds no TV card. The tool then
    // has to stop with its refusal and not look for another adapter.
    bool refused;
    int status;
    std::string outPart, errPart;
};

void PrintTo(const DiffRow &r, std::ostream *os) { *os << r.label; }

class DiffOnFakeBus : public ToolOnFakeBus, public ::testing::WithParamInterface<DiffRow> {};

// Compares the card with a file and then checks that looking had no effects: no write, no backup,
// the same memory. A refused adapter must not even be opened.
TEST_P(DiffOnFakeBus, Row) {
    const DiffRow &row = GetParam();
    if (row.refused)
        ts::SetEnv("KORIN_I2C_BUS", "0");
    else
        sysfs.Add(fake::Bt878(3));
    const Bytes before = Card();
    ts::WriteFile(dir.file("other.bin"), std::string(row.file.begin(), row.file.end()));

    // The card is the first operand, so the listing calls it A and the file B: for OneByteOff,
    // "0xFD: A FD, B 01". Swapping the two would swap the values the row expects.
    ToolRun run = Tool({"diff", "card", dir.file("other.bin")});

    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_NE(run.out.find(row.outPart), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(row.errPart), std::string::npos) << run.err;
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(Card(), before);
    // Unlike restore, diff changes nothing, so there is no old content to keep.
    EXPECT_TRUE(Backups().empty());
    if (row.refused) {
        EXPECT_TRUE(bus.calls.empty()) << "the device was touched";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DiffOnFakeBus,
    ::testing::Values(DiffRow{"Identical", Ramp(), false, 0, "hold the same 256 bytes", ""},
                      DiffRow{"OneByte", OneByteOff(), false, 1, "1 byte differs:\n  0xFD: A FD, B 01\n", ""},
                      DiffRow{"All256", AllOff(), false, 1, "256 bytes differ:", ""},
                      DiffRow{"RefusedAdapter", OneByteOff(), true, 2, "",
                              "refusing i2c-0 \"SMBus I801 adapter at f000\""}),
    [](const ::testing::TestParamInfo<DiffRow> &info) { return std::string(info.param.label); });

// ---- the default back-end: the real card ------------------------------------

// With no setting the tool reaches for the card in the machine. Where it
// cannot, it gives the back-end's reason and how to try the emulated card,
// and makes nothing: no state directory, so no emulated image and no backup.
struct DefaultRow {
    const char *label;
    // Builds the machine from an empty tree. This fixture adds no SMBus host beforehand, so a row
    // that wants one says so, and a row that does nothing is a machine without the i2c-dev class.
    std::function<void(fake::Bus &, fake::Sysfs &)> machine;
    // What must directly follow "cannot reach the card: ". The last row carries its text on into
    // "; to try", which also proves that nothing comes between the reason and the hint.
    std::string reason;
};

void PrintTo(const DefaultRow &r, std::ostream *os) { *os << r.label; }

// Does not build on ToolOnFakeBus, because that fixture selects the back-end and adds an adapter,
// and here the lack of both is the point. The parameter pairs a machine with a command: five
// machines and two commands make ten tests.
class ToolByDefault : public ::testing::TestWithParam<std::tuple<DefaultRow, std::vector<std::string>>> {
protected:
    void SetUp() override {
        korin_tool::UseLinkedDriverForTesting(true);
        korin::i2c_sys::SetSysfsRootForTesting(dir.file("sys"));
        // With one of these inherited from the shell the run would no longer be one without
        // settings. KORIN_EEPROM_IMAGE is cleared here too, as it concerns the emulated card,
        // which must not come into play by itself.
        for (const char *name : {"KORIN_BACKEND", "KORIN_I2C_BUS", "KORIN_TRACE", "KORIN_EEPROM_IMAGE"})
            ts::UnsetEnv(name);
        // Names a directory that does not exist yet. The test passes only if it still does not
        // exist after the run, so nothing here may create it.
        ts::SetEnv("KORIN_STATE_DIR", dir.file("state"));
    }
    void TearDown() override {
        korin::i2c_sys::SetSysfsRootForTesting("");
        ts::UnsetEnv("KORIN_STATE_DIR");
    }

    ts::TempDir dir;
    fake::Sysfs sysfs{dir.file("sys")};
    fake::Bus bus;
};

// Runs the command against a machine whose card cannot be reached, then checks the reason, the
// hint about the emulated card, and that neither the bus nor the disk shows a trace of the run.
TEST_P(ToolByDefault, RefusesWithTheReasonAndMakesNothing) {
    const auto &[row, command] = GetParam();
    row.machine(bus, sysfs);
    // A copy, since the parameter is const and the placeholder has to be replaced.
    std::vector<std::string> args = command;
    for (std::string &a : args)
        if (a == "FILE") {
            // The directory is made anew for each test, so the table cannot know the path and
            // holds the word FILE in its place. The file is a full 256 bytes, so restore gets past
            // its check of the file and meets the missing card.
            a = dir.file("wanted.bin");
            ts::WriteFile(a, std::string(256, '\x5A'));
        }
    FILE *out = std::tmpfile(), *err = std::tmpfile(), *in = std::tmpfile();
    ASSERT_TRUE(out && err && in);
    const int status = korin_tool::Run(args, korin_tool::Io{in, out, err, false});
    const std::string said = Slurp(out), complained = Slurp(err);
    std::fclose(out), std::fclose(err), std::fclose(in);

    // Both commands end alike, restore too: the card is sought before there is any talk of what to
    // write.
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(complained.find("korin-eeprom: cannot reach the card: " + row.reason), std::string::npos) << complained;
    EXPECT_NE(complained.find("; to try the program without a card, choose the emulated card (--emulated, or "
                              "KORIN_BACKEND=emulated)"),
              std::string::npos)
        << complained;
    // The last three checks cover what a fallback to the emulated card or an early backup would
    // leave: writes, an open bus, or a state directory.
    EXPECT_EQ(bus.Writes(), 0);
    EXPECT_FALSE(bus.IsOpen());
    EXPECT_FALSE(ts::FileExists(dir.file("state"))) << "the run made its state directory";
}

INSTANTIATE_TEST_SUITE_P(
    Machines, ToolByDefault,
    ::testing::Combine(
        ::testing::Values(
            DefaultRow{"NoI2cDevModule", [](fake::Bus &, fake::Sysfs &) {},
                       "the i2c-dev module is not loaded (try: sudo modprobe i2c-dev)"},
            DefaultRow{"NoAdapters", [](fake::Bus &, fake::Sysfs &sys) { sys.LoadI2cDev(); },
                       "no TV card I2C bus found: no I2C adapters are registered"},
            DefaultRow{"OnlyASmbusHost", [](fake::Bus &, fake::Sysfs &sys) { sys.Add(fake::SmbusI801(0)); },
                       "no TV card I2C bus found; seen: i2c-0 \"SMBus I801 adapter at f000\""},
            DefaultRow{"ACardWithoutAccess",
                       [](fake::Bus &bus, fake::Sysfs &sys) {
                           sys.Add(fake::Bt878(3));
                           // The adapter is listed in sysfs and accepted as a TV card's, but
                           // opening its node fails. The reason must therefore speak of permission
                           // and name the node, not claim that no card was found.
                           bus.open_errno = EACCES;
                       },
                       "no permission to open /dev/i2c-3 read-write"},
            // The back-end's message names the adapter escaped once; the
            // tool shows it as it came.
            DefaultRow{"AnAdapterNameToEscape",
                       [](fake::Bus &, fake::Sysfs &sys) {
                           // Filled by position: bus, name, the bus of the parent device, driver.
                           // The adapter is no TV card's, so it is merely listed as seen, and its
                           // name goes through the escaping on the way into the message.
                           sys.Add(fake::FakeAdapter{2, fake::OddName(), "platform", "i2c-gpio"});
                       },
                       "no TV card I2C bus found; seen: i2c-2 " + fake::OddNameShown() +
                           " (its name is longer than the kernel allows an adapter's name to be); to try"}),
        ::testing::Values(std::vector<std::string>{"read"}, std::vector<std::string>{"restore", "FILE", "--yes"})),
    [](const auto &info) {
        // Joins the machine's label and the command's first word, as in NoAdapters_read and
        // NoAdapters_restore. The label alone would occur twice, and GoogleTest wants unique names
        // of letters, digits and underscores.
        return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param)[0];
    });

// read, read -o and show through the real back-end, the card chosen by
// option or by setting; the option holds for the run only.
struct ReadRow {
    const char *label;
    // Replaces the i2c-dev setting the fixture made. Rows with "emulated" here and --real-card
    // among the arguments show that the option wins over the setting.
    const char *backend;  // KORIN_BACKEND for the run; null: unset
    // Options stand before the command in some rows and after it in others, since both are
    // accepted. "{file}" is replaced by a path in the test's own directory.
    std::vector<std::string> args;
    int status;
    // An empty errPart demands that nothing at all was written to the errors; otherwise the text
    // must contain it.
    std::string outPart, errPart;
    // True means exactly 256 transfers, one for each byte; false means none. A second pass over
    // the card would fail the row as surely as a missing one.
    bool busRead;  // all 256 bytes read from the part
};

void PrintTo(const ReadRow &r, std::ostream *os) { *os << r.label; }

class ReadOnFakeBus : public ToolOnFakeBus, public ::testing::WithParamInterface<ReadRow> {};

// The ramp with six bytes replaced so that the catalogue recognises the image: BG at row 7, GF at
// row 76 and KE at row 141. Changing one of these bytes may change the matches that the Setting
// and Json rows expect.
Bytes ProgrammedBG() {
    Bytes b = Ramp();
    b[0x41] = 0x0A, b[0x42] = 0x97, b[0xFC] = 0x00, b[0xFD] = 0x01, b[0xFE] = 0x3A, b[0xFF] = 0x5C;
    return b;
}

// Puts a recognisable image on the card, runs one command, and checks the words, the number of
// transfers and the untouched part. Then it looks at the environment, and for --json and -o at the
// data itself.
TEST_P(ReadOnFakeBus, Row) {
    const ReadRow &row = GetParam();
    sysfs.Add(fake::Bt878(3));
    const Bytes bg = ProgrammedBG();
    // Overwrites the ramp from SetUp. It must happen before the run, since the JSON and the saved
    // file are compared with the same bytes further down.
    std::copy(bg.begin(), bg.end(), bus.eeprom.memory.begin());
    if (row.backend) {
        ts::SetEnv("KORIN_BACKEND", row.backend);
    } else {
        ts::UnsetEnv("KORIN_BACKEND");
    }
    std::vector<std::string> args = row.args;
    for (std::string &a : args)
        if (a == "{file}") a = dir.file("saved.bin");

    ToolRun run = Tool(args);

    EXPECT_EQ(run.status, row.status) << run.out << run.err;
    EXPECT_NE(run.out.find(row.outPart), std::string::npos) << run.out;
    if (row.errPart.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(row.errPart), std::string::npos) << run.err;
    }
    // Counts transfers of both directions, so together with the next line it says that all of them
    // were reads.
    EXPECT_EQ(bus.Transfers().size(), row.busRead ? 256u : 0u);
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(Card(), bg);
    EXPECT_TRUE(Backups().empty());
    // The options were the settings for that run only.
    const char *after = std::getenv("KORIN_BACKEND");
    // For RealCardOption the tool worked with i2c-dev, but the variable has to read "emulated"
    // again afterwards; for the --bus rows it has to be unset again. Without that, one run in a
    // process would change the next.
    EXPECT_EQ(after ? std::string(after) : "(unset)", row.backend ? row.backend : "(unset)");
    // The --bus option takes effect as this setting during the run. No row sets the variable
    // beforehand, so it must be gone once the tool returns.
    EXPECT_EQ(std::getenv("KORIN_I2C_BUS"), nullptr);

    // The further checks follow from the arguments themselves, so a row that gains --json or -o
    // gets them without a field of its own.
    if (std::find(args.begin(), args.end(), "--json") != args.end()) {
        std::string why;
        std::optional<drivertest::JsonValue> doc = drivertest::ParseJson(run.out, &why);
        // Fatal, because the lines below dereference the document. The parser's reason and the raw
        // text are printed, as either alone seldom explains a syntax error.
        ASSERT_TRUE(doc) << why << "\n" << run.out;
        ASSERT_EQ((*doc)["image"].array.size(), 256u);
        for (size_t i = 0; i < 256; ++i) EXPECT_EQ((*doc)["image"][i].number, bg[i]) << i;
        // Drops the six characters of "Card: ", leaving the description alone: JSON must give the
        // same text as the words, without their label.
        EXPECT_EQ((*doc)["source"].string, kCardLine.substr(6));
        // The three codes the Setting row lists in words. Fatal, as the first of them is looked
        // into next.
        ASSERT_EQ((*doc)["matches"].array.size(), 3u);
        EXPECT_EQ((*doc)["matches"][0]["code"].string, "BG");
        EXPECT_EQ((*doc)["matches"][0]["row"].number, 7);
    }
    // A run that failed has no file to compare, so the status is part of the condition. The file
    // must hold the raw bytes of the card and not the text shown on the screen.
    if (std::find(args.begin(), args.end(), "-o") != args.end() && row.status == 0) {
        EXPECT_EQ(ts::ReadBytes(dir.file("saved.bin")), bg);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReadOnFakeBus,
    ::testing::Values(
        ReadRow{"Setting", "i2c-dev", {"read"}, 0, "  Catalogue: matches BG, row 7; GF, row 76; KE, row 141\n", "",
                true},
        ReadRow{"Json", "i2c-dev", {"read", "--json"}, 0, "{\"source\":", "", true},
        ReadRow{"RealCardOption", "emulated", {"read", "--real-card"}, 0, kCardLine + "\n\n00: ", "", true},
        ReadRow{"BusOption", nullptr, {"--bus", "3", "--json", "read"}, 0, "\"matches\":", "", true},
        // The PCI device, which outlives a renumbering of the buses at boot,
        // as sysfs and as lspci write it.
        ReadRow{"BusOptionByPciDevice", nullptr, {"--bus", "0000:04:00.0", "read"}, 0, kCardLine + "\n", "", true},
        ReadRow{"BusOptionByShortPciDevice", nullptr, {"read", "--bus=04:00.0"}, 0, kCardLine + "\n", "", true},
        ReadRow{"BusOptionNamesARefusedOne", "i2c-dev", {"read", "--bus=0"}, 1, "",
                "cannot reach the card: refusing i2c-0 \"SMBus I801 adapter at f000\"", false},
        ReadRow{"SaveToFile", "i2c-dev", {"read", "-o", "{file}"}, 0,
                kCardLine + "\nSaved the card in ", "", true},
        ReadRow{"ShowNeedsAFile", "i2c-dev", {"show"}, 2, "", "show reads image files, and the real card is chosen",
                false},
        ReadRow{"ShowOnTheRealCardOption", "emulated", {"show", "--real-card"}, 2, "",
                "to see the card, run 'korin-eeprom read'", false},
        ReadRow{"EmulatedOption", "i2c-dev", {"--emulated", "show"}, 1, "",
                "no emulated card has been used yet", false}),
    [](const ::testing::TestParamInfo<ReadRow> &info) { return std::string(info.param.label); });

// --- detect ------------------------------------------------------------
// What the machine offers, over fake sysfs trees, in words and as JSON:
// the same facts both ways, the last line what to do, and nothing written.

// What detect must say of one adapter.
struct DetectAdapter {
    int bus;
    std::string name;
    bool accepted;
    // Detect takes these three in order, and an empty one means JSON must hold null, for "not
    // checked". A node that cannot be opened gives false and two nulls; a kernel driver at the
    // address gives true, true and null; a silent part gives true, false and false.
    std::optional<bool> openable, driver, answers;
    // Its PCI device, as the words and the JSON give it; empty: not checked.
    std::string pci = "";
};

// One machine and what detect must report of it. The same row is checked against the words and the
// JSON, so a fact that appears in just one of them fails.
struct DetectRow {
    const char *label;
    std::function<void(fake::Bus &, fake::Sysfs &)> setUp;
    std::vector<std::string> options;  // before the command
    // 0 where a run would have a card to program, 1 otherwise. The test ties the "ready" value in
    // JSON to it.
    int status;
    // In the order of the report, which is by bus number: an adapter on bus 2 goes between those
    // on 0 and 3. The lists are compared by position.
    std::vector<DetectAdapter> adapters;
    std::vector<std::string> outParts;  // in the human output, in this order
    std::string next;                   // next_step in JSON, whole
    std::string nextInWords = "";       // the last line, after "Next: "; empty: next
};

void PrintTo(const DetectRow &r, std::ostream *os) { *os << r.label; }

const std::string kSmbusReason =
    "it is a PC's SMBus host, where memory modules keep their SPD EEPROMs at 0x50-0x57";
// A refused adapter is not examined further, so all three findings are empty. Nearly the same
// entry opens the list of every row, since the fixture adds this host to each machine.
const DetectAdapter kSmbusSeen{0, "SMBus I801 adapter at f000", false, {}, {}, {}};
// The findings read true, false, true: the node opens, no kernel driver holds the address, the
// part answers. The false in the middle is the good outcome.
const DetectAdapter kBt878Ready{3, "bt878 #0 [sw]", true, true, false, true, "0000:04:00.0"};
const std::string kProgramBt878 =
    "program the card on i2c-3 \"bt878 #0 [sw]\": korin-eeprom program CODE (korin-eeprom codes lists the codes)";

const std::string kNoTvCard =
    "no TV card is on this machine's PCI bus (no multimedia device of a chip the back-end knows): there is nothing "
    "here to program";

// Two usable cards at once, on buses 3 and 5. Without a choice the tool must not pick one of them
// by itself.
void Saa7134Too(fake::Bus &bus, fake::Sysfs &sysfs) {
    Card(bus, sysfs);
    sysfs.Add(fake::Saa7134(5));
}

class DetectOnFakeBus : public ToolOnFakeBus, public ::testing::WithParamInterface<DetectRow> {};

// Runs detect twice on the same machine, in words and then as JSON, and checks first the words
// alone, then the JSON, and both against each other. Most consistency checks need nothing from the
// row, so they hold for a new row without extra work.
TEST_P(DetectOnFakeBus, Row) {
    const DetectRow &row = GetParam();
    row.setUp(bus, sysfs);
    // Taken before both runs, so the comparison at the end covers what either of them might have
    // done.
    const Bytes before = Card();
    std::vector<std::string> args = row.options;
    args.push_back("detect");

    // The arguments are the row's options, then "detect". The second run has --json added at the
    // end, so the two differ in the form of the report and in nothing else.
    const ToolRun human = Tool(args);
    args.push_back("--json");
    const ToolRun json = Tool(args);

    EXPECT_EQ(human.status, row.status) << human.out << human.err;
    EXPECT_EQ(json.status, row.status) << json.out << json.err;
    // Also for machines that are not ready: what is wrong is the result of detect and belongs in
    // the report, so the errors stay empty even with status 1.
    EXPECT_EQ(human.err, "");
    EXPECT_EQ(json.err, "");
    // Where the search for the next part begins. It moves past each part found, so the parts must
    // come in the row's order, and a text listed twice, as in TwoCards, must really occur twice.
    std::size_t at = 0;
    for (const std::string &part : row.outParts) {
        const std::size_t found = human.out.find(part, at);
        EXPECT_NE(found, std::string::npos) << "output lacks, in its place: " << part << "\nit is:\n" << human.out;
        // A missing part leaves the position alone, so the later parts are still looked for and
        // one gap does not report them all as missing.
        if (found != std::string::npos) at = found + part.size();
    }
    const std::string last = "Next: " + (row.nextInWords.empty() ? row.next : row.nextInWords) + "\n";
    // Fatal, because the next line subtracts these sizes. They are unsigned, and a report shorter
    // than its last line would give a huge offset.
    ASSERT_GE(human.out.size(), last.size());
    EXPECT_EQ(human.out.substr(human.out.size() - last.size()), last) << human.out;
    // The last line ends in one newline, so the whole may hold just one more than the part before
    // it. A line break inside the advice would make it two or more.
    EXPECT_EQ(std::count(human.out.begin(), human.out.end(), '\n'),
              std::count(human.out.begin(), human.out.end() - last.size(), '\n') + 1)
        << "the next step must be one line";

    std::string why;
    const std::optional<drivertest::JsonValue> doc = drivertest::ParseJson(json.out, &why);
    ASSERT_TRUE(doc) << why << "\n" << json.out;
    EXPECT_EQ(json.out.back(), '\n');
    // With the check that the text ends in a newline, this leaves no room for a break inside the
    // document, so a caller can read it as a single line.
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1) << "one document, one line";
    using Kind = drivertest::JsonValue::Kind;
    ASSERT_TRUE(doc->Is(Kind::Object));
    // Compares the whole list, so a key that is added, dropped or moved fails here. Programs that
    // read the report depend on these names.
    EXPECT_EQ(doc->keys,
              (std::vector<std::string>{"capture_devices", "i2c_dev_loaded", "adapters", "ready", "next_step"}));
    const drivertest::JsonValue &loaded = (*doc)["i2c_dev_loaded"], &ready = (*doc)["ready"],
                                &next = (*doc)["next_step"], &adapters = (*doc)["adapters"],
                                &devices = (*doc)["capture_devices"];
    ASSERT_TRUE(loaded.Is(Kind::Bool));
    // The leading newline makes this match a complete line and not the tail of another. It can be
    // demanded because the capture devices are reported above, so this is not the first line.
    EXPECT_EQ(loaded.boolean, human.out.find("\ni2c-dev: loaded\n") != std::string::npos);
    // The capture devices come first, each in words as in JSON.
    ASSERT_TRUE(devices.Is(Kind::Array));
    std::size_t device_lines = 0;
    // Walks the lines from the top while they begin with these 18 characters, and so counts the
    // devices before the first other line. "TV capture devices on PCI: none" does not count: it
    // has an s where the space is expected.
    for (std::size_t line = 0; human.out.compare(line, 18, "TV capture device ") == 0;
         line = human.out.find('\n', line) + 1)
        ++device_lines;
    EXPECT_EQ(device_lines, devices.array.size()) << human.out;
    if (devices.array.empty()) {
        // rfind with position 0 can match at the very start and nowhere else, which makes this a
        // test for how the report begins.
        EXPECT_EQ(human.out.rfind("TV capture devices on PCI: none\n", 0), 0u) << human.out;
    }
    for (const drivertest::JsonValue &c : devices.array) {
        ASSERT_TRUE(c["address"].Is(Kind::String));
        ASSERT_TRUE(c["module"].Is(Kind::String));
        EXPECT_NE(human.out.find("TV capture device " + c["address"].string + " ("), std::string::npos);
    }
    ASSERT_TRUE(ready.Is(Kind::Bool));
    // The exit status and this value are two ways to ask the same question, and a script may use
    // either.
    EXPECT_EQ(ready.boolean, row.status == 0);
    ASSERT_TRUE(next.Is(Kind::String));
    EXPECT_EQ(next.string, row.next);
    ASSERT_TRUE(adapters.Is(Kind::Array));
    // Fatal, since the loop indexes both lists by the same number.
    ASSERT_EQ(adapters.array.size(), row.adapters.size());
    for (std::size_t i = 0; i < row.adapters.size(); ++i) {
        const DetectAdapter &want = row.adapters[i];
        const drivertest::JsonValue &a = adapters.array[i];
        SCOPED_TRACE("adapter " + std::to_string(i));
        // Every key there, a null one too.
        for (const char *key : {"bus", "name", "accepted", "reason", "node", "pci", "openable", "driver_at_0x50",
                                "eeprom_answers"})
            EXPECT_NE(std::find(a.keys.begin(), a.keys.end(), key), a.keys.end()) << key;
        // Shortens the type checks below. A value's type is checked before its content is used, so
        // a null where a number belongs is reported as such.
        auto is = [&](const char *key, Kind kind) { return a[key].Is(kind); };
        ASSERT_TRUE(is("bus", Kind::Number));
        EXPECT_EQ(a["bus"].number, want.bus);
        ASSERT_TRUE(is("name", Kind::String));
        EXPECT_EQ(a["name"].string, want.name);
        ASSERT_TRUE(is("node", Kind::String));
        EXPECT_EQ(a["node"].string, "/dev/i2c-" + std::to_string(want.bus));
        ASSERT_TRUE(is("accepted", Kind::Bool));
        EXPECT_EQ(a["accepted"].boolean, want.accepted);
        // Compares one finding, with an empty expectation standing for null. The ASSERT inside
        // leaves just this lambda, so the other findings of the adapter are still checked.
        auto check = [&](const char *key, const std::optional<bool> &v) {
            if (v) {
                ASSERT_TRUE(is(key, Kind::Bool)) << key;
                EXPECT_EQ(a[key].boolean, *v) << key;
            } else {
                EXPECT_TRUE(is(key, Kind::Null)) << key;
            }
        };
        check("openable", want.openable);
        check("driver_at_0x50", want.driver);
        check("eeprom_answers", want.answers);
        // Rows that leave the PCI device empty do not check it. Where it is given, the words must
        // end the adapter's heading with it, right after the node.
        if (!want.pci.empty()) {
            ASSERT_TRUE(is("pci", Kind::String));
            EXPECT_EQ(a["pci"].string, want.pci);
            EXPECT_NE(human.out.find("/dev/i2c-" + std::to_string(want.bus) + "  PCI device " + want.pci + "\n"),
                      std::string::npos)
                << human.out;
        }
        // A reason exactly where the adapter cannot be programmed, and the
        // same one the words give.
        const bool usable = want.accepted && want.answers.value_or(false);
        if (usable) {
            EXPECT_TRUE(is("reason", Kind::Null));
        } else {
            ASSERT_TRUE(is("reason", Kind::String));
            // Searched with the colon in front and the line end behind, so it fits both "refused:
            // " and "not ready: " and must be the complete sentence, not the beginning of a longer
            // one.
            EXPECT_NE(human.out.find(": " + a["reason"].string + "\n"), std::string::npos) << a["reason"].string;
        }
    }

    // At most one adapter is the one a run uses, and the words say which.
    std::vector<int> chosen;
    for (const drivertest::JsonValue &a : adapters.array) {
        ASSERT_TRUE(a["chosen"].Is(Kind::Bool));
        // JSON numbers are turned back into a bus number here, to be compared with the heading
        // found in the words.
        if (a["chosen"].boolean) chosen.push_back((int)a["bus"].number);
    }
    EXPECT_LE(chosen.size(), 1u) << json.out;
    // Missing from the report when no card is ready or when several are and none was chosen; the
    // check below is then skipped.
    const std::size_t uses = human.out.find("  ready to program: a run uses this card\n");
    if (uses != std::string::npos) {
        ASSERT_EQ(chosen.size(), 1u) << json.out;
        // Searches backwards from that line to the nearest adapter heading, which is the adapter
        // the line belongs to.
        const std::size_t header = human.out.rfind("\ni2c-", uses);
        // The space after the number is part of the match, so that a heading for i2c-30 cannot
        // pass for i2c-3.
        const std::string named = "\ni2c-" + std::to_string(chosen[0]) + " ";
        EXPECT_EQ(human.out.compare(header, named.size(), named), 0) << human.out;
    }

    // Reads only: nothing written, nothing backed up, the card as it was.
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(Card(), before);
    EXPECT_TRUE(Backups().empty());
    // Detect may ask the part for a byte but must not send one, so the direction of every transfer
    // from both runs is checked, and not just the count of writes.
    for (const fake::Call &t : bus.Transfers()) EXPECT_EQ(t.read_write, I2C_SMBUS_READ);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DetectOnFakeBus,
    ::testing::Values(
        DetectRow{"NoModule",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Card(bus, sysfs);
                      // Comes after the card is added, so the adapter is still registered while
                      // the class of i2c-dev is gone. Detect has to list it all the same, as not
                      // accepted and with nothing further checked.
                      sysfs.UnloadI2cDev();
                  },
                  {}, 1, {kSmbusSeen, {3, "bt878 #0 [sw]", false, {}, {}, {}}},
                  {"TV capture device 0000:04:00.0 (109e:036e): driven by bttv\n", "i2c-dev: not loaded",
                   "i2c-0 \"SMBus I801 adapter at f000\"  /dev/i2c-0\n  refused: " + kSmbusReason + "\n"},
                  "load i2c-dev: sudo modprobe i2c-dev (the package's udev rule loads it for a TV card; for a card "
                  "already there, replay its events: sudo udevadm trigger --action=add --subsystem-match=i2c)"},
        // A minimal system has no sudo: each command is to be run as root.
        DetectRow{"NoModuleWithoutSudo",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Card(bus, sysfs);
                      sysfs.UnloadI2cDev();
                      bus.sudo_installed = false;
                  },
                  {}, 1, {kSmbusSeen, {3, "bt878 #0 [sw]", false, {}, {}, {}}}, {"i2c-dev: not loaded"},
                  "load i2c-dev, as root: modprobe i2c-dev (the package's udev rule loads it for a TV card; for a "
                  "card already there, replay its events, as root: udevadm trigger --action=add "
                  "--subsystem-match=i2c)"},
        // A name too long to be an adapter's is cut and escaped as the
        // back-end's messages show it; JSON keeps it whole.
        DetectRow{"OddAdapterName",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Card(bus, sysfs);
                      // An SMBus host again, with another name. The expected reason speaks of the
                      // length of the name and not of an SMBus host, so the name is judged first.
                      // The good card on bus 3 stays ready beside it.
                      fake::FakeAdapter odd = fake::SmbusI801(5);
                      odd.name = fake::OddName();
                      sysfs.Add(odd);
                  },
                  {}, 0,
                  {kSmbusSeen, kBt878Ready, {5, fake::OddName(), false, {}, {}, {}}},
                  {"i2c-5 " + fake::OddNameShown() +
                   "  /dev/i2c-5\n  refused: its name is longer than the kernel allows an adapter's name to be\n"},
                  kProgramBt878},
        // No TV card on PCI at all: nothing about i2c-dev can help. A sound
        // device of a capture chip's maker is no TV card.
        DetectRow{"NoModuleNoCard",
                  [](fake::Bus &, fake::Sysfs &sysfs) {
                      // Class 0x040300 has the multimedia byte 04 and the vendor is one the card
                      // table knows, yet this must not be reported as a capture device. Vendor and
                      // class byte together are not enough.
                      sysfs.AddPciDevice("0000:00:1b.0", 0x040300, 0x14f1, 0x5051, "snd_hda_intel");
                      sysfs.UnloadI2cDev();
                  },
                  {}, 1, {kSmbusSeen}, {"TV capture devices on PCI: none\ni2c-dev: not loaded"}, kNoTvCard},
        // The card is there, its capture driver is not, so it has no I2C
        // adapter: the driver to load comes before anything about i2c-dev.
        DetectRow{"CaptureDriverMissing",
                  [](fake::Bus &, fake::Sysfs &sysfs) {
                      // No driver name is passed, so none is bound. The chip is known, and from it
                      // detect has to work out which module to suggest.
                      sysfs.AddPciDevice("0000:05:00.0", 0x040000, 0x109e, 0x036e);
                      sysfs.UnloadI2cDev();
                  },
                  {}, 1, {kSmbusSeen},
                  {"TV capture device 0000:05:00.0 (109e:036e): no driver bound (bttv drives it)\n"
                   "i2c-dev: not loaded"},
                  "load the capture driver of the TV card at 0000:05:00.0 (109e:036e): sudo modprobe bttv"},
        // Run as root, the command stands bare.
        DetectRow{"CaptureDriverMissingAsRoot",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      sysfs.AddPciDevice("0000:05:00.0", 0x040000, 0x109e, 0x036e);
                      sysfs.UnloadI2cDev();
                      // For root the advice drops the "sudo " in front of the command. Otherwise
                      // the machine is that of CaptureDriverMissing.
                      bus.uid = 0;
                  },
                  {}, 1, {kSmbusSeen}, {"no driver bound (bttv drives it)\n"},
                  "load the capture driver of the TV card at 0000:05:00.0 (109e:036e): modprobe bttv"},
        // A saa7134 is a multimedia device of another subclass; found by its
        // chip.
        DetectRow{"CaptureDriverMissingWithI2cDev",
                  [](fake::Bus &, fake::Sysfs &sysfs) {
                      sysfs.AddPciDevice("0000:06:00.0", 0x048000, 0x1131, 0x7134);
                      // A second card without its driver. Both are reported, but the next step
                      // speaks of the first one alone, at 0000:06:00.0, since it is to be a single
                      // thing to do.
                      sysfs.AddPciDevice("0000:07:00.0", 0x040000, 0x14f1, 0x8852);
                  },
                  {}, 1, {kSmbusSeen},
                  {"TV capture device 0000:06:00.0 (1131:7134): no driver bound (saa7134 drives it)\n"
                   "TV capture device 0000:07:00.0 (14f1:8852): no driver bound (cx23885 drives it)\n"
                   "i2c-dev: loaded\n"},
                  "load the capture driver of the TV card at 0000:06:00.0 (1131:7134): sudo modprobe saa7134"},
        // The whole report, once.
        DetectRow{"CardReady", Card, {}, 0, {kSmbusSeen, kBt878Ready},
                  {"i2c-dev: loaded\n"
                   "i2c-0 \"SMBus I801 adapter at f000\"  /dev/i2c-0\n"
                   "  refused: " + kSmbusReason + "\n"
                   "i2c-3 \"bt878 #0 [sw]\"  /dev/i2c-3  PCI device 0000:04:00.0\n"
                   "  accepted: a TV card's bus\n"
                   "  may open /dev/i2c-3 read-write: yes\n"
                   "  a kernel driver holds 0x50: no\n"
                   "  the EEPROM answers a one-byte read: yes\n"
                   "  ready to program: a run uses this card\n"
                   "Next: "},
                  kProgramBt878},
        DetectRow{"CardWithoutAccessAtTheSeat",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Card(bus, sysfs);
                      bus.open_errno = EACCES;
                  },
                  {}, 1, {kSmbusSeen, {3, "bt878 #0 [sw]", true, false, {}, {}}},
                  {"  may open /dev/i2c-3 read-write: no\n", "  a kernel driver holds 0x50: not checked\n",
                   "  not ready: no permission to open /dev/i2c-3 read-write (it has no uaccess grant for this user; "
                   "its group root may not open it either (mode 0600))\n"},
                  "install the package's udev rule, which grants the node to the user at the seat, and apply it: "
                  "sudo udevadm trigger --action=change --subsystem-match=i2c-dev"},
        // The rule is there: only its application is missing.
        DetectRow{"CardWithoutAccessAtTheSeatRuleInstalled",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Card(bus, sysfs);
                      bus.open_errno = EACCES;
                      // The one difference from the row before. The advice changes from installing
                      // the rule to applying it, since installing it again would not help.
                      bus.udev_rule_installed = true;
                  },
                  {}, 1, {kSmbusSeen, {3, "bt878 #0 [sw]", true, false, {}, {}}},
                  {"  may open /dev/i2c-3 read-write: no\n"},
                  "apply the package's udev rule, which grants the node to the user at the seat, to the node: "
                  "sudo udevadm trigger --action=change --subsystem-match=i2c-dev"},
        DetectRow{"CardWithoutAccessAwayFromTheSeat",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Card(bus, sysfs);
                      bus.open_errno = EACCES;
                      bus.at_seat = false;
                      bus.node_group = 115;
                      // The group has both read and write, so joining it is enough and the advice
                      // can say so. With 0640 or 0620, in the rows further down, joining alone
                      // would not open the node.
                      bus.node_mode = 0660;
                      bus.group_names[115] = "i2c";
                  },
                  {}, 1, {kSmbusSeen, {3, "bt878 #0 [sw]", true, false, {}, {}}},
                  {"(this session is not at the machine's own seat, the only place udev's uaccess grant goes; its "
                   "group i2c may open it, and this user is not in that group)\n"},
                  "log in at the machine's own seat, or join group i2c (sudo usermod -aG i2c $USER, then log in "
                  "again)"},
        // A fresh system has no group i2c: no advice names one.
        DetectRow{"CardWithoutAccessNoGroupI2c",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Card(bus, sysfs);
                      bus.open_errno = EACCES;
                      // Group and mode are left as the fake has them, which the report shows as
                      // group root and mode 0600. There is no group worth joining, so the advice
                      // is to change the owner of the node.
                      bus.at_seat = false;
                  },
                  {}, 1, {kSmbusSeen, {3, "bt878 #0 [sw]", true, false, {}, {}}},
                  {"(this session is not at the machine's own seat, the only place udev's uaccess grant goes; its "
                   "group root may not open it either (mode 0600))\n"},
                  "the package's udev rule grants it to the user logged in at the machine's own seat; otherwise, "
                  "until the next boot, give it to your user: sudo chown $USER /dev/i2c-3"},
        DetectRow{"KernelDriverOnTheEeprom",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Card(bus, sysfs);
                      // Two things are arranged that belong together: the driver as sysfs shows
                      // it, from which the report takes the name at24, and on the next line the
                      // kernel's refusal of the address.
                      sysfs.AddEepromDriver(3, "at24");
                      bus.slave_errno = EBUSY;
                  },
                  {}, 1, {kSmbusSeen, {3, "bt878 #0 [sw]", true, true, true, {}}},
                  {"  a kernel driver holds 0x50: yes\n", "  the EEPROM answers a one-byte read: not checked\n",
                   "  not ready: a kernel driver (at24) owns address 0x50 on i2c-3 \"bt878 #0 [sw]\"\n"},
                  "unbind it first: echo 3-0050 | sudo tee /sys/bus/i2c/devices/3-0050/driver/unbind"},
        // Only EBUSY says a driver holds the address; any other refusal is
        // the adapter's own failure.
        DetectRow{"AddressRefusedOtherwise",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Card(bus, sysfs);
                      // The machine has no driver at the address, and the error is not EBUSY. So
                      // the driver question stays open, as null, and must not be answered with
                      // yes.
                      bus.slave_errno = EIO;
                  },
                  {}, 1, {kSmbusSeen, {3, "bt878 #0 [sw]", true, true, {}, {}}},
                  {"  a kernel driver holds 0x50: not checked\n",
                   "  not ready: cannot address the EEPROM at 0x50 on i2c-3 \"bt878 #0 [sw]\": Input/output error\n"},
                  "i2c-3 \"bt878 #0 [sw]\" cannot be programmed: cannot address the EEPROM at 0x50 on i2c-3 \"bt878 "
                  "#0 [sw]\": Input/output error"},
        // A group that may only read, or only write, may not open it read-write.
        DetectRow{"CardWithAGroupThatMayOnlyRead",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Card(bus, sysfs);
                      bus.open_errno = EACCES;
                      bus.at_seat = false;
                      bus.node_group = 115;
                      // Group bits 4: reading without writing. The tool opens the node read-write,
                      // so this group is of no use as it is, and the advice adds the chmod.
                      bus.node_mode = 0640;
                      bus.group_names[115] = "i2c";
                  },
                  {}, 1, {kSmbusSeen, {3, "bt878 #0 [sw]", true, false, {}, {}}},
                  {"its group i2c may not open it either (mode 0640))\n"},
                  "the package's udev rule grants it to the user logged in at the machine's own seat; otherwise add your user "
                  "to the i2c group (sudo usermod -aG i2c $USER, then log in again) or run: sudo chgrp i2c /dev/i2c-3 && "
                  "sudo chmod g+rw /dev/i2c-3"},
        DetectRow{"CardWithAGroupThatMayOnlyWrite",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Card(bus, sysfs);
                      bus.open_errno = EACCES;
                      bus.at_seat = false;
                      bus.node_group = 115;
                      // Group bits 2: writing without reading, the mirror image of the row above.
                      // A test for the write bit alone would take this group for a useful one.
                      bus.node_mode = 0620;
                      bus.group_names[115] = "i2c";
                  },
                  {}, 1, {kSmbusSeen, {3, "bt878 #0 [sw]", true, false, {}, {}}},
                  {"its group i2c may not open it either (mode 0620))\n"},
                  "the package's udev rule grants it to the user logged in at the machine's own seat; otherwise add your user "
                  "to the i2c group (sudo usermod -aG i2c $USER, then log in again) or run: sudo chgrp i2c /dev/i2c-3 && "
                  "sudo chmod g+rw /dev/i2c-3"},
        DetectRow{"EepromSilent",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Card(bus, sysfs);
                      // The node opens and the address is free, but the read gets no answer. All
                      // three findings are therefore made, and the last one is false and not null.
                      bus.eeprom.present = false;
                  },
                  {}, 1, {kSmbusSeen, {3, "bt878 #0 [sw]", true, true, false, false}},
                  {"  the EEPROM answers a one-byte read: no\n"},
                  "the card may have no EEPROM there; nothing can be programmed on this bus"},
        DetectRow{"RefusedSmbusChosen", Card, {"--bus", "0"}, 1, {kSmbusSeen, kBt878Ready},
                  {"  refused: " + kSmbusReason + "\n", "  ready to program, once chosen with --bus\n"},
                  "refusing i2c-0 \"SMBus I801 adapter at f000\": " + kSmbusReason +
                      "; choose a TV card's bus with --bus"},
        // A setting that could forge a line is refused, and said to be.
        DetectRow{"SettingRefused",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Card(bus, sysfs);
                      // The digit 3 would choose the good card, and the text after the newline
                      // looks like a last line of the report. The newline is 0x0A at offset 1, as
                      // the message says. The setting is refused as a whole, so the card is usable
                      // but not chosen.
                      ts::SetEnv("KORIN_I2C_BUS", "3\nNext: all is well");
                  },
                  {}, 1, {kSmbusSeen, kBt878Ready}, {"  ready to program, once chosen with --bus\n"},
                  "KORIN_I2C_BUS holds a control character (0x0A at offset 1); it is refused; choose a TV card's bus "
                  "with --bus"},
        DetectRow{"OnlyAnSmbus", [](fake::Bus &, fake::Sysfs &) {}, {}, 1, {kSmbusSeen}, {"  refused: "},
                  kNoTvCard},
        // A capture device driven by another driver has no card's bus.
        DetectRow{"CaptureDeviceOtherwiseDriven",
                  [](fake::Bus &, fake::Sysfs &sysfs) {
                      // The device has a driver, so "no driver bound" would be untrue, but that
                      // driver offers no I2C adapter. The advice then names the capture modules in
                      // general and not the one of this chip.
                      sysfs.AddPciDevice("0000:05:00.0", 0x040000, 0x109e, 0x036e, "vfio-pci");
                  },
                  {}, 1, {kSmbusSeen}, {"TV capture device 0000:05:00.0 (109e:036e): driven by vfio-pci\n"},
                  "no TV card's bus is here: load the card's capture driver (sudo modprobe bttv, saa7134, cx8800 or "
                  "cx23885), or check that the card is one the back-end knows"},
        DetectRow{"CaptureDeviceOtherwiseDrivenWithoutSudo",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      sysfs.AddPciDevice("0000:05:00.0", 0x040000, 0x109e, 0x036e, "vfio-pci");
                      bus.sudo_installed = false;
                  },
                  {}, 1, {kSmbusSeen}, {"driven by vfio-pci\n"},
                  "no TV card's bus is here: load the card's capture driver (as root: modprobe bttv, saa7134, cx8800 "
                  "or cx23885), or check that the card is one the back-end knows"},
        DetectRow{"TwoCards", Saa7134Too, {}, 1,
                  {kSmbusSeen, kBt878Ready, {5, "saa7134[0]", true, true, false, true}},
                  {"i2c-3 \"bt878 #0 [sw]\"", "  ready to program, once chosen with --bus\n", "i2c-5 \"saa7134[0]\"",
                   "  ready to program, once chosen with --bus\n"},
                  "choose the card with --bus 'bt878 #0 [sw]' or --bus 'saa7134[0]', as in: korin-eeprom --bus "
                  "'bt878 #0 [sw]' detect"},
        DetectRow{"TwoCardsOneChosen", Saa7134Too, {"--bus", "5"}, 0,
                  {kSmbusSeen, kBt878Ready, {5, "saa7134[0]", true, true, false, true}},
                  {"i2c-3 \"bt878 #0 [sw]\"", "  ready to program, once chosen with --bus\n", "i2c-5 \"saa7134[0]\"",
                   "  ready to program: a run uses this card\n"},
                  "program the card on i2c-5 \"saa7134[0]\": korin-eeprom --bus 5 program CODE (korin-eeprom codes "
                  "lists the codes)"},
        // The setting chooses as --bus does (the option is the setting),
        // and the command to run keeps the choice.
        DetectRow{"TwoCardsOneChosenBySetting",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Saa7134Too(bus, sysfs);
                      // Chosen by name this time. The command in the advice repeats the choice in
                      // the form it was given, quoted, as a shell would take the brackets for a
                      // pattern.
                      ts::SetEnv("KORIN_I2C_BUS", "saa7134[0]");
                  },
                  {}, 0, {kSmbusSeen, kBt878Ready, {5, "saa7134[0]", true, true, false, true}},
                  {"i2c-5 \"saa7134[0]\"", "  ready to program: a run uses this card\n"},
                  "program the card on i2c-5 \"saa7134[0]\": korin-eeprom --bus 'saa7134[0]' program CODE "
                  "(korin-eeprom codes lists the codes)"},
        // Two cards of one name: their PCI devices tell them apart, and
        // choose one.
        DetectRow{"TwoCardsOfOneNameOneChosenByPciDevice",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Card(bus, sysfs);
                      // Bus 7 gets PCI device 0000:08:00.0, while bus 3 has 0000:04:00.0. The
                      // names are equal, so the name could not tell the two apart.
                      sysfs.Add(fake::Bt878(7));
                  },
                  {"--bus", "0000:08:00.0"}, 0,
                  {kSmbusSeen, kBt878Ready, {7, "bt878 #0 [sw]", true, true, false, true, "0000:08:00.0"}},
                  {"i2c-7 \"bt878 #0 [sw]\"  /dev/i2c-7  PCI device 0000:08:00.0\n",
                   "  ready to program: a run uses this card\n"},
                  "program the card on i2c-7 \"bt878 #0 [sw]\": korin-eeprom --bus 0000:08:00.0 program CODE "
                  "(korin-eeprom codes lists the codes)"},
        DetectRow{"TwoCardsOfOneName",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Card(bus, sysfs);
                      // The same two cards without a choice. The advice must offer something that
                      // differs between them, so it gives the PCI devices where TwoCards gives
                      // names.
                      sysfs.Add(fake::Bt878(7));
                  },
                  {}, 1, {kSmbusSeen, kBt878Ready, {7, "bt878 #0 [sw]", true, true, false, true, "0000:08:00.0"}}, {},
                  // By their PCI devices, which the next boot keeps.
                  "choose the card with --bus 0000:04:00.0 or --bus 0000:08:00.0, as in: korin-eeprom --bus "
                  "0000:04:00.0 detect"},
        // An adapter's name is the kernel's copy of what its driver was
        // given: escaped in words, kept whole in JSON.
        DetectRow{"NameWithControlCharacters",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Card(bus, sysfs);
                      // A carriage return and an escape sequence that would clear a terminal. The
                      // words must show them as \x0D and \x1B, while JSON gives back the original
                      // characters once parsed.
                      sysfs.Add(fake::FakeAdapter{2, "x\r\x1b[2J", "platform", "i2c-gpio"});
                  },
                  {}, 0, {kSmbusSeen, {2, "x\r\x1b[2J", false, {}, {}, {}}, kBt878Ready},
                  {"i2c-2 \"x\\x0D\\x1B[2J\"  /dev/i2c-2\n  refused: it is not a known TV capture card adapter\n"},
                  kProgramBt878},
        // A card's bus whose set-up fails: the name in the reason, as in
        // the heading, escaped once.
        DetectRow{"CardNameInTheReason",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      // Takes the place of Card: the TV card on bus 3 itself has the name that
                      // needs escaping. The name then appears in the heading, in the reason and in
                      // the next step, and escaping it twice in one of them would break the match.
                      sysfs.Add(fake::Bt878EndingInControl());
                      bus.open_errno = ENOENT;
                  },
                  {}, 1, {kSmbusSeen, {3, fake::Bt878EndingInControl().name, true, false, {}, {}, "0000:04:00.0"}},
                  {"i2c-3 " + fake::Bt878EndingInControlShown() + "  /dev/i2c-3  PCI device 0000:04:00.0\n",
                   "  not ready: /dev/i2c-3 does not exist although sysfs lists i2c-3 " +
                       fake::Bt878EndingInControlShown() + " (is udev running?)\n"},
                  "i2c-3 " + fake::Bt878EndingInControlShown() +
                      " cannot be programmed: /dev/i2c-3 does not exist although sysfs lists i2c-3 " +
                      fake::Bt878EndingInControlShown() + " (is udev running?)"},
        // Chosen, the same name is in the run's refusal, escaped once in
        // words and JSON alike: the sentence is the run's own.
        DetectRow{"NameToEscapeChosen",
                  [](fake::Bus &bus, fake::Sysfs &sysfs) {
                      Card(bus, sysfs);
                      // The adapter chosen with --bus 2 is one to be refused, beside a good card
                      // on bus 3. The tool must stop at the choice and not turn to the good card,
                      // so the status is 1.
                      sysfs.Add(fake::FakeAdapter{2, fake::OddName(), "platform", "i2c-gpio"});
                  },
                  {"--bus", "2"}, 1, {kSmbusSeen, {2, fake::OddName(), false, {}, {}, {}}, kBt878Ready},
                  {"i2c-2 " + fake::OddNameShown() +
                   "  /dev/i2c-2\n  refused: its name is longer than the kernel allows an adapter's name to be\n"},
                  "refusing i2c-2 " + fake::OddNameShown() +
                      ": its name is longer than the kernel allows an adapter's name to be; choose a TV card's bus "
                      "with --bus"}),
    [](const ::testing::TestParamInfo<DetectRow> &info) { return std::string(info.param.label); });

}  // namespace
