// The dialog as the user sees it: the list of codes and what the selected
// code stands for.
#include "catalogue/card_catalogue.h"
#include "dialog/dalcrest_dlg.h"
#include "res/resource.h"
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace testing_support;

// Runs the dialog from scripted steps and compares what its controls show with fixed strings and
// with the card table. Shown gathers nine control texts through Text, so a whole dialog state is
// compared as one vector. The script's steps run inside run.Run and store their findings in locals
// captured by reference, which are checked once it has returned. FormatValuesLine is also tested
// on table rows directly, with no dialog open.
std::string Text(HWND dlg, int id) {
    char buf[128] = {};
    GetWindowTextA(GetDlgItem(dlg, id), buf, sizeof buf);
    return buf;
}

// The eight value statics in their display order, then the values line.
std::vector<std::string> Shown(HWND dlg) {
    std::vector<std::string> shown;
    // The expected vectors below list their strings in this same order, so a change here moves
    // every one of them.
    for (int id : {IDC_PRODUCT_LINE, IDC_SOUND_PATH, IDC_TUNER_MODULE, IDC_TUNER_STYLE, IDC_TUNER_BRAND,
                   IDC_TUNER_SYSTEM, IDC_SOUND_TYPE, IDC_REMOTE, IDC_EEPROM_VALUES})
        shown.push_back(Text(dlg, id));
    return shown;
}

TEST(FormatValuesLine, FixedWidthUpperCaseHex) {
    struct Case {
        size_t row;
        const char *line;
    } cases[] = {
        {0, "0x41:0A 0x42:03 0xFC:00 0xFD:01"},
        {7, "0x41:0A 0x42:97 0xFC:00 0xFD:01"},
        {19, "0x41:FF 0x42:FF 0xFC:00 0xFD:FF"},  // blank: 0xFC still shows 00
        {123, "0x41:28 0x42:97 0xFC:00 0xFD:04"},
    };
    for (const Case &c : cases) {
        std::string line = CDalcrestDlg::FormatValuesLine(g_cardTable[c.row]);
        EXPECT_EQ(line, c.line);
        // Four groups of 7 characters, such as 0x41:0A, and three spaces: 28 + 3 = 31.
        EXPECT_EQ(line.size(), 31u);
    }
}

