// Our MFC-like application and dialog classes, the same source on every
// build: on Windows they sit on the real Win32 API, elsewhere on our own
// surface with the same names.
#ifndef DALCREST_MFC_H
#define DALCREST_MFC_H

#include "layer/portable/winapi.h"

#include <list>

#ifndef PASCAL
#define PASCAL
#endif

class CWnd;

// A message-map entry binds a control's notification to a member function.
typedef void (CWnd::*AFX_PMSG)();

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // WM_COMMAND, or 0 at the end of a map
    UINT nCode;     // notification code: BN_CLICKED, LBN_SELCHANGE, ...
    UINT nID;       // control ID
    AFX_PMSG pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP *(*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY *lpEntries;
};

#define DECLARE_MESSAGE_MAP()                     \
protected:                                        \
    static const AFX_MSGMAP *GetThisMessageMap(); \
    const AFX_MSGMAP *GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
    const AFX_MSGMAP *theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP *theClass::GetThisMessageMap() {                                 \
        typedef theClass ThisClass;                                                   \
        typedef baseClass TheBaseClass;                                               \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define ON_COMMAND_CODE(code, id, memberFxn) \
    {WM_COMMAND, (UINT)(code), (UINT)(WORD)(id), static_cast<AFX_PMSG>(&ThisClass::memberFxn)},
#define ON_BN_CLICKED(id, memberFxn) ON_COMMAND_CODE(BN_CLICKED, id, memberFxn)
#define ON_LBN_SELCHANGE(id, memberFxn) ON_COMMAND_CODE(LBN_SELCHANGE, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_COMMAND_CODE(LBN_DBLCLK, id, memberFxn)

#define END_MESSAGE_MAP()                                                          \
    {0, 0, 0, nullptr}};                                                           \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap,        \
                                          &_messageEntries[0]};                    \
    return &messageMap;                                                            \
    }

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd &) = delete;
    CWnd &operator=(const CWnd &) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The child with this ID, as a CWnd the parent keeps for as long as the
    // window lives; null when there is none.
    CWnd *GetDlgItem(int nID) const;
    void SetWindowText(LPCSTR lpszString);
    BOOL EnableWindow(BOOL bEnable = TRUE);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // A message box owned by this window.
    int MessageBox(LPCSTR lpszText, LPCSTR lpszCaption = nullptr, UINT nType = MB_OK);

    // Routes WM_COMMAND through the message maps, most derived first.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

protected:
    static const AFX_MSGMAP *GetThisMessageMap();
    virtual const AFX_MSGMAP *GetMessageMap() const;
    void ForgetChildren();

private:
    // A list, not a map of owning pointers: it holds a CWnd in place while
    // CWnd is still incomplete, and keeps each one where it is, so that a
    // pointer GetDlgItem returned stays valid. A dialog has a few dozen
    // children at most.
    mutable std::list<CWnd> m_children;
};

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd *pParentWnd = nullptr);

    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int nResult);

protected:
    UINT m_nIDTemplate;
    CWnd *m_pParentWnd;

    static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};

class CWinApp {
public:
    explicit CWinApp(LPCSTR lpszAppName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp &) = delete;
    CWinApp &operator=(const CWinApp &) = delete;

    // Called once at start-up. FALSE ends the program at once, without a
    // message loop.
    virtual BOOL InitInstance();
    virtual int Run();
    virtual int ExitInstance();

    HINSTANCE m_hInstance = nullptr;
    LPCSTR m_pszAppName;
};

// The one application object.
CWinApp *AfxGetApp();
// What the program's entry point does: one InitInstance, then either the end
// or the message loop.
int AfxWinMain(HINSTANCE hInstance);

#endif
