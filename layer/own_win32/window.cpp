/*
 * Answers the Win32 window calls from plain window objects. Calls that change text, enabled state
 * or list contents update the object first and then tell its peer, if it has one, so the native
 * widget follows. User actions come the other way: they check or update the object and reach the
 * dialog's procedure as WM_COMMAND through SendMessageA. The API calls that take a handle look it
 * up in a shared set first, so a window must be registered to be reachable.
 */
#include "layer/own_win32/window.h"

#include "layer/own_win32/dialog_manager.h"
#include "layer/own_win32/ui_backend.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <strings.h>

namespace layer {

namespace {

std::set<HWND> &LiveWindows() {
    static std::set<HWND> windows;
    return windows;
}

// Returns the index where the item ends up, which LB_ADDSTRING passes to both the peer and the
// caller. Null text is stored as an empty string.
int ListAddString(HWND list, const char *text) {
    std::string item = text ? text : "";
    if (!(list->style & LBS_SORT)) {
        list->items.push_back(item);
        return (int)list->items.size() - 1;
    }
    // A sorted list box inserts before the first item that sorts after the
    // new one, comparing without regard to case.
    auto pos = std::upper_bound(list->items.begin(), list->items.end(), item,
                                [](const std::string &a, const std::string &b) {
                                    return strcasecmp(a.c_str(), b.c_str()) < 0;
                                });
    // With "Alpha", "beta" and "Gamma" in the list, adding "BETA" gives index 2, after its equal.
    // The index is worked out before the insert, which may invalidate pos.
    int index = (int)(pos - list->items.begin());
    list->items.insert(pos, item);
    // Keeps the selection on the same text: with item 2 selected, an insert at 1 moves it to 3.
    // LB_ERR is -1, below any index, so no selection stays no selection.
    if (list->curSel >= index) ++list->curSel;
    return index;
}

LRESULT ListBoxMessage(HWND list, UINT msg, WPARAM wParam, LPARAM lParam) {
    int count = (int)list->items.size();
    switch (msg) {
    case LB_RESETCONTENT:
        list->items.clear();
        list->curSel = LB_ERR;
        if (list->peer) list->peer->ItemsChanged();
        return LB_OKAY;
    case LB_ADDSTRING: {
        int index = ListAddString(list, reinterpret_cast<const char *>(lParam));
        if (list->peer) list->peer->ItemInserted(index);
        return index;
    }
    case LB_SETCURSEL: {
        // Win32 answers LB_ERR for -1 although clearing the selection
        // succeeds; an index out of range changes nothing.
        int index = (int)wParam;
        if (index == -1) {
            list->curSel = LB_ERR;
            if (list->peer) list->peer->SelectionChanged();
            return LB_ERR;
        }
        if (index < 0 || index >= count) return LB_ERR;
        list->curSel = index;
        if (list->peer) list->peer->SelectionChanged();
        return index;
    }
    case LB_GETCURSEL:
        return list->curSel;
    case LB_GETCOUNT:
        return count;
    case LB_GETTEXTLEN: {
        int index = (int)wParam;
        if (index < 0 || index >= count) return LB_ERR;
        return (LRESULT)list->items[index].size();
    }
    case LB_GETTEXT: {
        int index = (int)wParam;
        if (index < 0 || index >= count || !lParam) return LB_ERR;
        const std::string &s = list->items[index];
        // Copies the terminator too, so the caller's buffer needs the LB_GETTEXTLEN result plus
        // one byte: 6 for "Gamma".
        std::memcpy(reinterpret_cast<char *>(lParam), s.c_str(), s.size() + 1);
        return (LRESULT)s.size();
    }
    default:
        return 0;
    }
}

}  // namespace

WndKind KindFromClassName(const char *className) {
    if (strcasecmp(className, "ListBox") == 0) return WndKind::ListBox;
    if (strcasecmp(className, "Button") == 0) return WndKind::Button;
    return WndKind::Static;
}

// Stops at the nearest dialog, so a dialog's own parent is not reached. Gives null for null, or
// when no dialog is found up the chain.
HWND DialogOf(HWND hwnd) {
    while (hwnd && hwnd->kind != WndKind::Dialog) hwnd = hwnd->parent;
    return hwnd;
}

void NotifyParent(HWND control, WORD code) {
    HWND dlg = control->parent;
    if (!dlg) return;
    // The ID goes in the low word and the code in the high one: control 5 with LBN_DBLCLK (2)
    // gives 0x00020005. The call is direct, so the handler has finished when this returns.
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(control->id, code), reinterpret_cast<LPARAM>(control));
}

void UserSelectedListItem(HWND list, int index) {
    if (!list->enabled || index < 0 || index >= (int)list->items.size()) return;
    if (list->curSel == index) return;
    // The model changes before the notice goes out, so a handler that asks LB_GETCURSEL sees the
    // new index.
    list->curSel = index;
    if (list->style & LBS_NOTIFY) NotifyParent(list, LBN_SELCHANGE);
}

