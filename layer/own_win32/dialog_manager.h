// The rules of a Win32 dialog manager, written once for every toolkit:
// dialog units, the default button, what Enter, Escape and closing do, tab
// order and initial focus. Each rule follows what Windows does, so a dialog
// behaves the same whichever toolkit draws it.
#ifndef DALCREST_DIALOG_MANAGER_H
#define DALCREST_DIALOG_MANAGER_H

#include "layer/own_win32/dlg_template.h"
#include "layer/own_win32/ui_backend.h"
#include "layer/own_win32/window.h"

#include <vector>

namespace layer {

// Windows rounds like MulDiv: to nearest, halves away from zero.
int MulDiv(int number, int numerator, int denominator);

// Base units from the width of "A".."Z""a".."z" and the font's height, with
// the rounding Windows uses for a dialog font.
FontBaseUnits BaseUnitsFromMetrics(int widthOf52Letters, int height);

// x * cx / 4 and y * cy / 8, as MapDialogRect does.
PixelRect DialogUnitsToPixels(short x, short y, short cx, short cy, FontBaseUnits units);

// Builds the window objects of a dialog from its template, without any
// native widgets: children in template order, rectangles in pixels, the
// default button noted.
std::unique_ptr<HWND__> CreateDialogWindows(const DLG_TEMPLATE_DESC &desc, HWND parent,
                                            DLGPROC proc, FontBaseUnits units);

// Controls that Tab visits, in template order: WS_TABSTOP, enabled, visible.
std::vector<HWND> TabOrder(HWND dlg);
HWND FirstTabStop(HWND dlg);

// What DM_GETDEFID answers when the dialog procedure leaves it to the
// system: the last BS_DEFPUSHBUTTON of the template, else IDOK.
int DefaultButtonId(HWND dlg);

// Enter: the focused push button, else the default button unless it is
// disabled. Escape: IDCANCEL. Both arrive as WM_COMMAND BN_CLICKED.
void DialogKey(HWND dlg, UserKey key);

// The window manager asked to close: IDCANCEL, unless a Cancel button
// exists and is disabled.
void DialogCloseRequested(HWND dlg);

// Focus as the dialog manager tracks it; back-ends report focus moves.
void FocusChanged(HWND dlg, HWND control);

}  // namespace layer

#endif
