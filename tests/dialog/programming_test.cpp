// Confirming a code programs the card through the driver library, and the
// profile records what the card now holds; every failure is reported and
// nothing is recorded that the card does not hold.
#include "app/driver_state.h"
#include "catalogue/card_catalogue.h"
#include "res/resource.h"
#include "tests/support/program_run.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace testing_support;

// The three ways a user can confirm a row; the tests expect the same result from each.
enum class Trigger { Enter, OkButton, DoubleClick };

// Two digits with a leading zero, as the trace writes bytes: 10 becomes "0A". The buffer is enough
// for any byte.
std::string Hex(unsigned v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

// One byte of the card's EEPROM and the value it should hold after programming.
struct Written {
    int offset;
    unsigned value;
};

// The six bytes a row puts on the card, in the order they are written and read back, so the order
// here is part of the expected trace. "BG" gives 0A 97 00 01 3A 5C; a blank row gives FF four
// times, then the same last two bytes.
std::vector<Written> ImageOf(const CARD_ENTRY &r) {
    return {{0x41, r.byte41},
            {0x42, r.byte42},
            {0xFC, r.byteFD == 0xFF ? 0xFFu : 0x00u},
            {0xFD, r.byteFD},
            {0xFE, 0x3A},
            {0xFF, 0x5C}};
}

// What our driver lets every box add: the card it was aimed at, and the
// backup it took before the first write, if it got that far.
enum class Backup { Taken, None };
std::string CardLines(const ProgramRun &run, Backup backup, bool identified = true) {
    std::vector<std::string> backups = BackupFiles(run.dir().file("state"));
    std::string card = identified ? "the emulated card, image " + run.dir().file("state/card.bin") : "not identified";
    std::string saved = backup == Backup::None || backups.size() != 1
                            ? std::string("No backup was taken: nothing was written to the card.")
                            : "Backup of the card as it was: " + backups[0];
    EXPECT_EQ(backups.size(), backup == Backup::Taken ? 1u : 0u);
    return "\n\nCard: " + card + "\n" + saved;
}

bool EndsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The program's own calls show on Linux only, where our layer reports them.
void App(std::vector<std::string> &t, const std::string &line) {
#ifndef _WIN32
    // The prefix keeps the program's own calls apart from the lines the driver library writes to
    // the same trace.
    t.push_back("app " + line);
#else
    (void)t;
    (void)line;
#endif
}

std::vector<std::string> ExpectedTrace(bool wdm, const CARD_ENTRY &row) {
    std::vector<std::string> t;
    // The VxD run first tries the WDM library, which is not installed.
    if (!wdm) App(t, "LoadLibraryA KorinTV2K.dll -> fail");
    t.push_back(wdm ? "load KorinTV2K" : "load KorinTV32");
    App(t, wdm ? "LoadLibraryA KorinTV2K.dll -> ok" : "LoadLibraryA KorinTV32.dll -> ok");
    App(t, "GetProcAddress KORIN_HWInit -> ok");
    App(t, "GetProcAddress KORIN_I2CWrite2 -> ok");
    App(t, "GetProcAddress KORIN_Delay -> ok");
    if (wdm) App(t, "GetProcAddress KORIN_Free -> ok");
    App(t, "GetProcAddress KORIN_I2CRead2 -> ok");
    App(t, "GetProcAddress KORIN_Describe -> ok");
    if (wdm) App(t, "CoInitialize -> S_OK");
    t.push_back("HWInit -> 1");
    t.push_back("Delay 20 -> 1");
    t.push_back("backup -> 1");
    std::vector<Written> image = ImageOf(row);
    for (size_t i = 0; i < image.size(); ++i) {
        t.push_back("I2CWrite2 A0 " + Hex(image[i].offset) + " " + Hex(image[i].value) + " -> 1");
        if (i < 5) t.push_back("Delay 2 -> 1");
    }
    for (const Written &w : image) t.push_back("I2CRead2 A0 " + Hex(w.offset) + " -> 1 " + Hex(w.value));
    if (wdm) {
        t.push_back("Free -> 1");
        App(t, "CoUninitialize");
    }
    t.push_back(wdm ? "unload KorinTV2K" : "unload KorinTV32");
    App(t, "FreeLibrary -> ok");
    return t;
}

// Selects the row and confirms it the chosen way.
void Confirm(HWND dlg, int row, Trigger how) {
    HWND list = GetDlgItem(dlg, IDC_CARD_LIST);
    switch (how) {
    case Trigger::Enter:
        // Row 0 is confirmed without a click, which also shows that the dialog opens with its
        // first row selected.
        if (row != 0) ui::ClickListItem(list, row);
        ui::PressKey(list, VK_RETURN);
        break;
    case Trigger::OkButton:
        if (row != 0) ui::ClickListItem(list, row);
        ui::ClickButton(GetDlgItem(dlg, IDOK));
        break;
    case Trigger::DoubleClick:
        ui::DoubleClickListItem(list, row);
        break;
    }
}

struct ProgramCase {
    const char *name;
    bool wdm;
    int row;
    Trigger how;
};

// Each case is one full run of the program, with its own variant, row and way of confirming.
class Programming : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(Programming, WritesTheRowThenReportsThenRecordsTheProfile) {
    const ProgramCase &c = GetParam();
    const CARD_ENTRY &row = g_cardTable[c.row];
    const char *profile = c.wdm ? "KorinTV2K.ini" : "KorinData.ini";
    ProgramRun run;
    if (c.wdm) run.InstallBoth(); else run.InstallVxd();
    run.SeedCard();
    // A profile the driver already keeps: nothing in it may be lost.
    std::string path = ProgramRun::ProfilePath(profile);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, "[Driver]\r\nVersion=2\r\n[PRODUCTINFO]\r\nSerial=77\r\n0x41=33\r\n");

    bool disabledDuringRun = false;
    bool profileUntouchedAtDone = false;
    HWND dlgSeen = nullptr;
    ui::Script script;
    script.OnDialog(kDialogCaption, [&](HWND dlg) {
              dlgSeen = dlg;
              Confirm(dlg, c.row, c.how);
          })
        .OnMessageBox([&](const ui::MessageBoxSeen &) {
            disabledDuringRun = !IsWindowEnabled(GetDlgItem(dlgSeen, IDC_CARD_LIST)) &&
                                !IsWindowEnabled(GetDlgItem(dlgSeen, IDOK)) &&
                                !IsWindowEnabled(GetDlgItem(dlgSeen, IDCANCEL));
            char buf[16];
            GetPrivateProfileStringA("PRODUCTINFO", "0x41", "", buf, sizeof buf, path.c_str());
            profileUntouchedAtDone = std::string(buf) == "33";
        });
    EXPECT_FALSE(run.Run(script));
    ASSERT_TRUE(script.Done()) << script.Failure();
    EXPECT_EQ(script.Failure(), "");

    ASSERT_EQ(script.MessageBoxes().size(), 1u);
    const ui::MessageBoxSeen &done = script.MessageBoxes()[0];
    EXPECT_EQ(done.text, "Done!" + CardLines(run, Backup::Taken));
    EXPECT_EQ(done.caption, "Congratulations");
    EXPECT_EQ(done.icon, 0u);
    EXPECT_FALSE(done.owned);
    EXPECT_TRUE(disabledDuringRun);
    EXPECT_TRUE(profileUntouchedAtDone) << "the profile was written before \"Done!\" was dismissed";

    // The card: the six bytes, and nothing else changed.
    std::vector<unsigned char> card = run.Card();
    ASSERT_EQ(card.size(), 256u);
    std::vector<unsigned char> expected(256);
    for (int i = 0; i < 256; ++i) expected[i] = ProgramRun::Seed(i);
    for (const Written &w : ImageOf(row)) expected[w.offset] = (unsigned char)w.value;
    EXPECT_EQ(card, expected);

    EXPECT_EQ(run.Trace(), ExpectedTrace(c.wdm, row));
    EXPECT_EQ(g_hDriver, nullptr);

    // The profile: twelve entries, the variant's spelling of the module key,
    // and everything that was there before.
    CARD_FIELDS f = DecodeCardFields(row);
    char hex[8];
    auto X = [&](unsigned v) { std::snprintf(hex, sizeof hex, "%X", v); return std::string(hex); };
    auto D = [](unsigned v) { return std::to_string(v); };
    const char *moduleKey = c.wdm ? "TunerModule" : "TunerModle";
    const char *otherKey = c.wdm ? "TunerModle" : "TunerModule";
    std::pair<const char *, std::string> entries[] = {
        {"0x41", X(row.byte41)},   {"0x42", X(row.byte42)},       {"0xFC", "0"},
        {"0xFD", X(row.byteFD)},   {"PRODUCTLINE", X(row.byteFD)}, {"SoundPath", D(f.SoundPath)},
        {moduleKey, D(f.TunerModule)}, {"TunerStyle", D(f.TunerStyle)}, {"TunerBrand", D(f.TunerBrand)},
        {"TunerSystem", D(f.TunerSystem)}, {"SoundType", D(f.SoundType)}, {"Remote", D(f.Remote)},
    };
    for (auto &[key, value] : entries) EXPECT_EQ(run.Profile(profile, key), value) << key;
    EXPECT_EQ(run.Profile(profile, otherKey), "<none>");
    EXPECT_EQ(run.Profile(profile, "Serial"), "77");
    char buf[16];
    GetPrivateProfileStringA("Driver", "Version", "", buf, sizeof buf, path.c_str());
    EXPECT_STREQ(buf, "2");
}