// Leaves curSel alone, so a handler reads whatever selection was reported before the double click.
void UserDoubleClickedListItem(HWND list, int index) {
    if (!list->enabled || index < 0 || index >= (int)list->items.size()) return;
    if (list->style & LBS_NOTIFY) NotifyParent(list, LBN_DBLCLK);
}

void UserClickedButton(HWND button) {
    if (!button->enabled) return;
    NotifyParent(button, BN_CLICKED);
}

// Compares the pointer without reading through it, so a handle to a destroyed window can still be
// asked about.
bool IsLiveWindow(HWND hwnd) { return hwnd && LiveWindows().count(hwnd) != 0; }
void RegisterWindow(HWND hwnd) { LiveWindows().insert(hwnd); }
void UnregisterWindow(HWND hwnd) { LiveWindows().erase(hwnd); }

}  // namespace layer

using namespace layer;

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    if (!IsLiveWindow(hDlg)) return nullptr;
    for (auto &child : hDlg->children)
        if (child->id == nIDDlgItem) return child.get();
    return nullptr;
}

int WINAPI GetDlgCtrlID(HWND hWnd) { return IsLiveWindow(hWnd) ? hWnd->id : 0; }

HWND WINAPI GetParent(HWND hWnd) { return IsLiveWindow(hWnd) ? hWnd->parent : nullptr; }

BOOL WINAPI IsWindow(HWND hWnd) { return IsLiveWindow(hWnd); }

BOOL WINAPI IsWindowVisible(HWND hWnd) {
    if (!IsLiveWindow(hWnd)) return FALSE;
    HWND dlg = DialogOf(hWnd);
    if (!dlg || !dlg->shown) return FALSE;
    return hWnd == dlg || (hWnd->style & WS_VISIBLE) != 0;
}

BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString) {
    if (!IsLiveWindow(hWnd)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    hWnd->text = lpString ? lpString : "";
    if (hWnd->peer) hWnd->peer->TextChanged();
    return TRUE;
}

int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
    if (!IsLiveWindow(hWnd) || !lpString || nMaxCount <= 0) return 0;
    // Leaves room for the terminator: "Cancel" into a buffer of 5 gives n = min(6, 4) = 4, so
    // "Canc".
    int n = std::min((int)hWnd->text.size(), nMaxCount - 1);
    std::memcpy(lpString, hWnd->text.data(), n);
    lpString[n] = '\0';
    return n;
}

BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
    if (!IsLiveWindow(hWnd)) return FALSE;
    BOOL wasDisabled = !hWnd->enabled;
    hWnd->enabled = bEnable != FALSE;
    // A disabled window cannot keep the keyboard focus.
    HWND dlg = DialogOf(hWnd);
    if (!bEnable && dlg && dlg->focus == hWnd) dlg->focus = nullptr;
    if (hWnd->peer) hWnd->peer->EnabledChanged();
    return wasDisabled;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) { return IsLiveWindow(hWnd) && hWnd->enabled; }

HWND WINAPI GetFocus() {
    // The focus of the most recently shown live dialog: there is one UI
    // thread and at most a few dialogs.
    for (HWND hwnd : LiveWindows())
        if (hwnd->kind == WndKind::Dialog && hwnd->shown && hwnd->focus) return hwnd->focus;
    return nullptr;
}

HWND WINAPI SetFocus(HWND hWnd) {
    HWND previous = GetFocus();
    if (!IsLiveWindow(hWnd)) return previous;
    HWND dlg = DialogOf(hWnd);
    // A request for the dialog itself or for a disabled control changes nothing, but still returns
    // the current focus.
    if (dlg && hWnd != dlg && hWnd->enabled) {
        dlg->focus = hWnd;
        Ui().SetFocus(hWnd);
    }
    return previous;
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (!IsLiveWindow(hWnd)) return 0;
    if (hWnd->kind == WndKind::ListBox) return ListBoxMessage(hWnd, Msg, wParam, lParam);
    if (hWnd->kind != WndKind::Dialog) return 0;
    LRESULT handled = hWnd->proc ? hWnd->proc(hWnd, Msg, wParam, lParam) : FALSE;
    // Zero from the procedure means it did not answer, so the dialog's default button is given: ID
    // 1 makes 0x534B0001.
    if (Msg == DM_GETDEFID && !handled) return MAKEWPARAM(DefaultButtonId(hWnd), DC_HASDEFID);
    return handled;
}

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (!IsLiveWindow(hWnd)) return FALSE;
    // The lambda copies the arguments, not what lParam points to, so a pointer passed here must
    // stay valid until the message runs.
    Ui().Post(0, [=] {
        // The window may have been unregistered while the message waited.
        if (!IsLiveWindow(hWnd)) return;
        // A posted key passes through the dialog's loop first, which gives
        // Enter and Escape their dialog meaning, whichever control has focus.
        HWND dlg = DialogOf(hWnd);
        if (Msg == WM_KEYDOWN && dlg && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
            DialogKey(dlg, wParam == VK_RETURN ? UserKey::Return : UserKey::Escape);
            return;
        }
        SendMessageA(hWnd, Msg, wParam, lParam);
    });
    return TRUE;
}
