/*
 * Runs modal dialogs, message boxes and timers behind the Win32 calls, on top of the back-end that
 * Ui() returns. DialogBoxParamA looks up a registered template, scales its dialog units to pixels,
 * builds the window objects, has the back-end make their widgets, sends WM_INITDIALOG and then
 * stays in the modal loop. Enter, Escape and close requests reach the dialog as WM_COMMAND
 * messages, and EndDialog stores the result that DialogBoxParamA hands back. Templates and window
 * timers live in maps shared by the whole process.
 */
#include "layer/own_win32/dialog_manager.h"

#include <cstdlib>
#include <map>

namespace layer {

namespace {

// Built on first use, so a static initialiser in another source file can register a template
// whatever the initialisation order.
std::map<UINT, const DLG_TEMPLATE_DESC *> &Templates() {
    static std::map<UINT, const DLG_TEMPLATE_DESC *> templates;
    return templates;
}

// The button type is a number in the low style bits, not a set of flags, so it is masked and
// compared whole. With the focus on another kind of button, Enter goes to the default button.
bool IsPushButton(HWND hwnd) {
    DWORD type = hwnd->style & BS_TYPEMASK;
    return hwnd->kind == WndKind::Button && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

void SendCommand(HWND dlg, int id) {
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dlg, id)));
}

}  // namespace

// Works on magnitudes and restores the sign last, because C++ division truncates toward zero. 7 *
// 6 / 4 is 10.5: (42 + 2) / 4 gives 11, and -7 gives -11. A zero denominator yields -1.
int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    long long product = (long long)number * numerator;
    long long half = std::llabs((long long)denominator) / 2;
    bool negative = (product < 0) != (denominator < 0);
    long long q = (std::llabs(product) + half) / std::llabs((long long)denominator);
    return (int)(negative ? -q : q);
}

// A width of 338 gives 13 per pair, and (13 + 1) / 2 = 7; a width of 327 gives 12 per pair and so
// 6.
FontBaseUnits BaseUnitsFromMetrics(int widthOf52Letters, int height) {
    // The average over 26 letter pairs, rounded to nearest.
    return FontBaseUnits{(widthOf52Letters / 26 + 1) / 2, height};
}

PixelRect DialogUnitsToPixels(short x, short y, short cx, short cy, FontBaseUnits u) {
    return PixelRect{MulDiv(x, u.cx, 4), MulDiv(y, u.cy, 8), MulDiv(cx, u.cx, 4),
                     MulDiv(cy, u.cy, 8)};
}

std::unique_ptr<HWND__> CreateDialogWindows(const DLG_TEMPLATE_DESC &desc, HWND parent,
                                            DLGPROC proc, FontBaseUnits units) {
    auto dlg = std::make_unique<HWND__>();
    dlg->kind = WndKind::Dialog;
    dlg->id = 0;
    dlg->style = desc.style;
    dlg->text = desc.caption ? desc.caption : "";
    dlg->rect = DialogUnitsToPixels(0, 0, desc.cx, desc.cy, units);
    dlg->parent = parent;
    dlg->proc = proc;
    dlg->defaultId = IDOK;
    RegisterWindow(dlg.get());
    for (size_t i = 0; i < desc.itemCount; ++i) {
        const DLG_ITEM_DESC &item = desc.items[i];
        auto child = std::make_unique<HWND__>();
        child->kind = KindFromClassName(item.className);
        child->id = item.id;
        child->style = item.style;
        child->text = item.text ? item.text : "";
        child->enabled = (item.style & WS_DISABLED) == 0;
        child->rect = DialogUnitsToPixels(item.x, item.y, item.cx, item.cy, units);
        child->parent = dlg.get();
        // The last default push button in the template wins.
        if (child->kind == WndKind::Button && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            dlg->defaultId = item.id;
        // The registry holds the raw address, which stays the same when ownership moves into
        // children on the next line.
        RegisterWindow(child.get());
        dlg->children.push_back(std::move(child));
    }
    return dlg;
}

std::vector<HWND> TabOrder(HWND dlg) {
    std::vector<HWND> order;
    for (auto &child : dlg->children)
        if ((child->style & WS_TABSTOP) && (child->style & WS_VISIBLE) && child->enabled)
            order.push_back(child.get());
    return order;
}

HWND FirstTabStop(HWND dlg) {
    std::vector<HWND> order = TabOrder(dlg);
    return order.empty() ? nullptr : order.front();
}

int DefaultButtonId(HWND dlg) { return dlg->defaultId; }

void DialogKey(HWND dlg, UserKey key) {
    if (key == UserKey::Escape) {
        SendCommand(dlg, IDCANCEL);
        return;
    }
    HWND focus = dlg->focus;
    if (focus && IsPushButton(focus)) {
        // A disabled push button that still has the focus swallows Enter; the default button is
        // not tried instead.
        if (focus->enabled) SendCommand(dlg, focus->id);
        return;
    }
    // Asked by message rather than read from defaultId, so the dialog procedure can answer with
    // another button.
    LRESULT defId = SendMessageA(dlg, DM_GETDEFID, 0, 0);
    int id = HIWORD(defId) == DC_HASDEFID ? LOWORD(defId) : IDOK;
    HWND button = GetDlgItem(dlg, id);
    // Only a button that exists and is disabled blocks the command; with no such control, the ID
    // is still sent.
    if (button && !button->enabled) return;
    SendCommand(dlg, id);
}

void DialogCloseRequested(HWND dlg) {
    HWND cancel = GetDlgItem(dlg, IDCANCEL);
    if (cancel && !cancel->enabled) return;
    SendCommand(dlg, IDCANCEL);
}

void FocusChanged(HWND dlg, HWND control) {
    // A null control clears the focus. Liveness is tested before dlg is written to, so a late
    // report about a destroyed window is dropped.
    if (IsLiveWindow(dlg) && (control == nullptr || IsLiveWindow(control))) dlg->focus = control;
}

}  // namespace layer