// Each variant programs the first row, an ordinary one and a blank one, and uses each way of
// confirming once. The pairing of rows with triggers differs between the variants.
INSTANTIATE_TEST_SUITE_P(
    BothVariants, Programming,
    ::testing::Values(ProgramCase{"WdmRow0ByEnter", true, 0, Trigger::Enter},
                      ProgramCase{"WdmBgByOk", true, 7, Trigger::OkButton},
                      ProgramCase{"WdmBlankByDoubleClick", true, 19, Trigger::DoubleClick},
                      ProgramCase{"VxdRow0ByOk", false, 0, Trigger::OkButton},
                      ProgramCase{"VxdBgByDoubleClick", false, 7, Trigger::DoubleClick},
                      ProgramCase{"VxdBlankByEnter", false, 19, Trigger::Enter}),
    [](const ::testing::TestParamInfo<ProgramCase> &info) { return std::string(info.param.name); });

// A row is programmed by its position, not looked up by its code: the two
// "EJ" rows are different cards. A new profile holds the twelve entries,
// in their order and nothing else, byte for byte.
struct NewProfileCase {
    const char *name;
    bool wdm;
    int row;
    Trigger how;
    unsigned char card[6];  // at 0x41, 0x42, 0xFC, 0xFD, 0xFE, 0xFF
    const char *file;
    // Lets a failing case be printed by its name instead of as raw bytes.
    friend void PrintTo(const NewProfileCase &c, std::ostream *os) { *os << c.name; }
};

