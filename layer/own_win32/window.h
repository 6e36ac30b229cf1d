// Our own window objects, behind the HWND handles of the Linux surface.
// The state a Win32 control keeps (text, enabled, list items, selection)
// lives here, once, for every toolkit; a toolkit back-end only mirrors it
// into native widgets and reports what the user did.
#ifndef DALCREST_WINDOW_H
#define DALCREST_WINDOW_H

#include "layer/portable/winapi.h"

#include <memory>
#include <string>
#include <vector>

enum class WndKind { Dialog, ListBox, Button, Static };

// Pixel rectangle in the parent's client coordinates.
struct PixelRect {
    int x = 0, y = 0, cx = 0, cy = 0;
};

// What a back-end attaches to a window to mirror its state.
class WindowPeer {
public:
    virtual ~WindowPeer() = default;
    virtual void TextChanged() {}
    virtual void EnabledChanged() {}
    virtual void ItemsChanged() {}
    // One item added at index; cheaper than mirroring the whole list again,
    // which filling a long list item by item would otherwise cost.
    virtual void ItemInserted(int index) { (void)index; ItemsChanged(); }
    virtual void SelectionChanged() {}
};

struct HWND__ {
    WndKind kind = WndKind::Static;
    int id = -1;
    DWORD style = 0;
    std::string text;
    bool enabled = true;
    PixelRect rect;
    HWND__ *parent = nullptr;

    // Dialogs.
    std::vector<std::unique_ptr<HWND__>> children;  // template order
    DLGPROC proc = nullptr;
    bool shown = false;
    bool ended = false;
    INT_PTR result = 0;
    int defaultId = IDOK;
    HWND__ *focus = nullptr;

    // List boxes.
    std::vector<std::string> items;
    int curSel = LB_ERR;

    std::unique_ptr<WindowPeer> peer;
};

namespace layer {

WndKind KindFromClassName(const char *className);

// The window's own dialog, or itself for a dialog.
HWND DialogOf(HWND hwnd);

// Sends a control's notification to its dialog's procedure as WM_COMMAND,
// the way a Win32 control does.
void NotifyParent(HWND control, WORD code);

// The user changed the list's selection (mouse or keys). Updates the model
// and notifies, as a Win32 list box does; LB_SETCURSEL does neither.
void UserSelectedListItem(HWND list, int index);
void UserDoubleClickedListItem(HWND list, int index);
void UserClickedButton(HWND button);

// Every live window, for IsWindow.
bool IsLiveWindow(HWND hwnd);
void RegisterWindow(HWND hwnd);
void UnregisterWindow(HWND hwnd);

}  // namespace layer

#endif
