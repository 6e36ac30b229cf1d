// Message maps bind a control's notification to a member function, and a
// derived class's map is searched before its base's.
#include "layer/portable/mfc.h"
#include "res/resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs small modal dialogs that drive themselves: OnInitDialog, called from inside DoModal, sends
// WM_COMMAND messages or looks up controls, and the dialog is ended from there too, so no user
// input is needed. Results are kept in members of the dialog object, because its window is gone by
// the time DoModal returns and the test compares them.
class CProbeDlg : public CDialog {
public:
    CProbeDlg() : CDialog(IDD_DALCREST_DIALOG) {}
    std::vector<std::string> calls;

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        calls.push_back("init");
        // Notifications arrive as WM_COMMAND, as the controls send them.
        HWND list = ::GetDlgItem(m_hWnd, IDC_CARD_LIST);
        ::SendMessageA(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_CARD_LIST, LBN_SELCHANGE), (LPARAM)list);
        ::SendMessageA(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_CARD_LIST, 99), (LPARAM)list);  // unmapped
        ::SendMessageA(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_CARD_LIST, LBN_DBLCLK), (LPARAM)list);
        return TRUE;
    }
    // Records the call first, then lets the base class end the dialog with IDOK; without the base
    // call DoModal would go on waiting.
    void OnOK() override { calls.push_back("ok"); CDialog::OnOK(); }
    void OnSel() { calls.push_back("sel"); }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CProbeDlg, CDialog)
    ON_LBN_SELCHANGE(IDC_CARD_LIST, OnSel)
    ON_LBN_DBLCLK(IDC_CARD_LIST, OnOK)
END_MESSAGE_MAP()

TEST(MessageMap, NotificationsReachTheirHandlersAndTheBaseMapIsChained) {
    CProbeDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // "init" is stored before any message is sent, LBN_SELCHANGE adds "sel", code 99 matches no
    // entry and adds nothing, and LBN_DBLCLK adds "ok".
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"init", "sel", "ok"}));
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

class CCancelDlg : public CDialog {
public:
    CCancelDlg() : CDialog(IDD_DALCREST_DIALOG) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // IDCANCEL is bound in the base class's map to the virtual OnCancel.
        ::SendMessageA(m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                       (LPARAM)::GetDlgItem(m_hWnd, IDCANCEL));
        return TRUE;
    }
};

TEST(MessageMap, CancelButtonEndsWithIdCancel) {
    CCancelDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST(MessageMap, GetDlgItemReturnsTheSameObjectForTheSameControl) {
    struct CItemsDlg : CDialog {
        CItemsDlg() : CDialog(IDD_DALCREST_DIALOG) {}
        bool same = false, missingIsNull = false;
        BOOL OnInitDialog() override {
            same = GetDlgItem(IDOK) == GetDlgItem(IDOK) && GetDlgItem(IDOK)->m_hWnd == ::GetDlgItem(m_hWnd, IDOK);
            missingIsNull = GetDlgItem(4242) == nullptr;
            // Ends the dialog during its own initialisation, so DoModal returns without a button
            // press.
            EndDialog(IDOK);
            return TRUE;
        }
    } dlg;
    dlg.DoModal();
    EXPECT_TRUE(dlg.same);
    EXPECT_TRUE(dlg.missingIsNull);
}

}  // namespace