class NewProfile : public ::testing::TestWithParam<NewProfileCase> {};

TEST_P(NewProfile, HoldsTheRowsEntriesByteForByte) {
    const NewProfileCase &c = GetParam();
    const char *profile = c.wdm ? "KorinTV2K.ini" : "KorinData.ini";
    ProgramRun run;
    if (c.wdm) run.InstallWdm(); else run.InstallVxd();
    run.SeedCard();
    ASSERT_FALSE(FileExists(ProgramRun::ProfilePath(profile)));
    ui::Script script;
    script.OnDialog(kDialogCaption, [&](HWND dlg) { Confirm(dlg, c.row, c.how); }).OnMessageBox();
    EXPECT_FALSE(run.Run(script));
    ASSERT_TRUE(script.Done()) << script.Failure();
    ASSERT_EQ(script.MessageBoxes().size(), 1u);
    EXPECT_EQ(script.MessageBoxes()[0].text, "Done!" + CardLines(run, Backup::Taken));

    std::vector<unsigned char> expected(256);
    for (int i = 0; i < 256; ++i) expected[i] = ProgramRun::Seed(i);
    const int offsets[6] = {0x41, 0x42, 0xFC, 0xFD, 0xFE, 0xFF};
    for (int i = 0; i < 6; ++i) expected[offsets[i]] = c.card[i];
    EXPECT_EQ(run.Card(), expected);
    EXPECT_EQ(ReadFile(ProgramRun::ProfilePath(profile)), c.file);
}

