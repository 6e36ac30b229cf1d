// The user's hands on Windows: input posted to the real dialog manager's
// windows. Everything is posted, never sent: a click on OK runs the whole
// programming sequence, with its own message boxes, and that has to happen
// in the dialog's loop, not inside the script's timer callback.
//
// Input that a user could not give is not given: a disabled control gets no
// click and no key, as with a real mouse and keyboard.
#include "tests/support/ui_driver.h"

#include <cstring>

namespace ui {

namespace {

// The control ID the system gives a message box's text, whatever its
// language or icon.
const LONG_PTR kMessageBoxTextId = 0xFFFF;

bool HasClass(HWND hwnd, const char *name) {
    char cls[64] = {};
    GetClassNameA(hwnd, cls, sizeof cls);
    return lstrcmpiA(cls, name) == 0;
}

std::string TextOf(HWND hwnd) {
    int n = GetWindowTextLengthA(hwnd);
    std::string text(n + 1, '\0');
    n = GetWindowTextA(hwnd, text.data(), n + 1);
    text.resize(n > 0 ? n : 0);
    return text;
}

struct ChildSearch {
    LONG_PTR id;
    HWND found;
};

BOOL CALLBACK MatchId(HWND child, LPARAM lParam) {
    auto *s = reinterpret_cast<ChildSearch *>(lParam);
    if (GetWindowLongPtrA(child, GWLP_ID) != s->id) return TRUE;
    s->found = child;
    return FALSE;
}

// By exact window ID: our own templates give their unnamed statics -1, which
// a lookup by a 16-bit ID could confuse with the message box's 0xFFFF.
HWND ChildWithId(HWND parent, LONG_PTR id) {
    ChildSearch search = {id, nullptr};
    EnumChildWindows(parent, &MatchId, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A system message box: a dialog-class window whose text is the static
// with ID 0xFFFF.
bool IsMessageBox(HWND hwnd) {
    if (!HasClass(hwnd, "#32770")) return false;
    HWND text = ChildWithId(hwnd, kMessageBoxTextId);
    return text && HasClass(text, "Static");
}

BOOL CALLBACK MatchShownMessageBox(HWND hwnd, LPARAM lParam) {
    if (!IsWindowVisible(hwnd) || !IsMessageBox(hwnd)) return TRUE;
    *reinterpret_cast<HWND *>(lParam) = hwnd;
    return FALSE;
}

// Only this thread's: the boxes the code under test opens.
HWND ShownMessageBox() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), &MatchShownMessageBox,
                      reinterpret_cast<LPARAM>(&found));
    return found;
}

// Which of the system's icons the box shows, as the MB_ICON style that asks
// for it. The icon is a static of type SS_ICON; its ID differs between
// systems, its handle does not: the system's shared icon.
BOOL CALLBACK MatchIcon(HWND child, LPARAM lParam) {
    if (!HasClass(child, "Static")) return TRUE;
    if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) return TRUE;
    if (!IsWindowVisible(child)) return TRUE;
    auto *icon = reinterpret_cast<HICON *>(lParam);
    *icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
    return *icon == nullptr;
}

unsigned IconStyleOf(HWND box) {
    HICON icon = nullptr;
    EnumChildWindows(box, &MatchIcon, reinterpret_cast<LPARAM>(&icon));
    if (!icon) return 0;
    const struct {
        LPCSTR id;
        unsigned style;
    } kIcons[] = {
        {IDI_HAND, MB_ICONHAND},
        {IDI_QUESTION, MB_ICONQUESTION},
        {IDI_EXCLAMATION, MB_ICONEXCLAMATION},
        {IDI_ASTERISK, MB_ICONASTERISK},
    };
    for (const auto &known : kIcons)
        if (LoadIconA(nullptr, known.id) == icon) return known.style;
    // An icon, but none of the system's: report it as something, never as
    // "no icon".
    return MB_ICONMASK;
}

