// What a toolkit back-end provides to our dialog manager. The
// back-end makes native widgets, mirrors window state into them, runs modal
// loops and reports user input; every rule of how a Win32 dialog behaves is
// in the dialog manager, not here.
#ifndef DALCREST_UI_BACKEND_H
#define DALCREST_UI_BACKEND_H

#include "layer/own_win32/window.h"

#include <functional>
#include <string>

namespace layer {

// Base units of a font, as Windows derives them for dialog units.
struct FontBaseUnits {
    int cx = 0;  // average character width
    int cy = 0;  // character height
};

enum class UserKey { Return, Escape };

class UiBackend {
public:
    virtual ~UiBackend() = default;

    // Average width of the 52 letters A-Z a-z, and the line height, in the
    // given dialog font; the dialog manager turns them into base units.
    virtual int TextWidth(const char *faceName, int pointSize, const std::string &text) = 0;
    virtual int TextHeight(const char *faceName, int pointSize) = 0;

    // Makes native widgets for a dialog and its children (peers attached to
    // each HWND), placed at their pixel rectangles, in template order.
    virtual void CreateDialogPeers(HWND dlg, const char *faceName, int pointSize) = 0;
    // Shows the dialog and runs a modal loop until EndModal. Calls onShown
    // once the dialog is visible.
    virtual void RunModal(HWND dlg, const std::function<void()> &onShown) = 0;
    virtual void EndModal(HWND dlg) = 0;
    virtual void DestroyDialogPeers(HWND dlg) = 0;
    virtual void SetFocus(HWND control) = 0;

    virtual int MessageBox(HWND owner, const char *text, const char *caption, UINT type) = 0;

    // Runs fn once after ms, from the event loop of whatever modal loop runs.
    virtual void Post(unsigned ms, std::function<void()> fn) = 0;
    // Repeating timer; returns an ID > 0, which fn also receives.
    virtual UINT_PTR StartTimer(unsigned ms, std::function<void(UINT_PTR)> fn) = 0;
    virtual void StopTimer(UINT_PTR id) = 0;
};

// The back-end linked into this build.
UiBackend &Ui();

}  // namespace layer

#endif
