// List-box messages with their Win32 results, on a real list box of the
// program's dialog template.
#include "layer/portable/winapi.h"
#include "res/resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs each check inside a real modal dialog, so the messages go to controls created from the
// program's template. RunInDialog passes the check through the dialog's init parameter, and the
// dialog ends itself as soon as the check returns. Commands arriving meanwhile are kept here as
// raw wParam values, which outlive the dialog and can be examined after it closes.
std::vector<WPARAM> g_commands;

void RunInDialog(INT_PTR (*check)(HWND)) {
    // A static member function cannot capture check, so the pointer travels through lParam and is
    // cast back in WM_INITDIALOG. For the same reason a check must be a lambda without captures.
    struct Proc {
        static INT_PTR CALLBACK Fn(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
            if (msg == WM_INITDIALOG) {
                auto body = reinterpret_cast<INT_PTR (*)(HWND)>(lParam);
                body(hDlg);
                // Ends the dialog during its initialisation, so no user input is needed. The value
                // 77 comes back from DialogBoxParamA, which shows that the check really ran; a
                // dialog that failed to open would return something else.
                EndDialog(hDlg, 77);
                return TRUE;
            }
            if (msg == WM_COMMAND) g_commands.push_back(wParam);
            return FALSE;
        }
    };
    g_commands.clear();
    INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_DALCREST_DIALOG),
                                     nullptr, &Proc::Fn, reinterpret_cast<LPARAM>(check));
    EXPECT_EQ(result, 77);
}

LRESULT Send(HWND list, UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendMessageA(list, msg, w, l); }

std::string TextOf(HWND list, int index) {
    // LB_GETTEXT is given no buffer size, so a text must fit in 63 characters plus the terminator.
    char buf[64] = {};
    LRESULT n = Send(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(buf));
    // The error is tested first, since LB_ERR is negative and would become a huge length in the
    // string constructor.
    return n == LB_ERR ? "<err>" : std::string(buf, n);
}

TEST(ListBox, AddStringAppendsUnsortedAndReturnsTheNewIndex) {
    // The return type is spelled out because a plain 0 would make it int, and the lambda would
    // then not convert to the pointer RunInDialog takes.
    RunInDialog([](HWND dlg) -> INT_PTR {
        HWND list = GetDlgItem(dlg, IDC_CARD_LIST);
        EXPECT_EQ(Send(list, LB_RESETCONTENT), LB_OKAY);
        // Out of order and with a duplicate, so a list that sorted or merged its entries would
        // return other indexes.
        const char *codes[] = {"ZZ", "AB", "MM", "AB"};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Send(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(codes[i])), i);
        EXPECT_EQ(Send(list, LB_GETCOUNT), 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(TextOf(list, i), codes[i]);
        // The list keeps its own copy of each text.
        char scratch[] = "QQ";
        Send(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(scratch));
        scratch[0] = 'X';
        EXPECT_EQ(TextOf(list, 4), "QQ");
        EXPECT_EQ(Send(list, LB_GETTEXTLEN, 4), 2);
        // Five items occupy indexes 0 to 4, so 5 is the first invalid one.
        EXPECT_EQ(Send(list, LB_GETTEXT, 5, reinterpret_cast<LPARAM>(scratch)), LB_ERR);
        return 0;
    });
}

TEST(ListBox, SelectionResultsAndNoNotificationFromSetCurSel) {
    RunInDialog([](HWND dlg) -> INT_PTR {
        HWND list = GetDlgItem(dlg, IDC_CARD_LIST);
        Send(list, LB_RESETCONTENT);
        EXPECT_EQ(Send(list, LB_GETCURSEL), LB_ERR);
        for (const char *c : {"AB", "AC", "AD"}) Send(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c));
        EXPECT_EQ(Send(list, LB_GETCURSEL), LB_ERR);  // adding selects nothing
        EXPECT_EQ(Send(list, LB_SETCURSEL, 2), 2);
        EXPECT_EQ(Send(list, LB_GETCURSEL), 2);
        EXPECT_EQ(Send(list, LB_SETCURSEL, 0), 0);
        EXPECT_EQ(Send(list, LB_GETCURSEL), 0);
        // Out of range fails.
        EXPECT_EQ(Send(list, LB_SETCURSEL, 3), LB_ERR);
        // -1 clears the selection and still answers LB_ERR.
        EXPECT_EQ(Send(list, LB_SETCURSEL, (WPARAM)-1), LB_ERR);
        // LB_ERR came back from the call above either way, so only this query shows that the
        // selection is gone.
        EXPECT_EQ(Send(list, LB_GETCURSEL), LB_ERR);
        // Selects an item again, so that the reset below has a selection to drop.
        Send(list, LB_SETCURSEL, 1);
        EXPECT_EQ(Send(list, LB_RESETCONTENT), LB_OKAY);
        EXPECT_EQ(Send(list, LB_GETCOUNT), 0);
        EXPECT_EQ(Send(list, LB_GETCURSEL), LB_ERR);
        return 0;
    });
    // The high word of wParam is the notification code; other commands are let through.
    for (WPARAM w : g_commands) EXPECT_NE(HIWORD(w), LBN_SELCHANGE) << "LB_SETCURSEL notified";
}

TEST(Controls, TextAndEnabledState) {
    RunInDialog([](HWND dlg) -> INT_PTR {
        HWND values = GetDlgItem(dlg, IDC_EEPROM_VALUES);
        char buf[64];
        // The length returned leaves out the terminator.
        EXPECT_EQ(GetWindowTextA(values, buf, sizeof buf), 16);
        EXPECT_STREQ(buf, "Values of EEPROM");
        EXPECT_TRUE(SetWindowTextA(values, "0x41:0A"));
        GetWindowTextA(values, buf, sizeof buf);
        EXPECT_STREQ(buf, "0x41:0A");
        // Truncated to the buffer, always terminated.
        EXPECT_EQ(GetWindowTextA(values, buf, 4), 3);
        EXPECT_STREQ(buf, "0x4");

        HWND ok = GetDlgItem(dlg, IDOK);
        EXPECT_TRUE(IsWindowEnabled(ok));
        // The result tells whether the window was disabled before the call, not whether the call
        // succeeded.
        EXPECT_EQ(EnableWindow(ok, FALSE), FALSE);  // was enabled
        EXPECT_FALSE(IsWindowEnabled(ok));
        EXPECT_NE(EnableWindow(ok, TRUE), FALSE);  // was disabled
        EXPECT_TRUE(IsWindowEnabled(ok));

        EXPECT_EQ(GetDlgItem(dlg, 4242), nullptr);
        EXPECT_EQ(GetDlgCtrlID(values), IDC_EEPROM_VALUES);
        EXPECT_EQ(GetParent(values), dlg);
        GetWindowTextA(dlg, buf, sizeof buf);
        EXPECT_STREQ(buf, "Dalcrest Utility Ver. 1.0");
        return 0;
    });
}

}  // namespace