// The expected bytes and text are written out, so they do not depend on ImageOf or
// DecodeCardFields. In the first "EJ" row 0x40 gives TunerModule 2, and 0x89 gives TunerSystem 8,
// SoundType 4 and Remote 1. In the second, 0x02 gives TunerBrand 2 and 0x29 gives TunerSystem 2
// with the same SoundType and Remote.
INSTANTIATE_TEST_SUITE_P(
    ByPosition, NewProfile,
    ::testing::Values(
        NewProfileCase{"WdmFirstEjByEnter", true, 30, Trigger::Enter, {0x40, 0x89, 0x00, 0x02, 0x3A, 0x5C},
                       "[PRODUCTINFO]\r\n0x41=40\r\n0x42=89\r\n0xFC=0\r\n0xFD=2\r\nPRODUCTLINE=2\r\n"
                       "SoundPath=0\r\nTunerModule=2\r\nTunerStyle=0\r\nTunerBrand=0\r\nTunerSystem=8\r\n"
                       "SoundType=4\r\nRemote=1\r\n"},
        NewProfileCase{"WdmSecondEjByDoubleClick", true, 57, Trigger::DoubleClick,
                       {0x02, 0x29, 0x00, 0x02, 0x3A, 0x5C},
                       "[PRODUCTINFO]\r\n0x41=2\r\n0x42=29\r\n0xFC=0\r\n0xFD=2\r\nPRODUCTLINE=2\r\n"
                       "SoundPath=0\r\nTunerModule=0\r\nTunerStyle=0\r\nTunerBrand=2\r\nTunerSystem=2\r\n"
                       "SoundType=4\r\nRemote=1\r\n"},
        NewProfileCase{"VxdFirstEjByOk", false, 30, Trigger::OkButton, {0x40, 0x89, 0x00, 0x02, 0x3A, 0x5C},
                       "[PRODUCTINFO]\r\n0x41=40\r\n0x42=89\r\n0xFC=0\r\n0xFD=2\r\nPRODUCTLINE=2\r\n"
                       "SoundPath=0\r\nTunerModle=2\r\nTunerStyle=0\r\nTunerBrand=0\r\nTunerSystem=8\r\n"
                       "SoundType=4\r\nRemote=1\r\n"},
        NewProfileCase{"VxdSecondEjByEnter", false, 57, Trigger::Enter, {0x02, 0x29, 0x00, 0x02, 0x3A, 0x5C},
                       "[PRODUCTINFO]\r\n0x41=2\r\n0x42=29\r\n0xFC=0\r\n0xFD=2\r\nPRODUCTLINE=2\r\n"
                       "SoundPath=0\r\nTunerModle=0\r\nTunerStyle=0\r\nTunerBrand=2\r\nTunerSystem=2\r\n"
                       "SoundType=4\r\nRemote=1\r\n"},
        NewProfileCase{"VxdBlankByOk", false, 19, Trigger::OkButton, {0xFF, 0xFF, 0xFF, 0xFF, 0x3A, 0x5C},
                       "[PRODUCTINFO]\r\n0x41=FF\r\n0x42=FF\r\n0xFC=0\r\n0xFD=FF\r\nPRODUCTLINE=FF\r\n"
                       "SoundPath=1\r\nTunerModle=3\r\nTunerStyle=3\r\nTunerBrand=7\r\nTunerSystem=15\r\n"
                       "SoundType=7\r\nRemote=1\r\n"}),
    [](const ::testing::TestParamInfo<NewProfileCase> &info) { return std::string(info.param.name); });

// The blank row's profile: hexadecimal where the dialog shows decimal, and 0
// under 0xFC although the card receives 0xFF there.
TEST(ProgrammingProfile, BlankRowRecordsHexAndZeroProductHigh) {
    ProgramRun run;
    run.InstallWdm();
    ui::Script script;
    script.OnDialog(kDialogCaption, [](HWND dlg) { Confirm(dlg, 19, Trigger::OkButton); }).OnMessageBox();
    run.Run(script);
    ASSERT_TRUE(script.Done()) << script.Failure();
    EXPECT_EQ(run.Profile("KorinTV2K.ini", "0xFD"), "FF");
    EXPECT_EQ(run.Profile("KorinTV2K.ini", "PRODUCTLINE"), "FF");
    EXPECT_EQ(run.Profile("KorinTV2K.ini", "0xFC"), "0");
    EXPECT_EQ(run.Card()[0xFC], 0xFF);
    // Decoded fields stay decimal even here: the upper half of 0xFF is recorded as 15, not as F.
    EXPECT_EQ(run.Profile("KorinTV2K.ini", "TunerSystem"), "15");
}