using namespace layer;

// Keeps the pointer, not a copy, so the template must outlive its use here. Registering an ID
// again replaces the earlier template.
void RegisterDialogTemplate(const DLG_TEMPLATE_DESC *desc) { Templates()[desc->id] = desc; }

const DLG_TEMPLATE_DESC *FindDialogTemplate(UINT id) {
    auto it = Templates().find(id);
    return it == Templates().end() ? nullptr : it->second;
}

namespace {

// Only takes the windows out of the registry; the memory goes when the owning unique_ptr in
// DialogBoxParamA does.
void DestroyWindows(HWND dlg) {
    for (auto &child : dlg->children) UnregisterWindow(child.get());
    UnregisterWindow(dlg);
}

}  // namespace

INT_PTR WINAPI DialogBoxParamA(HINSTANCE, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    if (!IS_INTRESOURCE(lpTemplateName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const DLG_TEMPLATE_DESC *desc = FindDialogTemplate(LOWORD(lpTemplateName));
    if (!desc) {
        // Windows's "resource not found".
        SetLastError(1814);
        return -1;
    }
    UiBackend &ui = Ui();
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    FontBaseUnits units = BaseUnitsFromMetrics(ui.TextWidth(desc->faceName, desc->pointSize, kLetters),
                                               ui.TextHeight(desc->faceName, desc->pointSize));
    std::unique_ptr<HWND__> dlg = CreateDialogWindows(*desc, hWndParent, lpDialogFunc, units);
    HWND hDlg = dlg.get();
    ui.CreateDialogPeers(hDlg, desc->faceName, desc->pointSize);

    HWND firstTab = FirstTabStop(hDlg);
    // A nonzero answer from WM_INITDIALOG asks for the default focus. The enabled state is checked
    // again because the procedure may just have disabled that control.
    if (lpDialogFunc(hDlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), dwInitParam) &&
        firstTab && firstTab->enabled)
        SetFocus(firstTab);

    // A dialog ended during its initialisation is never shown.
    if (!hDlg->ended) {
        ui.RunModal(hDlg, [hDlg] {
            hDlg->shown = true;
            if (hDlg->proc) hDlg->proc(hDlg, WM_SHOWWINDOW, TRUE, 0);
        });
    }
    INT_PTR result = hDlg->result;
    ui.DestroyDialogPeers(hDlg);
    DestroyWindows(hDlg);
    return result;
}

BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
    if (!IsLiveWindow(hDlg) || hDlg->kind != WndKind::Dialog) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The first result stands: a repeated call succeeds but changes nothing.
    if (hDlg->ended) return TRUE;
    hDlg->ended = true;
    hDlg->result = nResult;
    // Also reached when the procedure ends the dialog during WM_INITDIALOG, before RunModal was
    // called, so a back-end must accept that order.
    Ui().EndModal(hDlg);
    return TRUE;
}

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    // Windows shows "Error" as the caption when none is given.
    return Ui().MessageBox(IsLiveWindow(hWnd) ? hWnd : nullptr, lpText ? lpText : "",
                           lpCaption ? lpCaption : "Error", uType);
}

namespace {

// Timers bound to a window are known by (window, ID); thread timers by the
// ID the back-end chose.
std::map<std::pair<HWND, UINT_PTR>, UINT_PTR> &WindowTimers() {
    static std::map<std::pair<HWND, UINT_PTR>, UINT_PTR> timers;
    return timers;
}

}  // namespace

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    if (!lpTimerFunc) return 0;
    // Setting the same window and ID again replaces the timer. Without this, the map entry would
    // be overwritten and the old timer could no longer be stopped.
    if (hWnd) KillTimer(hWnd, nIDEvent);
    UINT_PTR own = Ui().StartTimer(uElapse, [=](UINT_PTR self) {
        lpTimerFunc(hWnd, WM_TIMER, hWnd ? nIDEvent : self, GetTickCount());
    });
    // A timer without a window ignores nIDEvent and is known by the back-end's ID, which the
    // caller needs for KillTimer.
    if (!hWnd) return own;
    WindowTimers()[{hWnd, nIDEvent}] = own;
    return nIDEvent;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    if (!hWnd) {
        Ui().StopTimer(uIDEvent);
        return TRUE;
    }
    auto it = WindowTimers().find({hWnd, uIDEvent});
    if (it == WindowTimers().end()) return FALSE;
    Ui().StopTimer(it->second);
    WindowTimers().erase(it);
    return TRUE;
}
