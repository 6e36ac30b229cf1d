// korin-eeprom restore and diff on the emulated card, run as a user runs
// them: what the tool says, its exit status, what the card holds afterwards
// and which backup the library took.
#include "tests/driver/driver_harness.h"

#include "driver/backup_card.h"
#include "tests/driver/json_value.h"
#include "tests/driver/tool_run.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace drivertest {
namespace {

using Bytes = std::vector<uint8_t>;

// The smallest restore there is. The ramp holds 0x41 at offset 0x41, as the expected line "0x41:
// card 41, file 0A" shows, so putting 0x0A there makes exactly one byte differ and leaves 255
// alike.
Bytes OneByteOff() {
    Bytes b = Ramp();
    b[0x41] = 0x0A;
    return b;
}
// Flipping all eight bits changes a byte whatever it held, so no offset can match the ramp by
// chance: 0x00 becomes FF, 0x41 becomes BE and 0xFF becomes 00. Rows that count 256 differences or
// 256 writes rest on this.
Bytes AllOff() {
    Bytes b = Ramp();
    for (uint8_t &v : b) v ^= 0xFF;
    return b;
}
// The first n bytes from `file`, the rest from `card`: a run stopped there.
Bytes Spliced(const Bytes &file, const Bytes &card, size_t n) {
    // Starts from the card and lays the file's head over it, so n must not exceed the length of
    // either. With n = 0x80, offsets 0x00 to 0x7F come from the file, and 0x80, where the write
    // failed, is still the card's.
    Bytes b = card;
    std::copy(file.begin(), file.begin() + n, b.begin());
    return b;
}

// The whole line has to be equal, leading spaces included; a longer line that merely contains the
// text does not count. Lines with a part that varies are therefore searched by the tests
// themselves.
bool HasLine(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Walks the length of a and indexes b alike, so b must be at least as long. An empty image, which
// some rows use to mean "the card as it was", must not be passed here.
size_t Differences(const Bytes &a, const Bytes &b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// Replaces {file}, {backup} and {image} (the emulated card's) in an
// expected text.
std::string Fill(std::string text, const std::string &file, const std::string &backup, const std::string &image) {
    // Each key is replaced until none is left, since one text may name a path twice, as "is in
    // {backup}; to go back: korin-eeprom restore {backup}" does. A value that held its own key
    // would keep this loop going for ever. With no backup taken, {backup} is filled with nothing,
    // so only rows that expect a backup use it.
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"{file}", file}, {"{backup}", backup}, {"{image}", image}})
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

// What lies at the path given to restore: a whole image from the row's bytes, a regular file of 10
// bytes, or a directory. The last two must be refused before the card is read, which the test
// checks by the output being empty.
enum class FileKind { Image, Short, Directory };

// One run of restore and all that must be true after it. The expected texts may hold the
// placeholders that Fill replaces, because the temporary directory's paths are known only once the
// test runs.
struct RestoreRow {
    const char *label;
    FileKind kind;
    Bytes file;  // for FileKind::Image
    bool yes;
    // The emulated card's fault, such as "nak@80"; an empty string means a healthy card. It is
    // dereferenced to tell the two apart, so it must not be null.
    const char *fault;
    // In the rows below, 0 means the card holds the file, 1 means the restore failed or the file
    // was refused, and 2 means that the run needed a yes and had nobody to ask.
    int status;
    std::vector<std::string> outLines;  // each must be among the output lines
    // An empty list is a claim too: the error output must then be empty, so a stray warning fails
    // the row.
    std::vector<std::string> errParts;  // each must be in the error output
    // What the card holds afterwards, from the file's bytes and the card's.
    std::function<Bytes(const Bytes &file, const Bytes &before)> after;
    // True asks for exactly one backup holding the card's bytes from before the run, even when the
    // write then failed; false asks for none at all.
    bool backedUp;
};

// GoogleTest finds this by argument-dependent lookup and prints the label when a case fails;
// without it a row would be shown as a dump of its raw bytes.
void PrintTo(const RestoreRow &r, std::ostream *os) { *os << r.label; }

// These two have the signature of RestoreRow::after, so a row can name its outcome. The card stays
// as it was where nothing was written, and also where the one byte written did not stick.
Bytes Unchanged(const Bytes &, const Bytes &before) { return before; }
Bytes AsFile(const Bytes &file, const Bytes &) { return file; }

class Restore : public DriverTest, public ::testing::WithParamInterface<RestoreRow> {};

// Seeds the card with the ramp, puts the row's file in place, runs the tool once, then checks
// three places in turn: what was said, what the card's image holds, and what backup was left. The
// backups are listed after the run and before the texts are checked, because the expected texts
// name the backup's path.
TEST_P(Restore, OnTheEmulatedCard) {
    const RestoreRow &row = GetParam();
    const Bytes before = Ramp();
    SeedImage(before);
    // The variable is set only for rows with a fault, so the others run with it as the fixture
    // left it. It must be set before RunTool, as the tool is what meets the fault.
    if (*row.fault) ts::SetEnv("KORIN_EMULATE_FAULT", row.fault);
    std::string file = dir.file("wanted.bin");
    switch (row.kind) {
    // The string is built from a pair of iterators because an image holds zero bytes. The ramp
    // begins with 0x00, so a string made from a plain character pointer would stop there and be
    // empty.
    case FileKind::Image: ts::WriteFile(file, std::string(row.file.begin(), row.file.end())); break;
    case FileKind::Short: ts::WriteFile(file, std::string(10, '\x0A')); break;
    case FileKind::Directory: ASSERT_EQ(mkdir(file.c_str(), 0700), 0); break;
    }

    std::vector<std::string> args = {"restore", file};
    // Without --yes and without a terminal the outcome depends on the bytes: an identical file
    // ends with status 0, having nothing to confirm, while one differing byte ends with status 2.
    if (row.yes) args.push_back("--yes");
    ToolRun run = RunTool(dir.path(), args);

    std::vector<std::string> backups = Backups();
    // The name stays empty when no backup was taken, so the failure messages below can still be
    // built; indexing an empty list would crash instead of reporting.
    const std::string backup = backups.empty() ? "" : backups[0];
    EXPECT_EQ(run.status, row.status) << run.err;
    for (const std::string &line : row.outLines)
        EXPECT_TRUE(HasLine(run.out, Fill(line, file, backup, ImagePath())))
            << "output lacks: " << Fill(line, file, backup, ImagePath());
    for (const std::string &part : row.errParts)
        EXPECT_NE(run.err.find(Fill(part, file, backup, ImagePath())), std::string::npos)
            << "error output lacks: " << Fill(part, file, backup, ImagePath()) << "\nit is: " << run.err;
    // The loop over errParts checks nothing when the list is empty, so silence has to be asserted
    // on its own.
    if (row.errParts.empty()) {
        EXPECT_EQ(run.err, "");
    }
    // Even the "Card:" line must be missing here. The file is to be judged first, so that a wrong
    // path costs no access to the card.
    if (row.kind != FileKind::Image) {
        EXPECT_TRUE(run.out.empty()) << "the card was read for a bad file";
    }

    // The expected image is worked out from both inputs, so one check covers a full restore, an
    // untouched card and a run stopped half way.
    EXPECT_EQ(Image(), row.after(row.file, before));
    if (row.backedUp) {
        // An ASSERT, since the next line reads the backup's path, which is empty if there was
        // none.
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(ts::ReadBytes(backup), before) << "the backup is not the card as it was";
    } else {
        EXPECT_TRUE(backups.empty()) << "a backup was taken: " << backup;
    }
}

// As program's "Card:" line names it.
const std::string kCardIs = "Card: the emulated card, image {image}";

// The failing rows follow from the ramp. With nak@80 the 128 offsets 0x00 to 0x7F are written,
// then 0x80 fails: the file wants 0x80 ^ 0xFF = 7F there, the card still has 80, and the report
// says 128 of 256. With stuck@41 the only differing byte keeps its old value, so the card ends
// unchanged although a write was made and a backup taken. Labels become part of the test names, so
// they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, Restore,
    ::testing::Values(
        RestoreRow{"Identical", FileKind::Image, Ramp(), true, "", 0,
                   {kCardIs, "The card already holds {file}; nothing written"}, {}, Unchanged, false},
        // With nothing to write there is nothing to confirm.
        RestoreRow{"IdenticalWithoutYes", FileKind::Image, Ramp(), false, "", 0,
                   {kCardIs, "The card already holds {file}; nothing written"}, {}, Unchanged, false},
        RestoreRow{"OneByte", FileKind::Image, OneByteOff(), true, "", 0,
                   {kCardIs, "file: {file}", "1 byte differs:", "  0x41: card 41, file 0A",
                    "  0x41=41 0x42=42 0xFC=FC 0xFD=FD 0xFE=FE 0xFF=FF",
                    "  0x41=0A 0x42=42 0xFC=FC 0xFD=FD 0xFE=FE 0xFF=FF",
                    "  ProductLine 253, SoundPath 0, TunerModule 0, TunerStyle 1, TunerBrand 2,",
                    "Backup of the card as it was: {backup}", "Wrote 1 byte; the card now holds {file}"},
                   {}, AsFile, true},
        RestoreRow{"All256", FileKind::Image, AllOff(), true, "", 0,
                   {"256 bytes differ:", "  0x00: card 00, file FF", "  0x41: card 41, file BE",
                    "  0xFF: card FF, file 00", "Wrote 256 bytes; the card now holds {file}"},
                   {}, AsFile, true},
        RestoreRow{"ShortFile", FileKind::Short, {}, true, "", 1, {},
                   {"{file} holds 10 bytes; a card image holds 256"}, Unchanged, false},
        RestoreRow{"Directory", FileKind::Directory, {}, true, "", 1, {},
                   {"{file} is a directory, not a card image"}, Unchanged, false},
        // Shows what it would do, then refuses: nobody can say yes.
        RestoreRow{"NoTerminalWithoutYes", FileKind::Image, OneByteOff(), false, "", 2,
                   {"1 byte differs:", "  0x41: card 41, file 0A"},
                   {"no terminal to ask whether to write 1 byte; nothing written (add --yes"}, Unchanged, false},
        RestoreRow{"WriteFailsHalfWay", FileKind::Image, AllOff(), true, "nak@80", 1, {"256 bytes differ:"},
                   {"writing offset 0x80 failed (the EEPROM did not acknowledge the write at offset 0x80): "
                    "expected 7F, found 80; 128 of 256 bytes written",
                    "the card as it was is in {backup}; to go back: korin-eeprom restore {backup}"},
                   [](const Bytes &file, const Bytes &before) { return Spliced(file, before, 0x80); }, true},
        // The part takes the byte but keeps its cell: only reading back shows it.
        RestoreRow{"ByteDoesNotStick", FileKind::Image, OneByteOff(), true, "stuck@41", 1,
                   {"Backup of the card as it was: {backup}"},
                   {"read back offset 0x41: expected 0A, found 41",
                    "the card does not hold {file}; the card as it was is in {backup}"},
                   Unchanged, true},
        RestoreRow{"NoPartAnswers", FileKind::Image, OneByteOff(), true, "absent", 1, {},
                   {"the card's EEPROM did not answer"}, Unchanged, false},
        RestoreRow{"CardDoesNotInitialise", FileKind::Image, OneByteOff(), true, "hwinit", 1, {},
                   {"cannot reach the card: the emulated card did not initialise"}, Unchanged, false}),
    [](const ::testing::TestParamInfo<RestoreRow> &info) { return std::string(info.param.label); });