struct FailureCase {
    const char *name;
    const char *fault;        // emulated card fault, or "" for none
    const char *testDriver;   // a broken driver build, or "" for the real one
    std::vector<std::string> textHas;
    bool cardUntouched;
    int failDelay = 0;        // with "faildelay": which delay fails, from 1
    bool identified = true;   // whether the driver got as far as naming the card
};
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class ProgrammingFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ProgrammingFailure, IsReportedAndNothingIsRecorded) {
    const FailureCase &c = GetParam();
    ProgramRun run;
    if (*c.testDriver)
        run.Install(Join(Join(TestDriversDir(), c.testDriver), "KorinTV2K.dll"), "KorinTV2K.dll");
    else
        run.InstallWdm();
    run.SeedCard();
    if (*c.fault) run.Fault(c.fault);
    if (c.failDelay) run.FailDelay(c.failDelay);
    HWND dlgSeen = nullptr;
    ui::Script script;
    script.OnDialog(kDialogCaption, [&](HWND dlg) {
              dlgSeen = dlg;
              Confirm(dlg, 0, Trigger::Enter);
          })
        .OnMessageBox();
    EXPECT_FALSE(run.Run(script));
    ASSERT_TRUE(script.Done()) << script.Failure();
    EXPECT_EQ(script.Failure(), "");
    ASSERT_EQ(script.MessageBoxes().size(), 1u) << "no \"Done!\" after a failure";
    const ui::MessageBoxSeen &box = script.MessageBoxes()[0];
    EXPECT_EQ(box.caption, "Dalcrest Error Message");
    EXPECT_EQ(box.icon, (unsigned)MB_ICONERROR);
    EXPECT_EQ(box.owner, dlgSeen);
    for (const std::string &part : c.textHas)
        EXPECT_NE(box.text.find(part), std::string::npos) << "\"" << box.text << "\" lacks \"" << part << "\"";
    // Where the driver gives no reason, no line says it does.
    EXPECT_EQ(box.text.find("The driver says: \n"), std::string::npos) << box.text;
    EXPECT_FALSE(EndsWith(box.text, "The driver says: ")) << box.text;
    // Which card would have been written, and the way back where there is
    // one: a backup exists exactly when something was written.
    std::string tail = CardLines(run, c.cardUntouched ? Backup::None : Backup::Taken, c.identified);
    // Said once: the card lines do not repeat what the failure says.
    const std::string twice = "No backup was taken: nothing was written to the card.";
    if (std::find(c.textHas.begin(), c.textHas.end(), "Nothing was written") != c.textHas.end() &&
        EndsWith(tail, twice))
        tail.replace(tail.size() - twice.size(), twice.size(), "No backup was taken.");
    EXPECT_TRUE(EndsWith(box.text, tail)) << "\"" << box.text << "\" does not end in \"" << tail << "\"";
    // What happened to the card is said once, and as it happened.
    std::size_t said = 0;
    for (const char *words : {"othing was written", "only part of the new values"})
        for (std::size_t at = box.text.find(words); at != std::string::npos; at = box.text.find(words, at + 1))
            ++said;
    EXPECT_EQ(said, 1u) << box.text;
    EXPECT_EQ(box.text.find(c.cardUntouched ? "only part of the new values" : "othing was written"),
              std::string::npos)
        << box.text;

    EXPECT_FALSE(FileExists(ProgramRun::ProfilePath("KorinTV2K.ini")));
    if (c.cardUntouched) {
        std::vector<unsigned char> card = run.Card();
        ASSERT_EQ(card.size(), 256u);
        for (int i = 0; i < 256; ++i) EXPECT_EQ(card[i], ProgramRun::Seed(i)) << i;
    }
    // The driver is released all the same.
    std::vector<std::string> trace = run.Trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(g_hDriver, nullptr);
#ifndef _WIN32
    EXPECT_EQ(trace.back(), "app FreeLibrary -> ok");
#endif
    bool unloaded = false;
    for (const std::string &line : trace) unloaded = unloaded || line == "unload KorinTV2K";
    EXPECT_TRUE(unloaded);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ProgrammingFailure,
    ::testing::Values(
        FailureCase{"HwInitFails", "hwinit", "", {"KORIN_HWInit", "Nothing was written",
                                                  "The driver says: the emulated card did not initialise"}, true},
        // Row 0 writes 0A 03 00 01 3A 5C at 41 42 FC FD FE FF; the seed
        // holds offset ^ 0x5A.
        FailureCase{"WriteNotAcknowledged", "nak@FD", "",
                    {"The card could not be programmed: writing 0x01 to EEPROM offset 0xFD failed "
                     "(KORIN_I2CWrite2).",
                     "only part of the new values", "did not acknowledge the write at offset 0xFD"}, false},
        FailureCase{"ReadBackMismatch", "stuck@42", "",
                    {"The card could not be verified: EEPROM offset 0x42 holds 0x18, 0x03 was written "
                     "(1 of 6 bytes differ).",
                     "only part of the new values"}, false},
        // No backup could be taken, so the first byte never went out.
        FailureCase{"NoCardAnswers", "absent", "",
                    {"The card could not be programmed: writing 0x0A to EEPROM offset 0x41 failed "
                     "(KORIN_I2CWrite2).\nNothing was written to the card.\n",
                     "Nothing was written"}, true},
        FailureCase{"MissingDelayEntryPoint", "", "nodelay", {"\"KORIN_Delay\"", "Nothing was written"}, true, 0,
                    false},
        FailureCase{"MissingFreeEntryPoint", "", "nofree", {"\"KORIN_Free\"", "Nothing was written"}, true, 0,
                    false},
        // Each failing delay is named by the step it follows.
        FailureCase{"DelayAfterHwInitFails", "", "faildelay",
                    {"the driver's delay after initialising the card failed (KORIN_Delay after KORIN_HWInit)",
                     "Nothing was written", "The driver says: delay number 1 failed"}, true, 1},
        FailureCase{"DelayAfterFirstWriteFails", "", "faildelay",
                    {"the driver's delay after writing 0x0A to EEPROM offset 0x41 failed (KORIN_Delay)",
                     "only part of the new values", "The driver says: delay number 2 failed"}, false, 2},
        FailureCase{"DelayAfterFifthWriteFails", "", "faildelay",
                    {"the driver's delay after writing 0x3A to EEPROM offset 0xFE failed (KORIN_Delay)",
                     "only part of the new values"}, false, 6}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// A required entry point is missing, so the program must give up after looking the names up,
// before it starts COM or calls the driver.
TEST(MissingEntryPoint, TouchesNeitherCardNorCom) {
    ProgramRun run;
    run.Install(Join(Join(TestDriversDir(), "nodelay"), "KorinTV2K.dll"), "KorinTV2K.dll");
    ui::Script script;
    script.OnDialog(kDialogCaption, [](HWND dlg) { Confirm(dlg, 0, Trigger::Enter); }).OnMessageBox();
    run.Run(script);
    ASSERT_TRUE(script.Done()) << script.Failure();
    for (const std::string &line : run.Trace()) {
        // CoInitialize is one of the program's own lines, so it has to be checked before those
        // lines are skipped. They are skipped because looking up KORIN_HWInit also puts that name
        // in the trace.
        EXPECT_EQ(line.find("CoInitialize"), std::string::npos) << line;
        if (line.rfind("app ", 0) == 0) continue;  // resolving is fine; calling is not
        EXPECT_EQ(line.find("HWInit"), std::string::npos) << line;
        EXPECT_EQ(line.find("I2CWrite2"), std::string::npos) << line;
    }
}

TEST(WithoutReadBack, ADriverWithoutItIsProgrammedAsBefore) {
    ProgramRun run;
    run.Install(Join(Join(TestDriversDir(), "noread"), "KorinTV2K.dll"), "KorinTV2K.dll");
    ui::Script script;
    script.OnDialog(kDialogCaption, [](HWND dlg) { Confirm(dlg, 7, Trigger::Enter); }).OnMessageBox();
    run.Run(script);
    ASSERT_TRUE(script.Done()) << script.Failure();
    ASSERT_EQ(script.MessageBoxes().size(), 1u);
    EXPECT_EQ(script.MessageBoxes()[0].text, "Done!" + CardLines(run, Backup::Taken));
    for (const std::string &line : run.Trace()) EXPECT_EQ(line.find("I2CRead2 A0"), std::string::npos) << line;
    EXPECT_EQ(run.Card()[0x42], 0x97);
    EXPECT_EQ(run.Profile("KorinTV2K.ini", "0x42"), "97");
}

TEST(NoSelection, AsksForOneAndKeepsTheDialogOpen) {
    ProgramRun run;
    run.InstallWdm();
    HWND dlgSeen = nullptr;
    ui::Script script;
    script.OnDialog(kDialogCaption, [&](HWND dlg) {
              dlgSeen = dlg;
              // An index of -1 clears the selection, a state the dialog does not open in.
              SendMessageA(GetDlgItem(dlg, IDC_CARD_LIST), LB_SETCURSEL, (WPARAM)-1, 0);
              ui::ClickButton(GetDlgItem(dlg, IDOK));
          })
        .OnMessageBox()
        .Then([&] {
            // After the box is closed the dialog must be usable again, with OK enabled so that the
            // user can choose a row and retry.
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlgSeen, IDOK)));
            // The dialog is still open at this point, and Run can return only when it closes.
            ui::PressKey(GetDlgItem(dlgSeen, IDC_CARD_LIST), VK_ESCAPE);
        });
    run.Run(script);
    ASSERT_TRUE(script.Done()) << script.Failure() << " after " << script.MessageBoxes().size() << " boxes";
    EXPECT_EQ(script.Failure(), "");
    ASSERT_EQ(script.MessageBoxes().size(), 1u);
    EXPECT_EQ(script.MessageBoxes()[0].text, "Please select a number!");
    EXPECT_EQ(script.MessageBoxes()[0].caption, "Error");
    EXPECT_EQ(script.MessageBoxes()[0].icon, 0u);
    EXPECT_EQ(script.MessageBoxes()[0].owner, dlgSeen);
    // The card was not seeded here, so one would exist only if the driver had been put to work.
    EXPECT_FALSE(run.CardExists());
}

}  // namespace