bool Reachable(HWND hwnd) {
    return hwnd && IsWindow(hwnd) && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd);
}

LPARAM KeyData(int vk, bool up) {
    UINT scan = MapVirtualKeyA(vk, MAPVK_VK_TO_VSC);
    LPARAM data = 1 | (static_cast<LPARAM>(scan & 0xFF) << 16);
    // Previous state and transition bits: a key release.
    if (up) data |= (1L << 30) | (1L << 31);
    return data;
}

POINT CentreOf(const RECT &rc) { return {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}; }

// Brings the item into view as a user scrolling the list would, then gives
// the point to click in the list's client coordinates.
bool ItemPoint(HWND list, int index, POINT *pt) {
    if (!Reachable(list)) return false;
    RECT item, client;
    if (SendMessageA(list, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&item)) == LB_ERR)
        return false;
    GetClientRect(list, &client);
    if (item.top < client.top || item.bottom > client.bottom) {
        SendMessageA(list, LB_SETTOPINDEX, index, 0);
        SendMessageA(list, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&item));
    }
    *pt = CentreOf(item);
    return true;
}

void PostMouse(HWND hwnd, UINT msg, WPARAM keys, POINT pt) {
    PostMessageA(hwnd, msg, keys, MAKELPARAM(pt.x, pt.y));
}

}  // namespace

HWND FindShownDialog(const char *caption) {
    for (HWND hwnd = FindWindowExA(nullptr, nullptr, "#32770", caption); hwnd;
         hwnd = FindWindowExA(nullptr, hwnd, "#32770", caption)) {
        if (IsWindowVisible(hwnd) && !IsMessageBox(hwnd)) return hwnd;
    }
    return nullptr;
}

bool FindMessageBox(MessageBoxSeen *seen) {
    HWND box = ShownMessageBox();
    if (!box) return false;
    seen->text = TextOf(ChildWithId(box, kMessageBoxTextId));
    seen->caption = TextOf(box);
    seen->icon = IconStyleOf(box);
    seen->owner = GetWindow(box, GW_OWNER);
    seen->owned = seen->owner != nullptr;
    return true;
}

void DismissMessageBox() {
    HWND box = ShownMessageBox();
    if (!box) return;
    HWND ok = GetDlgItem(box, IDOK);
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
}

void PressKey(HWND target, int vk) {
    HWND to = target ? target : GetFocus();
    if (!to) to = GetActiveWindow();
    if (!Reachable(to)) return;
    PostMessageA(to, WM_KEYDOWN, vk, KeyData(vk, false));
    PostMessageA(to, WM_KEYUP, vk, KeyData(vk, true));
}

void ClickListItem(HWND list, int index) {
    POINT pt;
    if (!ItemPoint(list, index, &pt)) return;
    PostMouse(list, WM_LBUTTONDOWN, MK_LBUTTON, pt);
    PostMouse(list, WM_LBUTTONUP, 0, pt);
}

void DoubleClickListItem(HWND list, int index) {
    POINT pt;
    if (!ItemPoint(list, index, &pt)) return;
    // What the system makes of two quick clicks: the second press arrives
    // as a double-click message.
    PostMouse(list, WM_LBUTTONDOWN, MK_LBUTTON, pt);
    PostMouse(list, WM_LBUTTONUP, 0, pt);
    PostMouse(list, WM_LBUTTONDBLCLK, MK_LBUTTON, pt);
    PostMouse(list, WM_LBUTTONUP, 0, pt);
}

void ClickButton(HWND button) {
    if (!Reachable(button)) return;
    RECT rc;
    GetClientRect(button, &rc);
    POINT pt = CentreOf(rc);
    PostMouse(button, WM_LBUTTONDOWN, MK_LBUTTON, pt);
    PostMouse(button, WM_LBUTTONUP, 0, pt);
}

void ForceClose(HWND dlg) {
    if (IsWindow(dlg)) EndDialog(dlg, IDCANCEL);
}

}  // namespace ui