// The fixture for tests that need a sequence of steps of their own rather than a row in a table.
// Each test seeds the card itself.
class RestoreTool : public DriverTest {};

// The wanted image is 0x0A at every offset. The ramp already holds 0x0A at offset 0x0A, so 255
// bytes differ and not 256; the question and the progress line must give the same count.
TEST_F(RestoreTool, AsksOnATerminalAndWritesOnYes) {
    SeedImage(Ramp());
    ts::WriteFile(dir.file("wanted.bin"), std::string(256, '\x0A'));
    ToolRun run = RunToolOnTerminal({"restore", dir.file("wanted.bin")}, "[y/N] ", "y\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(HasLine(run.out, "255 bytes differ:"));
    bool asked = false;
    // Only the start of the line is compared. The prompt ends without a line break, so whatever
    // the terminal shows next, such as the echoed answer, lands on the same line.
    for (const std::string &line : run.out) asked = asked || line.rfind("Write 255 bytes to the card? [y/N] ", 0) == 0;
    EXPECT_TRUE(asked) << "no question asked";
    // The question comes after the card it is about is named.
    EXPECT_TRUE(HasLine(run.out, "Card: the emulated card, image " + ImagePath())) << ::testing::PrintToString(run.out);
    // The progress line, as the terminal shows it at the end: rewritten in
    // place, then ended.
    bool progress = false;
    // A line rewritten in place comes back as one long line with carriage returns inside it.
    // Cutting after the last one leaves what a user would see at the end; a line with no carriage
    // return is compared whole.
    for (const std::string &line : run.out)
        progress = progress || line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1) ==
                                   "Writing to the card: 255 of 255 bytes";
    EXPECT_TRUE(progress) << ::testing::PrintToString(run.out);
    // All three matter together: the card took the file, one backup exists, and that backup holds
    // the ramp, so it was read before the first write.
    EXPECT_EQ(Image(), Bytes(256, 0x0A));
    ASSERT_EQ(Backups().size(), 1u);
    EXPECT_EQ(ts::ReadBytes(Backups()[0]), Ramp());
}

// With the output sent to a log, the question is asked on the terminal, and
// names there the card it would write.
TEST_F(RestoreTool, NamesTheCardWhereItAsks) {
    SeedImage(Ramp());
    ts::WriteFile(dir.file("wanted.bin"), std::string(256, '\x0A'));
    // Passing a log path sends the tool's ordinary output there, so the lines searched below are
    // those of the terminal. The answer is no, which ends the run with status 1 and an untouched
    // card.
    ToolRun run = RunToolOnTerminal({"restore", dir.file("wanted.bin")}, {TerminalStep{"[y/N] ", "n\n", {}}},
                                    dir.file("log.txt"));
    EXPECT_EQ(run.status, 1);
    const std::string card = "Card: the emulated card, image " + ImagePath();
    // Kept as iterators into the same vector so that their order can be compared, not only their
    // presence.
    const auto named = std::find(run.out.begin(), run.out.end(), card);
    const auto asked = std::find_if(run.out.begin(), run.out.end(), [](const std::string &line) {
        return line.rfind("Write 255 bytes to the card? [y/N] ", 0) == 0;
    });
    // Both searches are checked against end() before the order is. Otherwise a missing question
    // would leave asked at end(), and any card line would count as coming before it.
    EXPECT_TRUE(named != run.out.end() && asked != run.out.end() && named < asked) << ::testing::PrintToString(run.out);
    EXPECT_EQ(Image(), Ramp());
}

TEST_F(RestoreTool, WritesNothingUnlessTheAnswerIsYes) {
    // Four ways of not saying yes: a plain no, an empty line that takes the capital N as the
    // default, a word that only begins with y, and Ctrl-D, which is end of file on a terminal.
    // None of the passes may leave a backup, so the list is still empty at the fourth.
    for (const char *answer : {"n\n", "\n", "yy\n", "\x04"}) {
        SeedImage(Ramp());
        ts::WriteFile(dir.file("wanted.bin"), std::string(256, '\x0A'));
        ToolRun run = RunToolOnTerminal({"restore", dir.file("wanted.bin")}, "[y/N] ", answer);
        EXPECT_EQ(run.status, 1) << "answer " << answer;
        EXPECT_TRUE(HasLine(run.out, "Nothing written.")) << "answer " << answer;
        EXPECT_EQ(Image(), Ramp());
        EXPECT_TRUE(Backups().empty());
    }
}