namespace {

// The system's own words for a refused access, as a failed write reports it.
std::string AccessDenied() {
#ifdef _WIN32
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED, 0, text,
                   sizeof text, nullptr);
    std::string said = text;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) said.pop_back();
    return said + " (error 5)";
#else
    return "Access is denied. (error 5)";
#endif
}

// The card is programmed before the profile is written, so a profile that
// cannot be written is reported after "Done!", naming the file.
TEST(ProfileFailure, IsReportedWithTheFileAfterDone) {
    ProgramRun run;
    run.InstallVxd();
    // A directory where the file should be: no user, root included, can
    // write it.
    std::string path = ProgramRun::ProfilePath("KorinData.ini");
    std::filesystem::create_directories(path);
    HWND dlgSeen = nullptr;
    ui::Script script;
    script.OnDialog(kDialogCaption, [&](HWND dlg) {
              dlgSeen = dlg;
              Confirm(dlg, 7, Trigger::Enter);
          })
        .OnMessageBox()
        .OnMessageBox();
    EXPECT_FALSE(run.Run(script));
    std::filesystem::remove(path);
    ASSERT_TRUE(script.Done()) << script.Failure();
    EXPECT_EQ(script.Failure(), "");
    ASSERT_EQ(script.MessageBoxes().size(), 2u);
    const std::string card = CardLines(run, Backup::Taken);
    EXPECT_EQ(script.MessageBoxes()[0].text, "Done!" + card);
    const ui::MessageBoxSeen &box = script.MessageBoxes()[1];
    EXPECT_EQ(box.caption, "Dalcrest Error Message");
    EXPECT_EQ(box.icon, (unsigned)MB_ICONERROR);
    EXPECT_EQ(box.owner, dlgSeen);
    // The file, the system's reason, and the card that was programmed.
    EXPECT_EQ(box.text, "The card has been programmed, but the driver's profile file could not be written:\n" + path +
                            "\n" + AccessDenied() + card);
    EXPECT_EQ(run.Card()[0x42], 0x97);
    EXPECT_EQ(g_hDriver, nullptr);
}

