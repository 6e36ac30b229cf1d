/*
 * Wraps Win32 window handles in objects and runs the application from start to exit. AfxWinMain
 * picks up the application object that its constructor recorded. DoModal sends the dialog object
 * along with the dialog call; DialogProc records it at WM_INITDIALOG and from then on turns
 * WM_COMMAND into member calls through the message maps. DoModal drops the record once the dialog
 * has closed.
 */
#include "layer/portable/mfc.h"

#include <map>

namespace {

CWinApp *g_pApp = nullptr;

// The dialog object behind each live dialog window, for the dialog procedure.
std::map<HWND, CDialog *> &DialogObjects() {
    static std::map<HWND, CDialog *> objects;
    return objects;
}

}  // namespace

// ---- CWnd ----

CWnd::~CWnd() = default;

// The root of the chain: its null base pointer ends the outer loop in OnCommand, and its entry
// with message 0 ends the inner one.
const AFX_MSGMAP *CWnd::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP *CWnd::GetMessageMap() const { return GetThisMessageMap(); }

CWnd *CWnd::GetDlgItem(int nID) const {
    HWND hChild = ::GetDlgItem(m_hWnd, nID);
    if (!hChild) return nullptr;
    for (CWnd &child : m_children)
        if (child.m_hWnd == hChild) return &child;
    // Made on the first request; later calls for the same child find this object in the loop
    // above.
    CWnd &child = m_children.emplace_back();
    child.m_hWnd = hChild;
    return &child;
}

void CWnd::ForgetChildren() { m_children.clear(); }

void CWnd::SetWindowText(LPCSTR lpszString) { ::SetWindowTextA(m_hWnd, lpszString); }

BOOL CWnd::EnableWindow(BOOL bEnable) { return ::EnableWindow(m_hWnd, bEnable); }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

int CWnd::MessageBox(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
    return ::MessageBoxA(m_hWnd, lpszText, lpszCaption, nType);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    UINT nID = LOWORD(wParam);
    UINT nCode = HIWORD(wParam);
    // The first match wins, so a derived class's entry for IDOK hides the one in CDialog. A wParam
    // of 0x00020005 looks for ID 5 with code 2.
    for (const AFX_MSGMAP *map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY *e = map->lpEntries; e->nMessage; ++e) {
            if (e->nMessage == WM_COMMAND && e->nID == nID && e->nCode == nCode) {
                (this->*(e->pfn))();
                return TRUE;
            }
        }
    }
    return FALSE;
}

// ---- CDialog ----

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_BN_CLICKED(IDOK, OnOK)
    ON_BN_CLICKED(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd *pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

INT_PTR CDialog::DoModal() {
    HWND hParent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    HINSTANCE hInst = AfxGetApp() ? AfxGetApp()->m_hInstance : nullptr;
    INT_PTR result = ::DialogBoxParamA(hInst, MAKEINTRESOURCEA(m_nIDTemplate), hParent,
                                       &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    // Must come before m_hWnd is cleared, since the handle is the key. The child wrappers go next,
    // so pointers from GetDlgItem end with the dialog.
    DialogObjects().erase(m_hWnd);
    ForgetChildren();
    m_hWnd = nullptr;
    return result;
}

BOOL CDialog::OnInitDialog() { return TRUE; }

// The dialog has no data exchange, so OK always succeeds.
void CDialog::OnOK() { EndDialog(IDOK); }

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }

INT_PTR CALLBACK CDialog::DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        CDialog *self = reinterpret_cast<CDialog *>(lParam);
        self->m_hWnd = hDlg;
        DialogObjects()[hDlg] = self;
        return self->OnInitDialog();
    }
    auto it = DialogObjects().find(hDlg);
    // Messages that arrive before WM_INITDIALOG find no object and get FALSE, which means "not
    // handled".
    if (it == DialogObjects().end()) return FALSE;
    if (message == WM_COMMAND) return it->second->OnCommand(wParam, lParam);
    return FALSE;
}

// ---- CWinApp ----

CWinApp::CWinApp(LPCSTR lpszAppName) : m_pszAppName(lpszAppName) { g_pApp = this; }

CWinApp::~CWinApp() {
    // A later application object may have taken the place, and its record must stay.
    if (g_pApp == this) g_pApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

int CWinApp::Run() {
#ifdef _WIN32
    MSG msg;
    // GetMessageA gives 0 for WM_QUIT and -1 on an error; the test stops at both.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
#endif
    // Elsewhere there is no window outside a modal dialog, so nothing to pump.
    return ExitInstance();
}

CWinApp *AfxGetApp() { return g_pApp; }

int AfxWinMain(HINSTANCE hInstance) {
    CWinApp *app = AfxGetApp();
    if (!app) return -1;
    // Set before InitInstance, so a dialog opened from there already passes the right instance.
    app->m_hInstance = hInstance;
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