// A usage error names what is wrong in one line and where the help is in
// the next, and touches nothing.
TEST_F(RestoreTool, RefusesAMalformedCommandLine) {
    // A whole image that differs from the card in 255 bytes. Were a malformed line accepted, there
    // would be something to write, so the checks on the card and the backups below can really
    // fail.
    ts::WriteFile(dir.file("wanted.bin"), std::string(256, '\x0A'));
    const std::string file = dir.file("wanted.bin");
    // A command line without the program's name, and the two lines it must produce. An error about
    // a command's own arguments starts with that command's name and points to its help; one about
    // the general options, or about an unknown command, starts with the tool's name alone.
    struct Row {
        std::vector<std::string> args;
        std::string said;  // the first line
        std::string help;  // the command whose help the second line points to; empty: the tool's
    };
    const std::string tool = "korin-eeprom: ";
    for (const Row &row : std::vector<Row>{
             {{"restore"}, "korin-eeprom restore: missing argument: restore FILE|NAME|latest [--yes] [--other-card]", "restore"},
             {{"restore", "--yes"}, "korin-eeprom restore: missing argument: restore FILE|NAME|latest [--yes] [--other-card]",
              "restore"},
             {{"restore", file, file}, "korin-eeprom restore: unexpected argument '" + file + "'", "restore"},
             {{"restore", file, "--force"}, "korin-eeprom restore: unknown option '--force'", "restore"},
             {{"restore", file, "--yes", "--yes"}, "korin-eeprom restore: option '--yes' given twice", "restore"},
             {{"restore", file, "--yes=no"}, "korin-eeprom restore: option '--yes' takes no value", "restore"},
             {{"diff", file}, "korin-eeprom diff: missing argument: diff A B", "diff"},
             {{"diff", file, file, file}, "korin-eeprom diff: unexpected argument '" + file + "'", "diff"},
             {{"--json", "diff", file, file}, "korin-eeprom diff: --json: this command has no JSON form", "diff"},
             {{"list-backups", "x"}, "korin-eeprom list-backups: unexpected argument 'x'", "list-backups"},
             {{"write", "41", "0A"}, tool + "unknown command 'write'", ""},
             {{"--frob", "show"}, tool + "unknown option '--frob'", ""},
             {{"show", "--bus"}, tool + "option '--bus' needs a value: --bus NAME", ""},
             {{"--bus=", "read"}, tool + "option '--bus' needs an adapter name or bus number, not nothing", ""},
             {{"--emulated", "restore", file, "--real-card"},
              tool + "--emulated and --real-card (or --bus) choose different cards; give one of them", ""},
             {{"--emulated", "--bus", "3", "read"},
              tool + "--emulated and --real-card (or --bus) choose different cards; give one of them", ""},
         }) {
        // Seeded anew for each row, so that a row that wrote to the card fails by itself and does
        // not upset those after it.
        SeedImage(Ramp());
        ToolRun run = RunTool(dir.path(), row.args);
        const std::string help = row.help.empty() ? "Try 'korin-eeprom --help' for the commands and options.\n"
                                                  : "Try 'korin-eeprom " + row.help + " --help' for its usage.\n";
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(row.args);
        // Compared for equality and not searched, so an extra line or a missing line break fails
        // as well. Status 2 and an empty standard output go with it.
        EXPECT_EQ(run.err, row.said + "\n" + help) << ::testing::PrintToString(row.args);
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(Image(), Ramp());
        EXPECT_TRUE(Backups().empty());
    }
}

// The round trip a user relies on: a programming session through the library leaves a backup, and
// restore takes the card back to it. Both sides must agree on where backups are kept and what they
// hold.
TEST_F(RestoreTool, PutsBackTheBackupOfAProgrammingRun) {
    SeedImage(Ramp());
    {
        // The inner block ends the Library object's life before the tool starts, so the session
        // that programmed the card is over when restore opens the same image.
        Library lib(WdmLibrary());
        ASSERT_EQ(lib.HWInit(), 1);
        // Three offsets where the ramp holds 41, 42 and FD, so each write changes its byte and the
        // restore must report 3 differences. The three writes share one session, which leaves a
        // single backup, taken before the first of them.
        for (auto [offset, value] : std::vector<std::pair<uint8_t, uint8_t>>{{0x41, 0x0A}, {0x42, 0x97}, {0xFD, 0x01}})
            EXPECT_EQ(lib.Write(offset, value), 1);
    }
    ASSERT_EQ(Backups().size(), 1u);
    // Copied, because the restore adds a backup of its own and the list is read again afterwards.
    // The first path must still lead to the ramp then.
    const std::string first = Backups()[0];

    ToolRun run = RunTool(dir.path(), {"restore", first, "--yes"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(HasLine(run.out, "3 bytes differ:"));
    EXPECT_TRUE(HasLine(run.out, "  Catalogue: matches no catalogue row"));
    EXPECT_EQ(Image(), Ramp());
    // The restore kept the programmed card too, and the first backup as it was.
    ASSERT_EQ(Backups().size(), 2u);
    EXPECT_EQ(ts::ReadBytes(first), Ramp());
}

// --- diff ----------------------------------------------------------------

struct DiffRow {
    // The label is the suffix of the case's test name, and what a failed case prints.
    const char *label;
    std::string a, b;  // "card", or a file: "ramp", "one", "all", "it's ramp", "short", "dir", "missing"
    const char *fault;
    // As the rows use it: 0 when the images are alike, 1 when they differ, 2 when one of them
    // could not be read. A difference can thus be told from a failure by the status alone.
    int status;
    std::vector<std::string> outLines;
    // A part of the error output, or empty if nothing at all may be said there.
    std::string errPart;
};

void PrintTo(const DiffRow &r, std::ostream *os) { *os << r.label; }

class Diff : public DriverTest, public ::testing::WithParamInterface<DiffRow> {};

// Given to the tool as a bare name, while the output names the full path in the state directory;
// arg and shown in the test keep the two apart.
const std::string kNamedBackup = "backup-20261225T100000Z-1-1.bin";

// Makes every file a row may name, whichever the row uses, so that rows need only give names. The
// row's names are turned into arguments for the tool and into the texts it should show, and at the
// end card and backups must be as they were, since diff only reads.
TEST_P(Diff, ComparesTwoImages) {
    const DiffRow &row = GetParam();
    SeedImage(Ramp());
    if (*row.fault) ts::SetEnv("KORIN_EMULATE_FAULT", row.fault);
    // The lambda gives the vector a name, so that both iterators come from the same one. Calling
    // Ramp() once for begin and once for end would pair iterators of two different temporaries.
    ts::WriteFile(dir.file("ramp"), [] { Bytes b = Ramp(); return std::string(b.begin(), b.end()); }());
    ts::WriteFile(dir.file("one"), [] { Bytes b = OneByteOff(); return std::string(b.begin(), b.end()); }());
    ts::WriteFile(dir.file("all"), [] { Bytes b = AllOff(); return std::string(b.begin(), b.end()); }());
    ts::WriteFile(dir.file("short"), std::string(10, '\x0A'));
    ts::WriteFile(dir.file("it's ramp"), [] { Bytes b = Ramp(); return std::string(b.begin(), b.end()); }());
    ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0700), 0);
    // A backup is named as list-backups names it.
    const bool named = row.a.rfind("backup-", 0) == 0 || row.b.rfind("backup-", 0) == 0;
    // The state directory is made only for the rows that name a backup. The others run without it,
    // and the count at the end allows one backup only where the test itself put it there.
    if (named) {
        ASSERT_EQ(mkdir(StateDir().c_str(), 0700), 0);
        ts::WriteFile(ts::Join(StateDir(), kNamedBackup), [] { Bytes b = OneByteOff(); return std::string(b.begin(), b.end()); }());
    }
    // "card" and a backup's name are words the tool resolves itself, so they are passed as they
    // stand; any other name becomes a path in the temporary directory.
    auto arg = [&](const std::string &name) { return name == "card" || name == kNamedBackup ? name : dir.file(name); };
    // Differs from arg only for the named backup, which the output shows by its full path: the
    // argument is the bare name, the line reads "A: " and the state directory's path to it.
    auto shown = [&](const std::string &name) { return name == kNamedBackup ? ts::Join(StateDir(), name) : arg(name); };

    ToolRun run = RunTool(dir.path(), {"diff", arg(row.a), arg(row.b)});

    EXPECT_EQ(run.status, row.status) << run.err;
    // Taken by value because the placeholders are filled in the copy; the row itself is constant.
    for (std::string line : row.outLines) {
        for (auto [key, name] : {std::pair<std::string, std::string>{"{a}", row.a}, {"{b}", row.b}})
            if (size_t at = line.find(key); at != std::string::npos) line.replace(at, key.size(), shown(name));
        if (size_t at = line.find("{image}"); at != std::string::npos) line.replace(at, 7, ImagePath());
        EXPECT_TRUE(HasLine(run.out, line)) << "output lacks: " << line;
    }
    if (row.errPart.empty())
        EXPECT_EQ(run.err, "");
    else
        EXPECT_NE(run.err.find(row.errPart), std::string::npos) << run.err;
    // With status 2 not even a "Card:" line may appear, so a script that reads the output does not
    // take half a comparison for a result.
    if (row.status == 2) {
        EXPECT_TRUE(run.out.empty());
    }
    EXPECT_EQ(Image(), Ramp()) << "diff changed the card";
    EXPECT_EQ(Backups().size(), named ? 1u : 0u);
}

