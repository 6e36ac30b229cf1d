// korin-eeprom program makes the dialog's run: the same driver library by
// the same search, the same calls in the same order, the same backup, card
// and profile, byte for byte; and it refuses what it cannot do safely.
#include "app/driver_state.h"
#include "catalogue/card_catalogue.h"
#include "res/resource.h"
#include "tests/driver/tool_run.h"
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace testing_support;
using drivertest::RunTool;
using drivertest::ToolRun;

#ifdef _WIN32
const char kTool[] = "korin-eeprom.exe";
#else
const char kTool[] = "korin-eeprom";
#endif

// What a run left behind on its fresh scratch state.
struct Result {
    std::vector<unsigned char> card;
    std::string profile;                        // the whole file
    std::vector<std::vector<unsigned char>> backups;  // their contents
    std::vector<std::string> trace;             // the driver's calls
};

Result Collect(const ProgramRun &run, const char *profileName) {
    Result r;
    r.card = run.Card();
    r.profile = ReadFile(ProgramRun::ProfilePath(profileName));
    for (const std::string &backup : BackupFiles(run.dir().file("state"))) r.backups.push_back(ReadBytes(backup));
    // Only the dialog's own library and COM calls show beside the driver's.
    for (const std::string &line : run.Trace())
        if (line.rfind("app ", 0) != 0) r.trace.push_back(line);
    return r;
}

void InstallVariant(ProgramRun &run, bool wdm) {
    if (wdm)
        run.InstallBoth();
    else
        run.InstallVxd();
}

// The tool, copied to where the run's drivers are: its own directory is
// where it looks first, as the program does.
std::string InstallTool(const ProgramRun &run) {
    const std::string copy = run.dir().file(std::string("drivers/") + kTool);
    EXPECT_TRUE(CopyFileOver(Join(BinDir(), kTool), copy));
#ifndef _WIN32
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
#endif
    return copy;
}

struct SameRunCase {
    const char *name;
    bool wdm;
    int row;
    std::vector<std::string> args;  // after "program"
};
void PrintTo(const SameRunCase &c, std::ostream *os) { *os << c.name; }

class ProgramCommand : public ::testing::TestWithParam<SameRunCase> {};