#ifndef _WIN32
// A profile directory other users may write to is refused: the box keeps
// the system's code and adds the reason and the remedy.
TEST(ProfileFailure, ARefusedDirectorySaysWhyAndHowToMendIt) {
    ProgramRun run;
    run.InstallVxd();
    const std::string path = ProgramRun::ProfilePath("KorinData.ini");
    const std::string dir = std::filesystem::path(path).parent_path().string();
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    ui::Script script;
    script.OnDialog(kDialogCaption, [&](HWND dlg) { Confirm(dlg, 7, Trigger::Enter); }).OnMessageBox().OnMessageBox();
    EXPECT_FALSE(run.Run(script));
    ::chmod(dir.c_str(), 0700);
    ASSERT_TRUE(script.Done()) << script.Failure();
    ASSERT_EQ(script.MessageBoxes().size(), 2u);
    EXPECT_EQ(script.MessageBoxes()[1].text,
              "The card has been programmed, but the driver's profile file could not be written:\n" + path + "\n" +
                  AccessDenied() + "\nrefusing the directory " + dir +
                  ": its other users may write to it (mode 0777), so they could plant files there; run chmod go-w "
                  "on it" + CardLines(run, Backup::Taken));
    EXPECT_FALSE(std::filesystem::exists(path));
}
#endif

}  // namespace