// The counts follow from the three images. "one" against "all" still differs at all 256 offsets,
// because 0x0A at 0x41 is not BE either. The named backup holds the one-byte change, so with the
// card second the line reads "A 0A, B 41", the reverse of the row where the card comes first.
INSTANTIATE_TEST_SUITE_P(
    Rows, Diff,
    ::testing::Values(
        DiffRow{"Identical", "ramp", "ramp", "", 0, {"{a} and {b} hold the same 256 bytes"}, ""},
        DiffRow{"OneByte", "ramp", "one", "", 1,
                {"A: {a}", "B: {b}", "1 byte differs:", "  0x41: A 41, B 0A", "A:", "B:",
                 "  0x41=0A 0x42=42 0xFC=FC 0xFD=FD 0xFE=FE 0xFF=FF"},
                ""},
        DiffRow{"All256", "one", "all", "", 1,
                {"256 bytes differ:", "  0x00: A 00, B FF", "  0x41: A 0A, B BE", "  0xFF: A FF, B 00"}, ""},
        DiffRow{"CardAgainstAFile", "card", "one", "", 1,
                {"Card: the emulated card, image {image}", "A: the card", "1 byte differs:", "  0x41: A 41, B 0A"},
                ""},
        DiffRow{"CardAgainstItself", "card", "card", "", 0,
                {"the card and the card hold the same 256 bytes"}, ""},
        DiffRow{"NameWithQuoteAndSpace", "ramp", "it's ramp", "", 0, {"{a} and {b} hold the same 256 bytes"}, ""},
        DiffRow{"BackupByItsName", kNamedBackup, "card", "", 1,
                {"A: {a}", "Card: the emulated card, image {image}", "B: the card", "1 byte differs:",
                 "  0x41: A 0A, B 41"},
                ""},
        DiffRow{"ShortFile", "ramp", "short", "", 2, {}, "holds 10 bytes; a card image holds 256"},
        DiffRow{"Directory", "dir", "ramp", "", 2, {}, "is a directory, not a card image"},
        DiffRow{"MissingFile", "ramp", "missing", "", 2, {}, "cannot read"},
        DiffRow{"CardDoesNotAnswer", "card", "ramp", "absent", 2, {}, "the card's EEPROM did not answer"}),
    [](const ::testing::TestParamInfo<DiffRow> &info) { return std::string(info.param.label); });

// --- odd files, list-backups ---------------------------------------------