TEST_P(ProgramCommand, LeavesWhatTheDialogLeaves) {
    const SameRunCase &c = GetParam();
    const char *profile = c.wdm ? "KorinTV2K.ini" : "KorinData.ini";
    // A profile the driver already keeps, on both sides.
    const std::string before = "[Driver]\r\nVersion=2\r\n[PRODUCTINFO]\r\nSerial=77\r\n0x41=33\r\n";

    Result dialog;
    {
        ProgramRun run;
        InstallVariant(run, c.wdm);
        run.SeedCard();
        WriteFile(ProgramRun::ProfilePath(profile), before);
        ui::Script script;
        script
            .OnDialog(kDialogCaption,
                      [&](HWND dlg) { ui::DoubleClickListItem(GetDlgItem(dlg, IDC_CARD_LIST), c.row); })
            .OnMessageBox();
        run.Run(script);
        ASSERT_TRUE(script.Done()) << script.Failure();
        dialog = Collect(run, profile);
    }
    Result tool;
    ToolRun ran;
    {
        ProgramRun run;
        InstallVariant(run, c.wdm);
        run.SeedCard();
        WriteFile(ProgramRun::ProfilePath(profile), before);
        std::vector<std::string> args = {"program"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ran = RunTool(run.dir().path(), args, InstallTool(run));
        tool = Collect(run, profile);
    }
    EXPECT_EQ(ran.status, 0) << ran.err;

    std::vector<unsigned char> expected(256);
    for (int i = 0; i < 256; ++i) expected[i] = ProgramRun::Seed(i);
    for (const EEPROM_BYTE &b : ProgrammedBytes(g_cardTable[c.row])) expected[b.offset] = b.value;
    EXPECT_EQ(dialog.card, expected);
    EXPECT_EQ(tool.card, dialog.card);
    EXPECT_NE(dialog.profile, before);
    EXPECT_EQ(tool.profile, dialog.profile);
    ASSERT_EQ(dialog.backups.size(), 1u);
    EXPECT_EQ(tool.backups, dialog.backups);
    // The same entry points, in the same order, with the same pacing.
    EXPECT_EQ(tool.trace, dialog.trace);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProgramCommand,
    ::testing::Values(SameRunCase{"WdmBg", true, 7, {"BG", "--yes"}},
                      SameRunCase{"VxdBlankInLowerCase", false, 19, {"e4", "--yes"}},
                      SameRunCase{"WdmSecondEj", true, 57, {"EJ", "--row", "57", "--yes"}},
                      SameRunCase{"VxdFirstEj", false, 30, {"--row=30", "EJ", "--yes"}},
                      // Rows 91 and 100 are both H7 with the same bytes.
                      SameRunCase{"WdmSharedCodeSameBytes", true, 91, {"H7", "--yes"}}),
    [](const ::testing::TestParamInfo<SameRunCase> &info) { return std::string(info.param.name); });

// What the tool refuses or reports, with the card as it ends up.
struct RefusalCase {
    const char *name;
    std::vector<std::string> args;
    const char *fault;      // of the emulated card, or ""
    bool drivers;           // whether any driver library is installed
    int status;
    std::vector<std::string> errHas;
    bool cardUntouched;
    bool driverLoaded;      // whether the run got as far as the library
};
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class ProgramCommandRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ProgramCommandRefuses, SaysWhyAndWritesOnlyWhatItReports) {
    const RefusalCase &c = GetParam();
    ProgramRun run;
    if (c.drivers) run.InstallBoth();
    run.SeedCard();
    if (*c.fault) run.Fault(c.fault);
    std::vector<std::string> args = {"program"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun ran = RunTool(run.dir().path(), args, InstallTool(run));
    EXPECT_EQ(ran.status, c.status) << ran.err;
    std::string err = ran.err;
    std::string::size_type at;
    for (std::string part : c.errHas) {
        // "{dir}": where the run's libraries would have been.
        if ((at = part.find("{dir}")) != std::string::npos) part.replace(at, 5, run.dir().file("drivers"));
        if ((at = part.find("{card}")) != std::string::npos) part.replace(at, 6, run.dir().file("state/card.bin"));
        EXPECT_NE(err.find(part), std::string::npos) << "\"" << err << "\" lacks \"" << part << "\"";
    }
    if (c.cardUntouched) {
        std::vector<unsigned char> card = run.Card();
        ASSERT_EQ(card.size(), 256u);
        for (int i = 0; i < 256; ++i) EXPECT_EQ(card[i], ProgramRun::Seed(i)) << i;
        EXPECT_TRUE(BackupFiles(run.dir().file("state")).empty());
    }
    EXPECT_FALSE(FileExists(ProgramRun::ProfilePath("KorinTV2K.ini")));
    EXPECT_EQ(FileExists(run.dir().file("trace.txt")), c.driverLoaded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramCommandRefuses,
    ::testing::Values(
        RefusalCase{"EjWithoutRow", {"EJ", "--yes"}, "", true, 2,
                    {"korin-eeprom: the code \"EJ\" stands for cards with different bytes: row 30 (0x41=40 "
                     "0x42=89 0xFD=02), row 57 (0x41=02 0x42=29 0xFD=02)\n",
                     "choose one with --row N; nothing written"},
                    true, false},
        RefusalCase{"RowOfAnotherCode", {"EJ", "--row", "31", "--yes"}, "", true, 2,
                    {"--row 31 is \"EK\", not \"EJ\""}, true, false},
        RefusalCase{"RowPastTheCatalogue", {"EJ", "--row", "172", "--yes"}, "", true, 2,
                    {"--row 172: not a row number (0 to 171)"}, true, false},
        RefusalCase{"UnknownCode", {"ZZ", "--yes"}, "", true, 2, {"no catalogue row has the code \"ZZ\""}, true,
                    false},
        RefusalCase{"NoTerminalAndNoYes", {"BG"}, "", true, 2,
                    {"no terminal to ask whether to program the card; nothing written (add --yes"}, true, false},
        RefusalCase{"NoDriverLibrary", {"BG", "--yes"}, "", false, 1,
                    {"korin-eeprom: no driver library could be loaded; KorinTV2K.dll and KorinTV32.dll were "
                     "looked for in these places, in this order:\nkorin-eeprom:   {dir}\n"},
                    true, false},
        // The dialog's failure, in the tool's voice, naming the card.
        RefusalCase{"CardDoesNotInitialise", {"BG", "--yes"}, "hwinit", true, 1,
                    {"korin-eeprom: The card could not be programmed: the driver could not initialise the card "
                     "(KORIN_HWInit failed).\nkorin-eeprom: Nothing was written to the card.\n",
                     // No line of the prefix alone where the box has a blank line.
                     "(fault \"hwinit\")\n"
                     "korin-eeprom: Card: the emulated card, image {card}\nkorin-eeprom: No backup was taken.\n"},
                    true, true},
        RefusalCase{"WriteNotAcknowledged", {"BG", "--yes"}, "nak@42", true, 1,
                    {"writing 0x97 to EEPROM offset 0x42 failed (KORIN_I2CWrite2)",
                     "korin-eeprom: Card: the emulated card, image {card}\nkorin-eeprom: Backup of the card as it "
                     "was: "},
                    false, true}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

const char kUntaggedName[] = "backup-20240101T000000Z-1-1.bin";
const char kUntagged[] = "state/backup-20240101T000000Z-1-1.bin";
const char kTagged[] = "state/backup-20240101T000000Z-1-1-3f09a1c2b4d6.bin";
// Where the backupdir test build keeps its backups, which is not where the
// tool would look by itself.
const char kElsewhere[] = "state/elsewhere/backup-20240101T000000Z-1-1.bin";
#ifdef _WIN32
const std::string kInElsewhere = "{state}\\elsewhere";
#else
const std::string kInElsewhere = "{state}/elsewhere";
#endif

// Puts the driver library a case names where the dialog's search finds it:
// a test build's folder under testdrivers, "" for ours, "none" for none.
void InstallCaseDriver(ProgramRun &run, const std::string &driver) {
    if (driver.empty())
        run.InstallWdm();
    else if (driver != "none")
        run.Install(Join(Join(TestDriversDir(), driver), "KorinTV2K.dll"), "KorinTV2K.dll");
}

// Every command that reads or writes the card does it through the driver
// library the dialog would load, and through nothing else: a driver without
// the entry point a command needs is refused by name, and no command
// answers from an emulated card of its own.
struct CardCommandCase {
    const char *name;
    const char *driver;  // a test build's folder under testdrivers, "" for ours, "none"
    std::vector<std::string> args;  // "{image}": the seed with 0x41 changed
    int status;
    std::vector<std::string> outHas, errHas;  // "{lib}": the library's file
    std::vector<std::string> traceHas;        // lines the driver's trace holds
    bool cardUntouched;
    // Where, under the run's folder, a file holding {image} lies
    // ("{backup}"); nullptr for none.
    const char *backup = nullptr;
    // Whether others may write into the backup's folder.
    bool othersMayWrite = false;
};
void PrintTo(const CardCommandCase &c, std::ostream *os) { *os << c.name; }

class CardCommand : public ::testing::TestWithParam<CardCommandCase> {};

TEST_P(CardCommand, GoesThroughTheDriverLibrary) {
    const CardCommandCase &c = GetParam();
    ProgramRun run;
    InstallCaseDriver(run, c.driver);
    run.SeedCard();
    std::vector<unsigned char> image(256);
    for (int i = 0; i < 256; ++i) image[i] = ProgramRun::Seed(i);
    image[0x41] = 0x0A;
    const std::string imageFile = run.dir().file("image.bin");
    WriteFile(imageFile, std::string(image.begin(), image.end()));
    const std::string backup = c.backup ? run.dir().file(c.backup) : std::string();
    if (c.backup) {
        std::filesystem::create_directories(std::filesystem::path(backup).parent_path());
        WriteFile(backup, std::string(image.begin(), image.end()));
    }
    if (c.othersMayWrite) {
#ifdef _WIN32
        GTEST_SKIP() << "a folder's mode says who may write into it on POSIX only";
#else
        std::filesystem::permissions(std::filesystem::path(backup).parent_path(), std::filesystem::perms::all);
#endif
    }
    const std::string lib = Join(run.dir().file("drivers"), "KorinTV2K.dll");
    auto fill = [&](std::string text) {
        for (const auto &[from, to] : {std::pair<std::string, std::string>{"{image}", imageFile},
                                       {"{lib}", lib},
                                       {"{backup}", backup},
                                       {"{state}", run.dir().file("state")}})
            for (std::string::size_type at; (at = text.find(from)) != std::string::npos;)
                text.replace(at, from.size(), to);
        return text;
    };
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(fill(a));
    ToolRun ran = RunTool(run.dir().path(), args, InstallTool(run));
    EXPECT_EQ(ran.status, c.status) << ran.err;
    std::string out;
    for (const std::string &line : ran.out) out += line + "\n";
    for (const std::string &part : c.outHas)
        EXPECT_NE(out.find(fill(part)), std::string::npos) << "\"" << out << "\" lacks \"" << fill(part) << "\"";
    for (const std::string &part : c.errHas)
        EXPECT_NE(ran.err.find(fill(part)), std::string::npos)
            << "\"" << ran.err << "\" lacks \"" << fill(part) << "\"";
    const std::vector<std::string> trace = run.Trace();
    for (const std::string &line : c.traceHas) {
        bool found = false;
        for (const std::string &t : trace) found = found || t == line;
        EXPECT_TRUE(found) << "the trace lacks \"" << line << "\"";
    }
    std::vector<unsigned char> card = run.Card();
    if (c.cardUntouched) {
        for (int i = 0; i < 256; ++i) EXPECT_EQ(card[i], ProgramRun::Seed(i)) << i;
    } else {
        EXPECT_EQ(card, image);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CardCommand,
    ::testing::Values(
        CardCommandCase{"ReadThroughOurLibrary", "", {"read"}, 0, {"Card: the emulated card, image ", "40: 1A 1B 18 19"}, {},
                        {"load KorinTV2K", "HWInit -> 1", "I2CRead2 A0 FF -> 1 A5", "Free -> 1"}, true},
        CardCommandCase{"ReadWithoutTheReadEntryPoint", "noread", {"read"}, 1, {},
                        {"korin-eeprom: {lib} has no entry point KORIN_I2CRead2, so read cannot read the card "
                         "through it; the card was not touched\n"},
                        {"load KorinTV2K", "unload KorinTV2K"}, true},
        CardCommandCase{"DiffCardWithoutTheReadEntryPoint", "noread", {"diff", "card", "{image}"}, 2, {},
                        {"{lib} has no entry point KORIN_I2CRead2, so diff cannot read the card"}, {}, true},
        CardCommandCase{"RestoreWithoutTheReadEntryPoint", "noread", {"restore", "{image}", "--yes"}, 1, {},
                        {"{lib} has no entry point KORIN_I2CRead2, so restore cannot read the card"}, {}, true},
        CardCommandCase{"ReadWithNoDriver", "none", {"read"}, 1, {},
                        {"korin-eeprom: no driver library could be loaded"}, {}, true},
        // show without a file shows the emulated card as read reads it,
        // never the image file as the tool would find it.
        CardCommandCase{"ShowThroughOurLibrary", "", {"show"}, 0, {"Card: the emulated card, image ", "40: 1A 1B 18 19"},
                        {}, {"load KorinTV2K", "HWInit -> 1", "I2CRead2 A0 FF -> 1 A5", "Free -> 1"}, true},
        CardCommandCase{"ShowWithoutTheReadEntryPoint", "noread", {"show"}, 1, {},
                        {"korin-eeprom: {lib} has no entry point KORIN_I2CRead2, so show cannot read the card "
                         "through it; the card was not touched\n"},
                        {}, true},
        CardCommandCase{"ShowWithNoDriver", "none", {"show"}, 1, {},
                        {"korin-eeprom: no driver library could be loaded"}, {}, true},
        CardCommandCase{"DiffCardThroughAMakersDriver", "nodescribe", {"diff", "{image}", "card"}, 1,
                        {"Card: the card (through {lib})\n", "0x41: A 0A, B 1B"}, {}, {"HWInit -> 1"}, true},
        CardCommandCase{"RestoreThroughAMakersDriver", "nodescribe", {"restore", "{image}", "--yes"}, 0,
                        {"{lib} keeps no backups: nothing saves the card as it is now",
                         "Wrote 1 byte; the card now holds {image}"},
                        {}, {"I2CWrite2 A0 41 0A -> 1", "Free -> 1"}, false},
        // The backups are the stand-in's; with a maker's driver there are
        // none to list or undo, whatever the stand-in's folder holds.
        CardCommandCase{"ListBackupsWithAMakersDriver", "nodescribe", {"list-backups"}, 0,
                        {"No backups: {lib} keeps none\n"}, {}, {}, true},
        CardCommandCase{"RestoreLatestWithAMakersDriver", "nodescribe", {"restore", "latest", "--yes"}, 1, {},
                        {"korin-eeprom: {lib} keeps no backups, so there is no latest one to restore"}, {}, true},
        // Asked first whether it keeps backups, the driver is still asked
        // for what restore needs before the card is touched.
        CardCommandCase{"RestoreLatestWithoutTheReadEntryPoint", "noread", {"restore", "latest", "--yes"}, 1, {},
                        {"{lib} has no entry point KORIN_I2CRead2, so restore cannot read the card"}, {}, true,
                        kUntagged},
        // A backup's name, or latest, names nothing with a driver that
        // keeps no backups: never the stand-in's backup of another card.
        CardCommandCase{"RestoreNameWithAMakersDriver", "nodescribe", {"restore", kUntaggedName, "--yes"}, 1, {},
                        {"korin-eeprom: {lib} keeps no backups, so there is no backup " + std::string(kUntaggedName) +
                         " to restore; give restore the path of an image file (./"},
                        {}, true, kUntagged},
        CardCommandCase{"DiffNameWithAMakersDriver", "nodescribe", {"diff", kUntaggedName, "card"}, 2, {},
                        {"korin-eeprom: {lib} keeps no backups, so there is no backup " + std::string(kUntaggedName) +
                         " to compare; give diff the path"},
                        {}, true, kUntagged},
        CardCommandCase{"DiffCardLatestWithAMakersDriver", "nodescribe", {"diff", "card", "latest"}, 2, {},
                        {"korin-eeprom: {lib} keeps no backups, so there is no latest one to compare"}, {}, true,
                        kTagged},
        // By its path a backup is still taken, but one that records a card
        // only when the user says it is this one: the driver cannot say.
        CardCommandCase{"RestoreTaggedPathWithAMakersDriver", "nodescribe", {"restore", "{backup}", "--yes"}, 1, {},
                        {"korin-eeprom: {backup} is a backup of 3f09a1c2b4d6, whose label is missing, and the driver "
                         "library does not say which card the card (through {lib}) is; nothing written (add "
                         "--other-card"},
                        {}, true, kTagged},
        CardCommandCase{"RestoreTaggedPathWithAMakersDriverOtherCard", "nodescribe",
                        {"restore", "{backup}", "--yes", "--other-card"}, 0,
                        {"{backup} is a backup of another card (3f09a1c2b4d6, whose label is missing); restoring it "
                         "all the same",
                         "Wrote 1 byte; the card now holds {backup}"},
                        {}, {}, false, kTagged},
        // The backups are where the library says it keeps them, judged as
        // the state directory is.
        CardCommandCase{"ListBackupsWhereTheLibraryKeepsThem", "backupdir", {"list-backups"}, 0,
                        {"Backups in " + kInElsewhere + ", newest first:\n", kUntaggedName}, {}, {}, true, kElsewhere},
        // No library, no backups vouched for: never the stand-in's folder.
        CardCommandCase{"ListBackupsWithNoDriver", "none", {"list-backups"}, 1, {},
                        {"korin-eeprom: no driver library could be loaded"}, {}, true, kUntagged},
        CardCommandCase{"ListBackupsWhereOthersMayWrite", "backupdir", {"list-backups"}, 1, {},
                        {"korin-eeprom: refusing the directory " + kInElsewhere + ": its other users may write to it"},
                        {}, true, kElsewhere, true}),
    [](const ::testing::TestParamInfo<CardCommandCase> &info) { return std::string(info.param.name); });

// The card options reach the library the tool loads: --emulated wins over
// a setting that chooses a real card, which no run could reach here.
TEST(ProgramCommandOptions, EmulatedWinsOverTheSetting) {
    ProgramRun run;
    run.InstallWdm();
    run.SeedCard();
    EnvGuard guard({"KORIN_BACKEND", "KORIN_I2C_BUS"});
    SetEnv("KORIN_BACKEND", "i2c-dev");
    SetEnv("KORIN_I2C_BUS", "no-such-adapter");
    ToolRun ran = RunTool(run.dir().path(), {"--emulated", "program", "BG", "--yes"}, InstallTool(run));
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(run.Card()[0x42], 0x97);
    EXPECT_EQ(ran.out.size(), 4u);
    ASSERT_FALSE(ran.out.empty());
    EXPECT_EQ(ran.out[0], "Done!");
}

#ifdef _WIN32
// A profile that cannot be written where the driver reads it: program
// refuses before the card is touched, and says how to get a console that
// may write it. Wine lets its user write any file, so a folder in the
// profile's place stands for one this user may not write.
TEST(ProgramCommandProfile, RefusesAProfileItCannotWrite) {
    ProgramRun run;
    run.InstallWdm();
    run.SeedCard();
    const std::string profile = ProgramRun::ProfilePath("KorinTV2K.ini");
    ASSERT_TRUE(CreateDirectoryA(profile.c_str(), nullptr));
    ToolRun ran = RunTool(run.dir().path(), {"program", "BG", "--yes"}, InstallTool(run));
    RemoveDirectoryA(profile.c_str());
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_NE(ran.err.find("korin-eeprom: this user may not write the driver's profile " + profile), std::string::npos)
        << ran.err;
    EXPECT_NE(ran.err.find("run korin-eeprom from a console opened as administrator"), std::string::npos) << ran.err;
    std::vector<unsigned char> card = run.Card();
    ASSERT_EQ(card.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(card[i], ProgramRun::Seed(i)) << i;
    EXPECT_TRUE(BackupFiles(run.dir().file("state")).empty());
}
#endif

#ifdef _WIN32
// detect on Windows: the places the dialog's search looks in, the library a
// run loads from them, its variant and entry points, and the profile.
struct DetectCase {
    const char *name;
    const char *driver;  // "wdm", "vxd", a test build's folder, or "none"
    bool json;
    int status;
    std::vector<std::string> outHas;  // "{dir}": the run's drivers folder
};
void PrintTo(const DetectCase &c, std::ostream *os) { *os << c.name; }

class DetectCommand : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectCommand, ReportsTheDriverSearch) {
    const DetectCase &c = GetParam();
    ProgramRun run;
    const std::string driver = c.driver;
    if (driver == "wdm")
        run.InstallWdm();
    else if (driver == "vxd")
        run.InstallVxd();
    else if (driver != "none")
        run.Install(Join(Join(TestDriversDir(), driver), "KorinTV2K.dll"), "KorinTV2K.dll");
    std::vector<std::string> args = {"detect"};
    if (c.json) args.push_back("--json");
    ToolRun ran = RunTool(run.dir().path(), args, InstallTool(run));
    EXPECT_EQ(ran.status, c.status) << ran.err;
    std::string out;
    for (const std::string &line : ran.out) out += line + "\n";
    std::string dir = run.dir().file("drivers");
    if (c.json)
        for (std::string::size_type at = 0; (at = dir.find('\\', at)) != std::string::npos; at += 2)
            dir.insert(at, 1, '\\');
    for (std::string part : c.outHas) {
        for (std::string::size_type at; (at = part.find("{dir}")) != std::string::npos;) part.replace(at, 5, dir);
        EXPECT_NE(out.find(part), std::string::npos) << "\"" << out << "\" lacks \"" << part << "\"";
    }
    // One line says what to do next.
    std::size_t nexts = 0;
    for (const std::string &line : ran.out) nexts += line.rfind("Next: ", 0) == 0;
    EXPECT_EQ(nexts, c.json ? 0u : 1u);
    EXPECT_FALSE(run.CardExists()) << "detect touched the card";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectCommand,
    ::testing::Values(
        DetectCase{"Wdm", "wdm", false, 0,
                   {"Driver search: KorinTV2K.dll, then KorinTV32.dll, in these places, in this order:\n"
                    "  {dir}: KorinTV2K.dll\n",
                    "Driver: {dir}\\KorinTV2K.dll\n  variant: KorinTV2K.dll with KORIN_Free (WDM)\n"
                    "  entry points: KORIN_HWInit, KORIN_I2CWrite2, KORIN_I2CRead2, KORIN_Delay, KORIN_Free, "
                    "KORIN_LastError, KORIN_Describe, KORIN_BackUp\n",
                    "  this user may write it: yes\n", "Next: program the card"}},
        DetectCase{"Vxd", "vxd", false, 0,
                   {"  {dir}: KorinTV32.dll\n", "  variant: KorinTV32.dll (VxD)\n"}},
        DetectCase{"WdmWithoutFree", "nofree", false, 1,
                   {"  variant: KorinTV2K.dll without KORIN_Free (WDM, incomplete)\n",
                    "Next: {dir}\\KorinTV2K.dll has no entry point KORIN_Free"}},
        DetectCase{"MakersDriver", "nodescribe", false, 0,
                   {"  entry points: KORIN_HWInit, KORIN_I2CWrite2, KORIN_I2CRead2, KORIN_Delay, KORIN_Free, "
                    "KORIN_LastError\n"}},
        DetectCase{"NoDriver", "none", false, 1, {"  {dir}: none\n", "Driver: none loads\n", "Next: install"}},
        DetectCase{"WdmJson", "wdm", true, 0,
                   {"{\"places\":[{\"dir\":\"{dir}\",\"libraries\":[\"KorinTV2K.dll\"]}",
                    "\"variant\":\"KorinTV2K.dll with KORIN_Free (WDM)\"", "\"profile_writable\":true",
                    "\"ready\":true,\"next_step\":\"program the card"}},
        DetectCase{"NoDriverJson", "none", true, 1, {"\"driver\":null", "\"ready\":false"}}),
    [](const ::testing::TestParamInfo<DetectCase> &info) { return std::string(info.param.name); });
#endif

#ifndef _WIN32
// detect on Linux: the report is the driver library's (KORIN_Diagnose), of
// this machine's own buses, so only its shape and its path are known here;
// the fake-bus suite checks its words. A library without the entry point
// is named, as the card commands name one without what they need.
struct DetectCase {
    const char *name;
    const char *driver;  // a test build's folder under testdrivers, "" for ours, "none"
    bool json;
    std::string err;  // what the tool says, whole; "{lib}": the library's file
};
void PrintTo(const DetectCase &c, std::ostream *os) { *os << c.name; }

class DetectCommand : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectCommand, AsksTheDriverLibrary) {
    const DetectCase &c = GetParam();
    ProgramRun run;
    InstallCaseDriver(run, c.driver);
    std::vector<std::string> args = {"detect"};
    if (c.json) args.push_back("--json");
    ToolRun ran = RunTool(run.dir().path(), args, InstallTool(run));
    EXPECT_FALSE(run.CardExists()) << "detect brought the emulated card up";
    std::string err = c.err;
    const std::string lib = Join(run.dir().file("drivers"), "KorinTV2K.dll");
    for (std::string::size_type at; (at = err.find("{lib}")) != std::string::npos;) err.replace(at, 5, lib);
    if (!err.empty()) {
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.err.rfind(err, 0), 0u) << ran.err;
        EXPECT_TRUE(ran.out.empty());
        return;
    }
    EXPECT_EQ(ran.err, "");
    // The library made the report, and the exit status is its verdict.
    std::string asked;
    for (const std::string &line : run.Trace())
        if (line.rfind("Diagnose ", 0) == 0) asked = line;
    ASSERT_TRUE(asked == "Diagnose " + std::string(c.json ? "1" : "0") + " -> ready 0" ||
                asked == "Diagnose " + std::string(c.json ? "1" : "0") + " -> ready 1")
        << "the trace holds no KORIN_Diagnose of that form: " << asked;
    EXPECT_EQ(ran.status, asked.back() == '1' ? 0 : 1);
    ASSERT_FALSE(ran.out.empty());
    if (c.json) {
        EXPECT_EQ(ran.out.size(), 1u);
        EXPECT_EQ(ran.out[0].rfind("{\"capture_devices\":", 0), 0u) << ran.out[0];
    } else {
        EXPECT_EQ(ran.out.back().rfind("Next: ", 0), 0u) << ran.out.back();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectCommand,
    ::testing::Values(
        DetectCase{"OurLibrary", "", false, ""},
        DetectCase{"OurLibraryJson", "", true, ""},
        DetectCase{"MakersDriver", "nodescribe", false,
                   "korin-eeprom: {lib} has no entry point KORIN_Diagnose, so detect cannot report on this "
                   "machine's TV cards and I2C buses through it; the card was not touched\n"},
        DetectCase{"NoDriver", "none", false, "korin-eeprom: no driver library could be loaded"}),
    [](const ::testing::TestParamInfo<DetectCase> &info) { return std::string(info.param.name); });

// A profile directory others may write to is refused in the tool's words
// as in the box: the system's code, then the reason and the remedy.
TEST(ProgramCommandProfile, ARefusedDirectorySaysWhyAndHowToMendIt) {
    ProgramRun run;
    run.InstallWdm();
    run.SeedCard();
    const std::string dir = std::filesystem::path(ProgramRun::ProfilePath("KorinTV2K.ini")).parent_path().string();
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    ToolRun ran = RunTool(run.dir().path(), {"program", "BG", "--yes"}, InstallTool(run));
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(run.Card()[0x42], 0x97);
    const std::string &err = ran.err;
    EXPECT_NE(err.find("korin-eeprom: Access is denied. (error 5)\nkorin-eeprom: refusing the directory " + dir +
                       ": its other users may write to it (mode 0777), so they could plant files there; run chmod "
                       "go-w on it\n"),
              std::string::npos)
        << err;
}

// Entries that fail for different reasons: the first reason is the one
// told, as the first failure is what went wrong (a disk that filled up
// then refused every later write).
TEST(ProgramCommandProfile, AFailureThatChangesIsToldByItsFirstReason) {
    ProgramRun run;
    run.InstallBoth();
    run.SeedCard();
    const std::string dir = std::filesystem::path(ProgramRun::ProfilePath("KorinTV2K.ini")).parent_path().string();
    std::filesystem::create_directories(dir);
    ToolRun ran;
    {
        EnvGuard guard({"LD_PRELOAD", "DALCREST_TEST_FS_DIR", "DALCREST_TEST_FS_FAULT", "ASAN_OPTIONS"});
        SetEnv("LD_PRELOAD", DALCREST_FS_SHIM);
        // A sanitizer build wants its runtime first; the shim comes first here.
        const char *asan = std::getenv("ASAN_OPTIONS");
        SetEnv("ASAN_OPTIONS", (asan && *asan ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0");
        SetEnv("DALCREST_TEST_FS_DIR", dir);
        SetEnv("DALCREST_TEST_FS_FAULT", "full-then-read-only");
        ran = RunTool(run.dir().path(), {"program", "BG", "--yes"}, InstallTool(run));
    }
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(run.Card()[0x42], 0x97);
    EXPECT_NE(ran.err.find("korin-eeprom: There is not enough space on the disk. (error 112)\n"), std::string::npos)
        << ran.err;
}

// On a terminal it shows the card and what changes, and asks; only yes
// writes.
struct AskCase {
    const char *name;
    std::vector<std::string> args;  // after "program"
    bool programmedBefore;          // the card holds BG already
    const char *answer;             // typed at the question, if it is asked
    int status;
    bool written;
    std::vector<std::string> shown;   // lines the terminal shows
    std::vector<std::string> absent;  // what it never shows
    // Standard output sent to a file: the question is still asked on the
    // terminal, and none of it goes into the file.
    bool outputToFile = false;
    int signo = 0;  // sent at the question instead of an answer
    // Standard input from the null device, the other two on the terminal:
    // nobody can answer, though standard error is a terminal.
    bool inputFromNull = false;
};
void PrintTo(const AskCase &c, std::ostream *os) { *os << c.name; }

class ProgramCommandAsks : public ::testing::TestWithParam<AskCase> {};

TEST_P(ProgramCommandAsks, ShowsTheCardAndTheBytesThatChange) {
    const AskCase &c = GetParam();
    ProgramRun run;
    run.SeedCard();
    if (c.programmedBefore) {
        ASSERT_EQ(RunTool(run.dir().path(), {"program", "BG", "--yes"}).status, 0);
        ASSERT_TRUE(std::filesystem::remove(ProgramRun::ProfilePath("KorinTV2K.ini")));
        for (const std::string &backup : BackupFiles(run.dir().file("state"))) std::filesystem::remove(backup);
    }
    std::vector<std::string> args = {"program"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string log = run.dir().file("run.log");
    drivertest::TerminalStep step{"[y/N] ", c.answer, {}};
    if (c.signo) step.act = [&](pid_t tool, int) { ::kill(tool, c.signo); };
    ToolRun ran = drivertest::RunToolOnTerminal(args, {step}, c.outputToFile ? log : "", c.inputFromNull ? "/dev/null" : "");
    EXPECT_EQ(ran.status, c.status);
    if (c.outputToFile) {
        const std::string logged = ReadFile(log);
        if (c.written) {
            EXPECT_EQ(logged.rfind("Done!\n", 0), 0u) << logged;
        }
        EXPECT_EQ(logged.find("interrupted"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("[y/N]"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("Programming BG"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("0x41: 1B -> 0A"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("bytes change"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("Writing to the card"), std::string::npos) << logged;
    }
    std::string all;
    for (const std::string &l : ran.out) all += l + "\n";
    for (std::string line : c.shown) {
        if (line == "{card}") line = "Card: the emulated card, image " + run.dir().file("state/card.bin");
        EXPECT_NE(std::find(ran.out.begin(), ran.out.end(), line), ran.out.end()) << "no \"" << line << "\" in:\n" << all;
    }
    for (const std::string &part : c.absent)
        EXPECT_EQ(all.find(part), std::string::npos) << "\"" << part << "\" in:\n" << all;
    // A run that writes counts its writes on the terminal, to the last.
    if (c.written) {
        EXPECT_NE(all.find("Writing to the card: 6 of 6 bytes"), std::string::npos) << all;
    }
    EXPECT_EQ(run.Card()[0x42] == 0x97, c.written || c.programmedBefore);
    EXPECT_EQ(FileExists(ProgramRun::ProfilePath("KorinTV2K.ini")), c.written);
    EXPECT_EQ(BackupFiles(run.dir().file("state")).size(), c.written ? 1u : 0u);
    // The card was let go as a run lets it go, whatever ended the run.
    EXPECT_FALSE(FileExists(run.dir().file("state/.card.bin.lock")));
}

// BG over the seed: 0x41 and 0x42 change, as do the four others (the seed
// holds offset ^ 0x5A).
const std::vector<std::string> kBgOverTheSeed = {"{card}", "Programming BG, row 7 (0x41=0A 0x42=97 0xFD=01):",
                                                 "  0x41: 1B -> 0A", "  0xFF: A5 -> 5C",
                                                 "6 of 6 bytes change; all six are written."};
// A "no" is the user's choice, not a failure of the run.
const std::vector<std::string> kNoFailure = {"could not be programmed", "korin-eeprom: Card:"};

INSTANTIATE_TEST_SUITE_P(
    Answers, ProgramCommandAsks,
    ::testing::Values(AskCase{"Yes", {"bg"}, false, "y\n", 0, true, kBgOverTheSeed, {}},
                      AskCase{"No", {"bg"}, false, "n\n", 1, false, kBgOverTheSeed, kNoFailure},
                      AskCase{"Nothing", {"bg"}, false, "\n", 1, false, kBgOverTheSeed, kNoFailure},
                      // Rows 91 and 100 are both H7, with the same bytes: the first is the one named.
                      AskCase{"ACodeOfTwoRowsNamesTheFirst", {"h7"}, false, "n\n", 1, false,
                              {"Programming H7, row 91 (0x41=48 0x42=02 0xFD=01):"}, {"row 100"}},
                      // The bytes the card holds already are shown, and not counted.
                      AskCase{"BytesTheCardHolds", {"BG"}, true, "n\n", 1, false,
                              {"  0x41: 0A -> 0A (unchanged)", "  0xFF: 5C -> 5C (unchanged)",
                               "0 of 6 bytes change; all six are written."},
                              {}},
                      // --yes never asks, on a terminal too; a question would be answered no.
                      AskCase{"YesOnATerminal", {"bg", "--yes"}, false, "n\n", 0, true, {"Done!"}, {"[y/N]"}},
                      AskCase{"YesWithOutputInAFile", {"bg"}, false, "y\n", 0, true, kBgOverTheSeed, {}, true},
                      // A signal at the question ends the run by the signal's status, saying so on the
                      // terminal (not in the output), once the card is let go.
                      AskCase{"TermAtTheQuestion", {"bg"}, false, "", 128 + SIGTERM, false,
                              {"korin-eeprom: interrupted (SIGTERM); nothing written"}, {}, true, SIGTERM},
                      // Whether it can ask is judged by standard input.
                      AskCase{"NoInputToAnswerFrom", {"bg"}, false, "y\n", 2, false, {}, {"[y/N]"}, false, 0, true}),
    [](const ::testing::TestParamInfo<AskCase> &info) { return std::string(info.param.name); });

// The question says when the card does not hold the maker identifier now,
// and still asks: an erased card is what the program restores.
struct MakerCase {
    const char *name;
    std::vector<std::pair<int, unsigned char>> bytes;  // over the seed
    std::string line;                                  // empty: none said
};
void PrintTo(const MakerCase &c, std::ostream *os) { *os << c.name; }

class ProgramCommandSaysTheMaker : public ::testing::TestWithParam<MakerCase> {};

TEST_P(ProgramCommandSaysTheMaker, AndStillAsks) {
    const MakerCase &c = GetParam();
    ProgramRun run;
    run.SeedCard();
    std::vector<unsigned char> image = run.Card();
    ASSERT_EQ(image.size(), 256u);
    for (const auto &[offset, value] : c.bytes) image[offset] = value;
    WriteFile(run.dir().file("state/card.bin"), std::string(image.begin(), image.end()));
    ToolRun ran = drivertest::RunToolOnTerminal({"program", "BG"}, "[y/N] ", "y\n");
    EXPECT_EQ(ran.status, 0);
    std::vector<std::string> said;
    for (const std::string &l : ran.out)
        if (l.find("maker identifier") != std::string::npos) said.push_back(l);
    EXPECT_EQ(said, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    EXPECT_EQ(run.Card()[0xFE], 0x3A);
    EXPECT_EQ(run.Card()[0xFF], 0x5C);
}

const std::vector<std::pair<int, unsigned char>> kErased = {{0x41, 0xFF}, {0x42, 0xFF}, {0xFC, 0xFF},
                                                            {0xFD, 0xFF}, {0xFE, 0xFF}, {0xFF, 0xFF}};

INSTANTIATE_TEST_SUITE_P(
    Cards, ProgramCommandSaysTheMaker,
    ::testing::Values(
        MakerCase{"Erased", kErased,
                  "The card does not hold the maker identifier 3A 5C now (it holds FF FF): it is erased."},
        // The seed holds A4 A5 there.
        MakerCase{"AnotherMakers", {},
                  "The card does not hold the maker identifier 3A 5C now (it holds A4 A5): it is another maker's "
                  "card, or was never programmed."},
        // Only the identifier blank: not an erased card.
        MakerCase{"IdentifierOnlyBlank", {{0xFE, 0xFF}, {0xFF, 0xFF}},
                  "The card does not hold the maker identifier 3A 5C now (it holds FF FF): it is another maker's "
                  "card, or was never programmed."},
        MakerCase{"Ours", {{0xFE, 0x3A}, {0xFF, 0x5C}}, ""}),
    [](const ::testing::TestParamInfo<MakerCase> &info) { return std::string(info.param.name); });

// A signal that comes before the first byte is written stops the run
// there, as restore stops; SIGQUIT is taken as SIGTERM is. It is sent
// before the tool starts, blocked, so that it is there when the tool
// looks: the one order of events a test can make sure of.
struct StopCase {
    const char *name;
    int signo;
};
void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class ProgramCommandStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(ProgramCommandStops, BeforeTheFirstWriteNothingIsWritten) {
    const StopCase &c = GetParam();
    ProgramRun run;
    run.InstallBoth();
    run.SeedCard();
    drivertest::ToolStart how{"", {}, InstallTool(run), {}, {c.signo}};
    ToolRun ran = drivertest::FinishTool(drivertest::StartTool(run.dir().path(), {"program", "BG", "--yes"}, how));
    EXPECT_EQ(ran.status, 128 + c.signo) << ran.err;
    EXPECT_EQ(ran.err, std::string("korin-eeprom: interrupted (") + c.name + "); nothing written\n");
    EXPECT_TRUE(ran.out.empty()) << ran.out[0];
    std::vector<unsigned char> card = run.Card();
    ASSERT_EQ(card.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(card[i], ProgramRun::Seed(i)) << i;
    EXPECT_TRUE(BackupFiles(run.dir().file("state")).empty());
    EXPECT_FALSE(FileExists(ProgramRun::ProfilePath("KorinTV2K.ini")));
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramCommandStops,
                         ::testing::Values(StopCase{"SIGINT", SIGINT}, StopCase{"SIGTERM", SIGTERM},
                                           StopCase{"SIGHUP", SIGHUP}, StopCase{"SIGQUIT", SIGQUIT}),
                         [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });
#endif

}  // namespace
