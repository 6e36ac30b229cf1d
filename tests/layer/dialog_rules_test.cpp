// The dialog-manager rules our Linux layer implements for every toolkit,
// each checked against what Windows does.
#include "layer/own_win32/dialog_manager.h"
#include "res/resource.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace layer;

// Builds the program's dialog from its template, drives it with keys, clicks and close requests,
// and compares the WM_COMMAND messages that come out with what Windows would send. The dialog
// procedure stores each command here and the tests read the list back. A window procedure is a
// plain function with no pointer to the fixture, so the list is global and has to be cleared
// wherever a fresh record is needed.
std::vector<std::pair<int, int>> g_commands;  // (id, code)

// Claims WM_COMMAND only. Returning FALSE for the rest leaves them to the default handling, which
// is how DM_GETDEFID gets the system's answer.
INT_PTR CALLBACK RecordingProc(HWND, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_COMMAND) g_commands.push_back({LOWORD(wParam), HIWORD(wParam)});
    return msg == WM_COMMAND;
}

class DialogRules : public ::testing::Test {
protected:
    void SetUp() override {
        g_commands.clear();
        // Fixed base units keep the pixel expectations independent of the fonts installed. The
        // lookup result is dereferenced unchecked, so the template must exist.
        dlg_ = CreateDialogWindows(*FindDialogTemplate(IDD_DALCREST_DIALOG), nullptr, &RecordingProc,
                                   FontBaseUnits{6, 12});
    }
    void TearDown() override {
        // Windows are unregistered while dlg_ still owns them; the fixture's destructor frees them
        // only afterwards, so each pointer is still valid here.
        for (auto &child : dlg_->children) UnregisterWindow(child.get());
        UnregisterWindow(dlg_.get());
    }
    HWND Item(int id) { return GetDlgItem(dlg_.get(), id); }

    std::unique_ptr<HWND__> dlg_;
};

TEST(DialogUnits, MulDivRoundsToNearestWithHalvesAwayFromZero) {
    EXPECT_EQ(MulDiv(166, 6, 4), 249);
    // 5 * 1 / 2 is 2.5, a half, and goes up to 3; its negative goes to -3, not -2.
    EXPECT_EQ(MulDiv(5, 1, 2), 3);
    EXPECT_EQ(MulDiv(-5, 1, 2), -3);
    EXPECT_EQ(MulDiv(7, 3, 4), 5);  // 5.25
    // A zero divisor is answered with -1 instead of a division.
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

TEST(DialogUnits, BaseUnitsAverageTheLetterWidths) {
    // 52 letters 312 px wide: 6 px a letter.
    EXPECT_EQ(BaseUnitsFromMetrics(312, 13).cx, 6);
    // 5.5 px a letter rounds up, 5.4 down.
    EXPECT_EQ(BaseUnitsFromMetrics(286, 13).cx, 6);
    EXPECT_EQ(BaseUnitsFromMetrics(281, 13).cx, 5);
    // The height passes through unchanged; only the width is averaged.
    EXPECT_EQ(BaseUnitsFromMetrics(281, 13).cy, 13);
}

TEST_F(DialogRules, TemplateUnitsBecomePixelsFromTheFontsBaseUnits) {
    // With base units 6 x 12 the template's client area is 249 x 282, as the
    // same template measures under Windows.
    EXPECT_EQ(dlg_->rect.cx, 249);
    EXPECT_EQ(dlg_->rect.cy, 282);
    PixelRect list = Item(IDC_CARD_LIST)->rect;
    EXPECT_EQ(list.x, 27);   // 18 * 6 / 4
    EXPECT_EQ(list.y, 42);   // 28 * 12 / 8
    EXPECT_EQ(list.cx, 72);  // 48 * 6 / 4
    // The half rounds up; plain integer division would give 190.
    EXPECT_EQ(list.cy, 191); // 127 * 12 / 8 = 190.5
}

TEST_F(DialogRules, ChildrenKeepTemplateOrderAndTabStopsAreListOkCancel) {
    // Fatal on a mismatch, because the indexes below would otherwise run past the end.
    ASSERT_EQ(dlg_->children.size(), 21u);
    EXPECT_EQ(dlg_->children[0]->id, IDC_CARD_LIST);
    EXPECT_EQ(dlg_->children[20]->id, IDC_TUNER_MODULE);
    std::vector<HWND> order = TabOrder(dlg_.get());
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], Item(IDC_CARD_LIST));
    EXPECT_EQ(order[1], Item(IDOK));
    EXPECT_EQ(order[2], Item(IDCANCEL));
    EXPECT_EQ(FirstTabStop(dlg_.get()), Item(IDC_CARD_LIST));
    // A disabled control drops out of the tab order.
    EnableWindow(Item(IDC_CARD_LIST), FALSE);
    EXPECT_EQ(FirstTabStop(dlg_.get()), Item(IDOK));
}