TEST(SelectionDialog, OpensOnRowZeroAndFollowsTheSelection) {
    ProgramRun run;
    run.InstallWdm();
    std::vector<std::vector<std::string>> seen;
    std::vector<std::string> listed;
    bool focusOnList = false;
    // The later steps are given no window handle, so the first one keeps it for them.
    HWND dlgSeen = nullptr;

    ui::Script script;
    script
        .OnDialog(kDialogCaption, [&](HWND dlg) {
            dlgSeen = dlg;
            HWND list = GetDlgItem(dlg, IDC_CARD_LIST);
            int count = (int)SendMessageA(list, LB_GETCOUNT, 0, 0);
            for (int i = 0; i < count; ++i) {
                // LB_GETTEXT takes no buffer size: a code has to fit here with its terminating
                // null, so 7 characters at most.
                char buf[8] = {};
                SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buf));
                listed.push_back(buf);
            }
            focusOnList = GetFocus() == list;
            EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 0);
            seen.push_back(Shown(dlg));
            // Each step ends with the input whose effect the next step records, so the snapshot
            // has to come before the click.
            ui::ClickListItem(list, 7);  // "BG"
        })
        .Then([&] {
            HWND list = GetDlgItem(dlgSeen, IDC_CARD_LIST);
            EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 7);
            seen.push_back(Shown(dlgSeen));
            ui::ClickListItem(list, 19);  // "E4", blank
        })
        .Then([&] {
            seen.push_back(Shown(dlgSeen));
            // Rows 30 and 57 share a code but not their values, so this pair shows that the dialog
            // goes by list position and not by the text.
            ui::ClickListItem(GetDlgItem(dlgSeen, IDC_CARD_LIST), 30);  // first "EJ"
        })
        .Then([&] {
            seen.push_back(Shown(dlgSeen));
            ui::ClickListItem(GetDlgItem(dlgSeen, IDC_CARD_LIST), 57);  // second "EJ"
        })
        .Then([&] {
            seen.push_back(Shown(dlgSeen));
            // The arrow keys move the selection as the mouse does.
            ui::PressKey(GetDlgItem(dlgSeen, IDC_CARD_LIST), VK_DOWN);
        })
        .Then([&] {
            seen.push_back(Shown(dlgSeen));
            ui::PressKey(GetDlgItem(dlgSeen, IDC_CARD_LIST), VK_ESCAPE);
        });
    EXPECT_FALSE(run.Run(script));
    ASSERT_TRUE(script.Done()) << script.Failure();
    EXPECT_EQ(script.Failure(), "");

    ASSERT_EQ(listed.size(), kCardCount);
    // Comparing by index also proves that the list keeps the table's order, unsorted and with its
    // duplicates.
    for (size_t i = 0; i < kCardCount; ++i) EXPECT_EQ(listed[i], g_cardTable[i].code) << i;
    EXPECT_TRUE(focusOnList);

    using V = std::vector<std::string>;
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0], (V{"1", "0", "0", "1", "2", "0", "1", "1", "0x41:0A 0x42:03 0xFC:00 0xFD:01"}));
    // The numbers agree with the bytes at the end: 0x97 gives 9 from its high four bits, 3 from
    // bits 1 to 3 and 1 from bit 0, while 0x0A gives 0, 0, 1, 2 from bit 7, bits 5 to 6, bits 3 to
    // 4 and bits 0 to 2.
    EXPECT_EQ(seen[1], (V{"1", "0", "0", "1", "2", "9", "3", "1", "0x41:0A 0x42:97 0xFC:00 0xFD:01"}));
    EXPECT_EQ(seen[2], (V{"255", "1", "3", "3", "7", "15", "7", "1", "0x41:FF 0x42:FF 0xFC:00 0xFD:FF"}));
    EXPECT_EQ(seen[3], (V{"2", "0", "2", "0", "0", "8", "4", "1", "0x41:40 0x42:89 0xFC:00 0xFD:02"}));
    EXPECT_EQ(seen[4], (V{"2", "0", "0", "0", "2", "2", "4", "1", "0x41:02 0x42:29 0xFC:00 0xFD:02"}));
    EXPECT_EQ(seen[5], (V{"2", "0", "2", "0", "0", "1", "3", "1", "0x41:40 0x42:17 0xFC:00 0xFD:02"}));  // "FK"

    // Escape touched neither the card nor the profile.
    EXPECT_FALSE(run.CardExists());
    EXPECT_FALSE(FileExists(ProgramRun::ProfilePath("KorinTV2K.ini")));
    // rfind with position 0 matches at the start only, so this is a prefix test; a trace line of
    // another kind fails.
    for (const std::string &line : run.Trace())
        EXPECT_TRUE(line.rfind("load ", 0) == 0 || line.rfind("app LoadLibraryA", 0) == 0) << line;
}

TEST(SelectionDialog, CancelButtonClosesWithNothingWritten) {
    ProgramRun run;
    run.InstallVxd();
    // Known bytes on the card beforehand let the loop at the end notice one that changed.
    run.SeedCard();
    ui::Script script;
    script.OnDialog(kDialogCaption, [](HWND dlg) { ui::ClickButton(GetDlgItem(dlg, IDCANCEL)); });
    EXPECT_FALSE(run.Run(script));
    ASSERT_TRUE(script.Done()) << script.Failure();
    EXPECT_EQ(script.Failure(), "");
    std::vector<unsigned char> card = run.Card();
    ASSERT_EQ(card.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(card[i], ProgramRun::Seed(i));
    EXPECT_FALSE(FileExists(ProgramRun::ProfilePath("KorinData.ini")));
}

}  // namespace