// restore takes a backup as list-backups names it, and "latest" for the
// newest, from the state directory; never through a link there.
TEST_F(RestoreTool, FindsABackupByItsNameOrAsTheLatest) {
    ts::SetEnv("KORIN_STATE_DIR", StateDir());
    ASSERT_EQ(mkdir(StateDir().c_str(), 0700), 0);
    // This card's backups, and one of another card's, by the names the
    // library gives them.
    const std::string mine = "-" + EmulatedCardTag() + ".bin";
    // A card is known by a label, here "emulated image " and its path, and by a tag worked out
    // from that label. Only the tag goes into a backup's name, so this second card needs no image
    // of its own: its label is enough.
    const std::string otherImage = dir.file("other-card.bin"), otherCard = "emulated image " + otherImage;
    const std::string theirs = "-" + korin::CardTag(otherCard) + ".bin";
    // A tag in a name does not say which card it stands for. These files hold the label for each
    // tag, and the messages expected below print that label for the other card.
    ts::WriteFile(ts::Join(StateDir(), korin::CardLabelName(EmulatedCardTag())), "emulated image " + ImagePath() + "\n");
    ts::WriteFile(ts::Join(StateDir(), korin::CardLabelName(korin::CardTag(otherCard))), otherCard + "\n");
    // By their names, the unrecorded one is the newest, then newer, oldStyle, older, linked and
    // another. So "latest" must step over one backup before it reaches newer.
    const std::string older = "backup-20261224T100000Z-7-1" + mine, newer = "backup-20261225T100000Z-8-1" + mine,
                      oldStyle = "backup-20261224-230000-9-1.bin", linked = "backup-20261223T100000Z-6-1" + mine,
                      unrecorded = "backup-20261225T110000Z-5-1.bin", another = "backup-20261223T090000Z-4-1" + theirs;
    // Few bytes to write: each waits out a write cycle.
    Bytes olderBytes = OneByteOff(), newerBytes = Ramp(), oldStyleBytes = Ramp(), anotherBytes = Ramp();
    // Each backup changes other offsets, so the image afterwards tells which one was taken. The
    // counts help too: older writes 1 byte, newer 2 and oldStyle 3, because the ramp holds no zero
    // at the offsets set here.
    newerBytes[0x10] = 0x00, newerBytes[0x11] = 0x00;
    oldStyleBytes[0x20] = 0x00, oldStyleBytes[0x21] = 0x00, oldStyleBytes[0x22] = 0x00;
    anotherBytes[0x30] = 0x00;
    for (auto [name, bytes] : std::vector<std::pair<std::string, Bytes>>{{older, olderBytes},
                                                                         {newer, newerBytes},
                                                                         {oldStyle, oldStyleBytes},
                                                                         {unrecorded, AllOff()},
                                                                         {another, anotherBytes}})
        ts::WriteFile(ts::Join(StateDir(), name), std::string(bytes.begin(), bytes.end()));
    ts::WriteFile(dir.file("elsewhere.bin"), std::string(256, '\x33'));
    // Where the tool runs, a file of a backup's name: a name is the state
    // directory's backup all the same.
    ts::WriteFile(dir.file(older), std::string(256, '\x33'));
    // The link leads to a whole 256-byte file, so a run that followed it would succeed and fill
    // the card with 0x33. The refusal can only come from its being a link.
    ASSERT_EQ(symlink(dir.file("elsewhere.bin").c_str(), ts::Join(StateDir(), linked).c_str()), 0);
    // An old-style name carries no zone and is read as local time. With TZ fixed to UTC its place
    // among the names that end their time in Z is the same on every machine.
    ts::EnvGuard zone({"TZ"});
    ts::SetEnv("TZ", "UTC0");

    // An empty err marks a row that must succeed, and such a row has to give the full image in
    // after. An empty after is for the refused rows, where the card must still hold the ramp.
    struct Row {
        std::string given;
        int status;
        Bytes after;  // empty: the card as it was
        std::string err;
        bool otherCard = false;  // --other-card
    };
    // The other card's backup appears three times: refused by its name, refused by its path, and
    // taken with --other-card. The path row shows that spelling the file out does not get round
    // the check of the card.
    for (const Row &row : std::vector<Row>{
             // The newest is of no recorded card: passed over, and said.
             {"latest", 0, newerBytes, ""},
             {older, 0, olderBytes, ""},
             // Made before backups recorded their card: taken by its name.
             {oldStyle, 0, oldStyleBytes, ""},
             {unrecorded, 0, AllOff(), ""},
             {"backup-20261226T100000Z-1-1.bin", 1, {},
              "korin-eeprom: cannot read " + ts::Join(StateDir(), "backup-20261226T100000Z-1-1.bin")},
             {linked, 1, {}, ts::Join(StateDir(), linked)},
             {"not-a-backup.bin", 1, {}, "korin-eeprom: cannot read not-a-backup.bin"},
             // Another card's, by its name or its path: both cards named.
             {another, 1, {},
              "korin-eeprom: " + ts::Join(StateDir(), another) + " is a backup of another card (" + otherCard +
                  "), not of the emulated card, image " + ImagePath() + " (emulated image " + ImagePath() +
                  "); nothing written (add --other-card to restore it all the same)\n"},
             {ts::Join(StateDir(), another), 1, {}, "is a backup of another card (" + otherCard + "), not of"},
             {another, 0, anotherBytes, "", true},
         }) {
        SeedImage(Ramp());
        std::vector<std::string> args = {"restore", row.given, "--yes"};
        if (row.otherCard) args.push_back("--other-card");
        // The last member is the directory the tool runs in. It holds the decoy of the same name
        // as the older backup, filled with 0x33, so a name looked up there first would show in the
        // image at once.
        ToolStart here{"", {}, "", {}, {}, dir.path()};
        ToolRun run = FinishTool(StartTool(dir.path(), args, here));
        EXPECT_EQ(run.status, row.status) << row.given << ": " << run.err;
        // Checked for every row, since a refusal is only worth something if the card was left
        // alone.
        EXPECT_EQ(Image(), row.after.empty() ? Ramp() : row.after) << row.given;
        if (row.err.empty()) {
            const std::string path = ts::Join(StateDir(), row.given == "latest" ? newer : row.given);
            // Safe to count here, as rows without an error give a full image. The result also
            // picks the wording: 1 gives "Wrote 1 byte", 2 gives "Wrote 2 bytes".
            const size_t n = Differences(Ramp(), row.after);
            EXPECT_TRUE(HasLine(run.out, "Wrote " + std::to_string(n) + (n == 1 ? " byte" : " bytes") +
                                             "; the card now holds " + path))
                << row.given << "\n" << ::testing::PrintToString(run.out);
            if (row.given == "latest") {
                EXPECT_TRUE(HasLine(run.out, "Passed over " + unrecorded +
                                                 ": made before backups recorded their card; restore it by name "
                                                 "if it is this card's"))
                    << ::testing::PrintToString(run.out);
                EXPECT_TRUE(HasLine(run.out, "Latest backup of this card that differs from it: " + newer));
            }
            if (row.otherCard) {
                EXPECT_TRUE(HasLine(run.out, path + " is a backup of another card (" + otherCard +
                                                 "); restoring it all the same, as --other-card says"))
                    << ::testing::PrintToString(run.out);
            }
        } else {
            EXPECT_NE(run.err.find(row.err), std::string::npos) << row.given << ": " << run.err;
        }
    }
    // What list-backups names, restore takes; each with its card.
    ToolRun list = RunTool(dir.path(), {"list-backups"});
    // Three kinds of backup and what the last column must say: this card, another card, and "not
    // recorded" for a name that holds no tag.
    for (const auto &[name, card] : std::vector<std::pair<std::string, std::string>>{
             {older, "emulated image " + ImagePath()}, {another, otherCard}, {oldStyle, "not recorded"}})
        EXPECT_TRUE(std::any_of(list.out.begin(), list.out.end(), [&](const std::string &line) {
            // The name is searched with the two spaces around its column, so it has to be the
            // whole entry. The 8 is the length of "  card: ", which makes the comparison cover the
            // end of the line from that heading on.
            return line.find("  " + name + "  ") != std::string::npos &&
                   line.size() > card.size() && line.substr(line.size() - card.size() - 8) == "  card: " + card;
        })) << name << "\n" << ::testing::PrintToString(list.out);
    ToolRun json = RunTool(dir.path(), {"--json", "list-backups"});
    std::string jsonWhy;
    // An empty output is turned into an empty text, so that a run that printed nothing fails at
    // the ASSERT below instead of indexing an empty vector.
    std::optional<JsonValue> doc = ParseJson(json.out.empty() ? "" : json.out[0], &jsonWhy);
    ASSERT_TRUE(doc) << jsonWhy;
    // The checks inside the loop run only for a matching name. Without this flag a listing that
    // left the backup out would pass.
    bool listedAnother = false;
    for (const JsonValue &b : doc->array)
        if (b["name"].string == another) {
            listedAnother = true;
            EXPECT_EQ(b["card"].string, otherCard);
            EXPECT_EQ(b["card_tag"].string, korin::CardTag(otherCard));
        }
    EXPECT_TRUE(listedAnother) << json.out[0];

    // Clears the backups and keeps other entries, such as the cards' labels. For the link, unlink
    // removes the link and not its target. With no backup left, "latest" must say that there is
    // none, which is a different message from the one for backups that offer nothing to undo.
    for (const std::string &name : ts::DirectoryNames(StateDir()))
        if (name.rfind("backup-", 0) == 0) {
            ASSERT_EQ(unlink(ts::Join(StateDir(), name).c_str()), 0);
        }
    SeedImage(Ramp());
    ToolRun none = RunTool(dir.path(), {"restore", "latest", "--yes"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "korin-eeprom: there is no backup in " + StateDir() + " to restore\n");
    EXPECT_EQ(Image(), Ramp());
}

// restore latest and diff card latest: the undo of the card's last change,
// the newest backup of this card that differs from what it holds, the newer
// ones passed over and named.
enum class Whose { Mine, Other, Unrecorded };
// A backup by its parts and not by its full name, because the tag in the name depends on the
// temporary directory and is known only when the test runs.
struct Kept {
    std::string time;  // as the name gives it: "20261225T100000Z"
    Whose whose;
    Bytes bytes;  // what it holds; Ramp() is what the card holds now
};
struct LatestRow {
    const char *label;
    std::vector<Kept> backups;  // newest first
    // An index into backups. As these are newest first, the entries before it are those that must
    // be passed over.
    int chosen;                 // the index of the one taken; -1: none
    // Matched with backups by position, so it needs one entry for each backup before the chosen
    // one, or one for each backup if none is chosen. With chosen = 2 there are two.
    std::vector<std::string> passed;  // why each newer one was passed over, newest first
};
void PrintTo(const LatestRow &r, std::ostream *os) { *os << r.label; }

class Latest : public DriverTest, public ::testing::WithParamInterface<LatestRow> {
protected:
    // Depends only on its arguments and the fixture's directory, so the test can call it once to
    // write a file and again to build the expected text. For i = 0 the name ends in "-9-1", then
    // "-" and the tag, or nothing for an unrecorded card, then ".bin".
    std::string Name(size_t i, const Kept &k) const {
        const std::string other = korin::CardTag("emulated image " + dir.file("other.bin"));
        return "backup-" + k.time + "-9-" + std::to_string(i + 1) +
               (k.whose == Whose::Mine ? "-" + EmulatedCardTag() : k.whose == Whose::Other ? "-" + other : "") +
               ".bin";
    }
};

// {other} stands for the other card's label, which holds a path in the temporary directory and so
// cannot be written in a table built before the test runs.
const std::string kOtherCard = "a backup of another card ({other})";
const std::string kUnrecorded = "made before backups recorded their card; restore it by name if it is this card's";

// Builds the first lines that both commands must print (the card, each backup passed over with its
// reason, the one taken), then runs diff and after it restore against the same backups. Both have
// to make the same choice, so a user can look at the change with diff before undoing it.
TEST_P(Latest, IsTheUndoOfTheCardsLastChange) {
    const LatestRow &row = GetParam();
    ASSERT_EQ(mkdir(StateDir().c_str(), 0700), 0);
    ts::WriteFile(ts::Join(StateDir(), korin::CardLabelName(korin::CardTag("emulated image " + dir.file("other.bin")))),
                  "emulated image " + dir.file("other.bin") + "\n");
    for (size_t i = 0; i < row.backups.size(); ++i)
        ts::WriteFile(ts::Join(StateDir(), Name(i, row.backups[i])),
                      std::string(row.backups[i].bytes.begin(), row.backups[i].bytes.end()));
    // The order counts: these lines must open the output, one after the other, since they are
    // compared as a block and not searched for.
    std::vector<std::string> expected = {"Card: the emulated card, image " + ImagePath()};
    for (size_t i = 0; i < row.passed.size(); ++i) {
        std::string why = row.passed[i];
        if (size_t at = why.find("{other}"); at != std::string::npos)
            why.replace(at, 7, "emulated image " + dir.file("other.bin"));
        expected.push_back("Passed over " + Name(i, row.backups[i]) + ": " + why);
    }
    const std::string taken = row.chosen < 0 ? "" : ts::Join(StateDir(), Name(row.chosen, row.backups[row.chosen]));
    if (row.chosen >= 0)
        expected.push_back("Latest backup of this card that differs from it: " + Name(row.chosen, row.backups[row.chosen]));
    // One text for both commands, diff included, although diff would not have written anything in
    // any case.
    const std::string none = "korin-eeprom: no backup of this card in " + StateDir() +
                             " differs from what it holds, so there is no change to undo; nothing written\n";

    SeedImage(Ramp());
    // diff has to come first. It leaves the card and the backups alone, whereas the restore
    // changes the card and adds a backup, after which "latest" could mean another one.
    ToolRun diff = RunTool(dir.path(), {"diff", "card", "latest"});
    // Never 0 here: a backup is chosen only if it differs from the card, so diff ends with 1, or
    // with 2 if there is none to choose.
    EXPECT_EQ(diff.status, row.chosen < 0 ? 2 : 1) << diff.err;
    // Only as many lines as expected holds are compared, as the rest of the output differs between
    // the commands. The min keeps the range inside a shorter output, which then fails as unequal.
    EXPECT_EQ(std::vector<std::string>(diff.out.begin(), diff.out.begin() + std::min(diff.out.size(), expected.size())),
              expected);
    if (row.chosen >= 0) {
        EXPECT_TRUE(HasLine(diff.out, "B: " + taken)) << ::testing::PrintToString(diff.out);
    }
    EXPECT_EQ(diff.err, row.chosen < 0 ? none : "");

    ToolRun run = RunTool(dir.path(), {"restore", "latest", "--yes"});
    EXPECT_EQ(run.status, row.chosen < 0 ? 1 : 0) << run.err;
    EXPECT_EQ(std::vector<std::string>(run.out.begin(), run.out.begin() + std::min(run.out.size(), expected.size())),
              expected);
    EXPECT_EQ(run.err, row.chosen < 0 ? none : "");
    // The chosen backup's bytes, or the ramp if there was nothing to undo.
    EXPECT_EQ(Image(), row.chosen < 0 ? Ramp() : row.backups[row.chosen].bytes);
    if (row.chosen >= 0) {
        EXPECT_TRUE(HasLine(run.out, "file: " + taken)) << ::testing::PrintToString(run.out);
    }
}

// In UnusableNewer the first backup differs from the card at every offset, so its name's time
// alone rules it out; the second holds 100 bytes; index 2 is taken after two reasons.
// NoneOfThisCard gives each of its three backups a different reason, the last being this card's
// own but equal to what it holds, so nothing is chosen.
INSTANTIATE_TEST_SUITE_P(
    Rows, Latest,
    ::testing::Values(
        LatestRow{"TheNewest", {{"20261225T100000Z", Whose::Mine, OneByteOff()}, {"20261224T100000Z", Whose::Mine, AllOff()}},
                  0, {}},
        // The same code programmed twice: the second backup is the card as
        // it is, and undoing it would change nothing.
        LatestRow{"SameCodeTwice",
                  {{"20261225T110000Z", Whose::Mine, Ramp()}, {"20261225T100000Z", Whose::Mine, OneByteOff()}},
                  1, {"the card holds it already"}},
        LatestRow{"UnusableNewer",
                  {{"20991231T000000Z", Whose::Mine, AllOff()},
                   {"20261225T120000Z", Whose::Mine, Bytes(100, 0x0A)},
                   {"20261225T100000Z", Whose::Mine, OneByteOff()}},
                  2, {"its name is dated after the present time", "it holds 100 bytes; a card image holds 256"}},
        LatestRow{"AnotherCardsNewer",
                  {{"20261225T120000Z", Whose::Other, AllOff()}, {"20261225T100000Z", Whose::Mine, OneByteOff()}},
                  1, {kOtherCard}},
        LatestRow{"UnrecordedNewer",
                  {{"20261225T120000Z", Whose::Unrecorded, AllOff()}, {"20261225T100000Z", Whose::Mine, OneByteOff()}},
                  1, {kUnrecorded}},
        LatestRow{"NoneOfThisCard",
                  {{"20261225T120000Z", Whose::Unrecorded, AllOff()}, {"20261225T110000Z", Whose::Other, OneByteOff()},
                   {"20261225T100000Z", Whose::Mine, Ramp()}},
                  -1, {kUnrecorded, kOtherCard, "the card holds it already"}}),
    [](const ::testing::TestParamInfo<LatestRow> &info) { return std::string(info.param.label); });

// Two emulated cards, programmed in turn through the library, each twice
// with the same code: restore latest on each puts back that card as it was
// before its last change, never the other's bytes.
TEST_F(RestoreTool, LatestUndoesEachCardsOwnLastChange) {
    // The first card is the fixture's own image; the second is a further file beside it. Both
    // share one state directory, so their backups lie mixed together.
    const std::string cardA = ImagePath(), cardB = dir.file("card-b.bin");
    Bytes a = Ramp(), b = AllOff();
    ts::WriteFile(cardB, std::string(b.begin(), b.end()));
    SeedImage(a);
    // One programming session on one card. The image is chosen through the environment before the
    // library is loaded, and the library is unloaded at the end, so the next call starts afresh
    // with the other card.
    auto program = [&](const std::string &image, uint8_t value) {
        ts::SetEnv("KORIN_EEPROM_IMAGE", image);
        Library lib(WdmLibrary());
        ASSERT_EQ(lib.HWInit(), 1);
        EXPECT_EQ(lib.Write(0x41, value), 1) << lib.LastError();
        lib.Unload();
    };
    // After the first round each card's backup holds its original bytes. In the second round the
    // byte is already there, so each new backup equals the card. For card A the newer backup has
    // 0A at 0x41 as the card does and is passed over; the older one, with 41 there, is the one to
    // restore. The cards take turns, so the newest backup of all is card B's even when A is
    // restored.
    for (int twice = 0; twice < 2; ++twice) {
        program(cardA, 0x0A);
        program(cardB, 0x0B);
    }
    ASSERT_EQ(Backups().size(), 4u);
    // Restoring the first card adds another backup to the shared directory, and the second must
    // still find its own. The image is read by its path, as the card in use changes from pass to
    // pass.
    for (const auto &[image, before] : std::vector<std::pair<std::string, Bytes>>{{cardA, a}, {cardB, b}}) {
        ts::SetEnv("KORIN_EEPROM_IMAGE", image);
        ToolRun run = RunTool(dir.path(), {"restore", "latest", "--yes"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ts::ReadBytes(image), before) << image << "\n" << ::testing::PrintToString(run.out);
        EXPECT_TRUE(HasLine(run.out, "Card: the emulated card, image " + image)) << ::testing::PrintToString(run.out);
    }
}

// Opening a FIFO to read waits until somebody opens it to write, and nobody does here. A tool that
// simply opened the path would hang, and so would this test.
TEST_F(RestoreTool, RefusesAFifoAtOnceInsteadOfWaitingForAWriter) {
    SeedImage(Ramp());
    const std::string fifo = dir.file("fifo.bin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"show", fifo}, {"diff", fifo, "card"}, {"restore", fifo, "--yes"}}) {
        ToolRun run = RunTool(dir.path(), args);
        // Only "not 0" is asked, because the commands use different statuses for a file they
        // cannot read: diff ends with 2 and restore with 1.
        EXPECT_NE(run.status, 0) << args[0];
        EXPECT_NE(run.err.find("is not a regular file"), std::string::npos) << run.err;
    }
    EXPECT_EQ(Image(), Ramp());
    EXPECT_TRUE(Backups().empty());
}

TEST_F(RestoreTool, ListsBackupsNewestFirstWithTheirCodes) {
    ts::SetEnv("KORIN_STATE_DIR", StateDir());
    ASSERT_EQ(mkdir(StateDir().c_str(), 0700), 0);
    Bytes bg = Ramp();
    // These six offsets are enough for the catalogue to match, although the rest is still the
    // ramp. Three rows share them, so the listing must name all three.
    bg[0x41] = 0x0A, bg[0x42] = 0x97, bg[0xFC] = 0x00, bg[0xFD] = 0x01, bg[0xFE] = 0x3A, bg[0xFF] = 0x5C;
    auto put = [&](const std::string &name, const Bytes &b) {
        ts::WriteFile(ts::Join(StateDir(), name), std::string(b.begin(), b.end()));
    };
    // The first two names carry the same time and differ only in the last number. The listing must
    // put the higher number first, as it is the later of the two.
    put("backup-20240611-142501-4711-1.bin", Ramp());
    put("backup-20240611-142501-4711-2.bin", bg);
    put("backup-20250101-000000-12-1.bin", Bytes(10, 0));
    put("card-eeprom.bin", Ramp());  // not a backup
    ts::EnvGuard zone({"TZ"});
    ts::SetEnv("TZ", "UTC0");
    ToolRun run = RunTool(dir.path(), {"list-backups"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The whole output is compared, so the order, the columns and the absence of card-eeprom.bin,
    // which is a full image but not named as a backup, are checked at once.
    EXPECT_EQ(run.out, (std::vector<std::string>{
                           "Backups in " + StateDir() + ", newest first:",
                           "  2025-01-01 00:00:00 +0000  10 bytes  backup-20250101-000000-12-1.bin  not a card image  "
                           "card: not recorded",
                           "  2024-06-11 14:25:01 +0000  256 bytes  backup-20240611-142501-4711-2.bin  matches BG, "
                           "row 7; GF, row 76; KE, row 141  card: not recorded",
                           "  2024-06-11 14:25:01 +0000  256 bytes  backup-20240611-142501-4711-1.bin  matches no "
                           "catalogue row  card: not recorded",
                       }));

    // The JSON form: each backup's name as restore takes it, its path, its
    // time in UTC, and its matches (null for what is not a card image).
    ToolRun json = RunTool(dir.path(), {"list-backups", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::string text, why;
    // Joined again, so the test does not depend on whether the document is printed on one line or
    // several.
    for (const std::string &line : json.out) text += line + "\n";
    std::optional<JsonValue> doc = ParseJson(text, &why);
    ASSERT_TRUE(doc) << why << "\n" << text;
    ASSERT_TRUE(doc->Is(JsonValue::Kind::Array));
    ASSERT_EQ(doc->array.size(), 3u);
    const char *names[] = {"backup-20250101-000000-12-1.bin", "backup-20240611-142501-4711-2.bin",
                           "backup-20240611-142501-4711-1.bin"};
    const char *times[] = {"2025-01-01T00:00:00Z", "2024-06-11T14:25:01Z", "2024-06-11T14:25:01Z"};
    for (size_t i = 0; i < 3; ++i) {
        const JsonValue &b = (*doc)[i];
        // Compares the names of the members and their order, so a member that is added, dropped or
        // moved fails here.
        EXPECT_EQ(b.keys, (std::vector<std::string>{"name", "path", "time", "matches", "card_tag", "card"}));
        // Named before backups recorded their card.
        EXPECT_TRUE(b["card_tag"].Is(JsonValue::Kind::Null));
        EXPECT_TRUE(b["card"].Is(JsonValue::Kind::Null));
        EXPECT_EQ(b["name"].string, names[i]);
        EXPECT_EQ(b["path"].string, ts::Join(StateDir(), names[i]));
        EXPECT_EQ(b["time"].string, times[i]);
    }
    // Null and an empty list say different things: the 10-byte file is not a card image and has
    // nothing to match, while the ramp is one and matches no row.
    EXPECT_TRUE((*doc)[0]["matches"].Is(JsonValue::Kind::Null));
    ASSERT_EQ((*doc)[1]["matches"].array.size(), 3u);
    EXPECT_EQ((*doc)[1]["matches"][0]["code"].string, "BG");
    EXPECT_EQ((*doc)[1]["matches"][0]["row"].number, 7);
    EXPECT_EQ((*doc)[1]["matches"][2]["row"].number, 141);
    EXPECT_TRUE((*doc)[2]["matches"].Is(JsonValue::Kind::Array));
    EXPECT_TRUE((*doc)[2]["matches"].array.empty());

    // In another zone the JSON's times stay UTC.
    ts::SetEnv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    ToolRun cet = RunTool(dir.path(), {"list-backups", "--json"});
    // The text is used again; without clearing it, two documents would stand one after the other
    // and the parse would fail.
    text.clear();
    for (const std::string &line : cet.out) text += line + "\n";
    doc = ParseJson(text, &why);
    ASSERT_TRUE(doc) << why;
    // The name says midnight. Read as local time one hour ahead of UTC, that is 23:00 on the day
    // before, so even the year changes.
    EXPECT_EQ((*doc)[0]["time"].string, "2024-12-31T23:00:00Z") << "an old name's local time, as UTC";
}

// Names no listing should choke on: each document stays valid JSON, a
// control character escaped and a byte that is not UTF-8 replaced.
TEST_F(RestoreTool, ListsOddNamesAsValidJson) {
    ts::SetEnv("KORIN_STATE_DIR", StateDir());
    ASSERT_EQ(mkdir(StateDir().c_str(), 0700), 0);
    // The name mixes an escape sequence, a carriage return, a quote, a backslash, DEL, a control
    // character and a line separator in UTF-8, a plain accented letter, and three bytes that are
    // not UTF-8. The literal is split before "caf" because c, a and f are hex digits and would be
    // read as part of the escape before them.
    const std::string odd = "backup-20261225T120000Z-3-1\x1b[2K\r\"\\\x7f\xc2\x9b\xe2\x80\xa8" "caf\xc3\xa9\xff\xc0\xaf.bin";
    ts::WriteFile(ts::Join(StateDir(), odd), std::string(256, '\x0A'));
    ToolRun json = RunTool(dir.path(), {"--json", "list-backups"});
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(json.out.size(), 1u);
    // Looks at the raw output and not the parsed name: a control character printed as it is would
    // reach the user's terminal even if a parser accepted it.
    EXPECT_EQ(json.out[0].find_first_of("\x1b\r\x7f"), std::string::npos) << json.out[0];
    std::string why;
    std::optional<JsonValue> doc = ParseJson(json.out[0], &why);
    ASSERT_TRUE(doc) << why << "\n" << json.out[0];
    // What was valid comes back unchanged after parsing. Each of the three bytes FF, C0 and AF has
    // become one U+FFFD, which is EF BF BD in UTF-8, so the replacement stands there three times.
    EXPECT_EQ((*doc)[0]["name"].string,
              "backup-20261225T120000Z-3-1\x1b[2K\r\"\\\x7f\xc2\x9b\xe2\x80\xa8" "caf\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.bin");
}

// A backup's time in JSON is ISO 8601 with four digits of year, the same
// on every system, or null when there is none: a name's year 0000 is one.
TEST_F(RestoreTool, ListsTimesAsIsoOrNull) {
    ts::SetEnv("KORIN_STATE_DIR", StateDir());
    ASSERT_EQ(mkdir(StateDir().c_str(), 0700), 0);
    struct Row {
        std::string name;
        // Used as a flag only: any value but zero has the same effect, and the value itself is not
        // written to the file.
        int mtime;  // nonzero: the file's time set to the epoch
        const char *time;  // null: JSON null
    };
    const std::vector<Row> rows = {
        {"backup-00000101T000000Z-1-1.bin", 0, "0000-01-01T00:00:00Z"},
        {"backup-09991231T235959Z-1-1.bin", 0, "0999-12-31T23:59:59Z"},
        {"backup-99991231T235959Z-1-1.bin", 0, "9999-12-31T23:59:59Z"},
        // No time in the name, nor a file time.
        {"backup-undated.bin", -1, nullptr},
    };
    for (const Row &row : rows) {
        const std::string path = ts::Join(StateDir(), row.name);
        ts::WriteFile(path, std::string(256, '\x0A'));
        if (row.mtime) {
            // Sets both the access and the modification time to the epoch. It has to follow
            // WriteFile, since writing gives the file the present time, which would leave the
            // undated backup with a time to show.
            const timespec times[2] = {{0, 0}, {0, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << row.name;
        }
    }
    ToolRun json = RunTool(dir.path(), {"--json", "list-backups"});
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(json.out.size(), 1u);
    std::string why;
    std::optional<JsonValue> doc = ParseJson(json.out[0], &why);
    ASSERT_TRUE(doc) << why << "\n" << json.out[0];
    ASSERT_EQ(doc->array.size(), rows.size()) << json.out[0];
    for (const Row &row : rows) {
        // Found by name, because the rows are not in the order of the listing. The pointer leads
        // into doc, which outlives the loop.
        const JsonValue *found = nullptr;
        for (const JsonValue &b : doc->array)
            if (b["name"].string == row.name) found = &b;
        ASSERT_NE(found, nullptr) << row.name;
        if (row.time) {
            EXPECT_EQ((*found)["time"].string, row.time) << row.name;
        } else {
            // The member must be present with the value null. Checking the value alone would not
            // tell that apart from a member left out.
            EXPECT_NE(std::find(found->keys.begin(), found->keys.end(), "time"), found->keys.end());
            EXPECT_TRUE((*found)["time"].Is(JsonValue::Kind::Null)) << row.name << ": " << json.out[0];
        }
    }
}

// Having no backups is an answer and not an error: the status is 0 and the line goes to the
// ordinary output.
TEST_F(RestoreTool, ListsNoBackupsInAnEmptyStateDirectory) {
    ASSERT_EQ(mkdir(StateDir().c_str(), 0700), 0);
    ToolRun run = RunTool(dir.path(), {"list-backups"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::vector<std::string>{"No backups in " + StateDir()});
}

// The library names its backups' directory as it is: escaped, a backslash
// in the name would send the tool to another directory. Shown, it is
// escaped.
TEST_F(RestoreTool, FindsABackupInADirectoryWithABackslashInItsName) {
    // The name holds one backslash, written twice in the source. The tool must open the directory
    // by that name and show it with two, which is why the expected text further down has four in
    // the source.
    const std::string state = dir.file("odd\\state"), name = "backup-20261225T100000Z-8-1.bin";
    ts::SetEnv("KORIN_STATE_DIR", state);
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    Bytes wanted = Ramp();
    wanted[0x41] = 0x0A;
    ts::WriteFile(ts::Join(state, name), std::string(wanted.begin(), wanted.end()));
    SeedImage(Ramp());
    ToolRun run = RunTool(dir.path(), {"restore", name, "--yes"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Image(), wanted);
    EXPECT_TRUE(HasLine(run.out, "Wrote 1 byte; the card now holds " + dir.file("odd\\\\state") + "/" + name))
        << ::testing::PrintToString(run.out);
}

// A command that only reads makes nothing: with no state directory yet,
// each says what is missing and leaves it missing, its parent too. One
// that is there is refused as a run that writes would refuse it.
TEST_F(RestoreTool, ReadingCommandsMakeNoStateDirectory) {
    // One read-only command and its exact outcome. The rows run first against a missing directory
    // and then, for three of the commands, against one that other users may write to.
    struct Row {
        std::vector<std::string> args;
        bool unsafe;  // the directory is there, and others may write to it
        int status;
        std::vector<std::string> out;
        std::string err;
    };
    // Two levels are missing, the state directory and its parent, so a run that made only the
    // parent would be noticed too.
    const std::string parent = dir.file("fresh"), state = parent + "/state", image = state + "/card-eeprom.bin";
    const std::string oneBackup = "backup-20261225T100000Z-8-1.bin";
    const std::string refused = "korin-eeprom: refusing the directory " + state +
                                ": its other users may write to it (mode 0777), so they could plant files there; "
                                "run chmod go-w on it\n";
    // With no image named, the emulated card is the card-eeprom.bin in the state directory, as the
    // first row's message shows. Left set, the variable would keep "show" from meeting the missing
    // directory.
    ts::UnsetEnv("KORIN_EEPROM_IMAGE");
    ts::SetEnv("KORIN_STATE_DIR", state);
    for (const Row &row : std::vector<Row>{
             {{"--emulated", "show"}, false, 1, {},
              "korin-eeprom: no emulated card has been used yet (there is no " + image +
                  "); a programming run or 'korin-eeprom --emulated read' makes one\n"},
             {{"list-backups"}, false, 0, {"No backups in " + state}, ""},
             {{"--json", "list-backups"}, false, 0, {"[]"}, ""},
             {{"restore", "latest", "--yes"}, false, 1, {},
              "korin-eeprom: there is no backup in " + state + " to restore\n"},
             {{"restore", oneBackup, "--yes"}, false, 1, {},
              "korin-eeprom: cannot read " + state + "/" + oneBackup + ": there is no such file\n"},
             {{"--emulated", "show"}, true, 1, {}, refused},
             {{"list-backups"}, true, 1, {}, refused},
             {{"restore", "latest", "--yes"}, true, 1, {}, refused},
         }) {
        // All rows share the same assertions, so a failure needs the arguments beside it to tell
        // which row it was.
        SCOPED_TRACE(::testing::PrintToString(row.args) + (row.unsafe ? " unsafe" : ""));
        if (row.unsafe) {
            ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
            ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
            // Done with chmod because the mode given to mkdir is cut down by the umask: with 022,
            // asking for 0777 would give 0755, which others cannot write to.
            ASSERT_EQ(chmod(state.c_str(), 0777), 0);
        }
        ToolRun run = RunTool(dir.path(), row.args);
        EXPECT_EQ(run.status, row.status) << run.err;
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, row.err);
        if (row.unsafe) {
            // Checked before the removal, which also relies on it: rmdir succeeds only on an empty
            // directory. Both levels go, so the next row starts without them.
            EXPECT_EQ(ts::DirectoryNames(state), std::vector<std::string>{}) << "something was made in it";
            ASSERT_EQ(rmdir(state.c_str()), 0);
            ASSERT_EQ(rmdir(parent.c_str()), 0);
        } else {
            EXPECT_FALSE(ts::FileExists(parent)) << "the run made the state directory's parent";
            EXPECT_FALSE(ts::FileExists(state)) << "the run made the state directory";
            // So that the next row starts without it all the same.
            std::filesystem::remove_all(parent);
        }
    }
}

}  // namespace
}  // namespace drivertest

#endif