namespace {

// A maker's driver cannot say which card it reached: with it, every box is
// exactly as it always was.
struct MakerCase {
    const char *name;
    bool wdm;
    const char *fault;   // emulated card fault, or ""
    bool blockProfile;   // a directory where the profile should be
    std::vector<std::string> texts;  // every box, in order; "{profile}" is the profile's path
};
void PrintTo(const MakerCase &c, std::ostream *os) { *os << c.name; }

class MakerDriver : public ::testing::TestWithParam<MakerCase> {};

TEST_P(MakerDriver, BoxesAreExactlyAsAlways) {
    const MakerCase &c = GetParam();
    ProgramRun run;
    const char *library = c.wdm ? "KorinTV2K.dll" : "KorinTV32.dll";
    run.Install(Join(Join(TestDriversDir(), c.wdm ? "nodescribe" : "nodescribe32"), library), library);
    run.SeedCard();
    if (*c.fault) run.Fault(c.fault);
    std::string path = ProgramRun::ProfilePath(c.wdm ? "KorinTV2K.ini" : "KorinData.ini");
    if (c.blockProfile) std::filesystem::create_directories(path);
    ui::Script script;
    script.OnDialog(kDialogCaption, [](HWND dlg) { Confirm(dlg, 7, Trigger::Enter); }).OnMessageBox().OnMessageBox();
    EXPECT_FALSE(run.Run(script));
    if (c.blockProfile) std::filesystem::remove(path);
    std::vector<std::string> texts;
    for (const ui::MessageBoxSeen &box : script.MessageBoxes()) texts.push_back(box.text);
    std::vector<std::string> expected;
    for (std::string text : c.texts) {
        std::string::size_type at = text.find("{profile}");
        if (at != std::string::npos) text.replace(at, 9, path);
        at = text.find("{denied}");
        if (at != std::string::npos) text.replace(at, 8, AccessDenied());
        expected.push_back(text);
    }
    EXPECT_EQ(texts, expected);
    // Nothing resolved it but the program's question.
    bool asked = false;
    for (const std::string &line : run.Trace()) asked = asked || line == "app GetProcAddress KORIN_Describe -> fail";
#ifndef _WIN32
    EXPECT_TRUE(asked);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    WithoutDescribe, MakerDriver,
    ::testing::Values(
        MakerCase{"WdmDone", true, "", false, {"Done!"}},
        MakerCase{"VxdDone", false, "", false, {"Done!"}},
        MakerCase{"WdmHwInitFails", true, "hwinit", false,
                  {"The card could not be programmed: the driver could not initialise the card (KORIN_HWInit "
                   "failed).\nNothing was written to the card.\nThe driver says: the emulated card did not "
                   "initialise (fault \"hwinit\")"}},
        MakerCase{"VxdWriteNotAcknowledged", false, "nak@42", false,
                  {"The card could not be programmed: writing 0x97 to EEPROM offset 0x42 failed "
                   "(KORIN_I2CWrite2).\nThe card may hold only part of the new values.\nThe driver says: the "
                   "EEPROM did not acknowledge the write at offset 0x42"}},
        MakerCase{"VxdProfileBlocked", false, "", true,
                  {"Done!", "The card has been programmed, but the driver's profile file could not be "
                            "written:\n{profile}\n{denied}"}}),
    [](const ::testing::TestParamInfo<MakerCase> &info) { return std::string(info.param.name); });

}  // namespace