TEST_F(DialogRules, TheDefaultButtonIsTheTemplatesDefPushButton) {
    EXPECT_EQ(DefaultButtonId(dlg_.get()), IDOK);
    // The system's answer to DM_GETDEFID, which Enter consults.
    LRESULT r = SendMessageA(dlg_.get(), DM_GETDEFID, 0, 0);
    // The high word says that a default button exists, the low word carries its id.
    EXPECT_EQ(HIWORD(r), DC_HASDEFID);
    EXPECT_EQ(LOWORD(r), IDOK);
}

TEST_F(DialogRules, EnterAndEscape) {
    struct Case {
        const char *name;
        int focusId;       // 0: nothing focused
        int disabledId;    // 0: nothing disabled
        UserKey key;
        std::vector<std::pair<int, int>> expected;
    } cases[] = {
        {"Enter on the list presses the default button", IDC_CARD_LIST, 0, UserKey::Return, {{IDOK, BN_CLICKED}}},
        {"Enter with no focus presses the default button", 0, 0, UserKey::Return, {{IDOK, BN_CLICKED}}},
        {"Enter on a focused push button presses that button", IDCANCEL, 0, UserKey::Return, {{IDCANCEL, BN_CLICKED}}},
        {"Enter does nothing while the default button is disabled", IDC_CARD_LIST, IDOK, UserKey::Return, {}},
        {"Escape means Cancel", IDC_CARD_LIST, 0, UserKey::Escape, {{IDCANCEL, BN_CLICKED}}},
        {"Escape means Cancel with the focus on OK", IDOK, 0, UserKey::Escape, {{IDCANCEL, BN_CLICKED}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_commands.clear();
        // All rows share one dialog, so a control disabled by an earlier row must be enabled
        // again: the row that disables OK would otherwise spoil those after it.
        for (int id : {IDOK, IDCANCEL, IDC_CARD_LIST}) EnableWindow(Item(id), TRUE);
        if (c.disabledId) EnableWindow(Item(c.disabledId), FALSE);
        dlg_->focus = c.focusId ? Item(c.focusId) : nullptr;
        DialogKey(dlg_.get(), c.key);
        // Compares the whole list, so a repeated command fails as surely as a missing one.
        EXPECT_EQ(g_commands, c.expected);
    }
}

TEST_F(DialogRules, ClosingMeansCancelUnlessCancelIsDisabled) {
    DialogCloseRequested(dlg_.get());
    EXPECT_EQ(g_commands, (std::vector<std::pair<int, int>>{{IDCANCEL, BN_CLICKED}}));
    g_commands.clear();
    EnableWindow(Item(IDCANCEL), FALSE);
    DialogCloseRequested(dlg_.get());
    EXPECT_TRUE(g_commands.empty());
}

TEST_F(DialogRules, UserInputOnTheListNotifiesOnlyWhenSomethingChanged) {
    HWND list = Item(IDC_CARD_LIST);
    for (const char *c : {"AB", "AC"}) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c));
    SendMessageA(list, LB_SETCURSEL, 0, 0);
    // Adding and selecting by message are the program's own doing and notify nobody.
    EXPECT_TRUE(g_commands.empty());
    // Moves the selection from 0 to 1 and so notifies. The repeat below changes nothing, and the
    // double click on the same item adds only LBN_DBLCLK.
    UserSelectedListItem(list, 1);
    UserSelectedListItem(list, 1);  // already selected
    UserDoubleClickedListItem(list, 1);
    EXPECT_EQ(g_commands, (std::vector<std::pair<int, int>>{{IDC_CARD_LIST, LBN_SELCHANGE},
                                                           {IDC_CARD_LIST, LBN_DBLCLK}}));
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 1);
    // A disabled list takes no input.
    g_commands.clear();
    EnableWindow(list, FALSE);
    UserSelectedListItem(list, 0);
    UserDoubleClickedListItem(list, 0);
    // OK is still enabled for this click, which gives the single command expected below; the
    // second click comes after it is disabled.
    UserClickedButton(Item(IDOK));
    EnableWindow(Item(IDOK), FALSE);
    UserClickedButton(Item(IDOK));
    EXPECT_EQ(g_commands, (std::vector<std::pair<int, int>>{{IDOK, BN_CLICKED}}));
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 1);
}

}  // namespace
