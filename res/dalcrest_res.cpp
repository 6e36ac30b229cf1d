// The dialog template for our own dialog manager, built from the same
// description the Windows resource compiler reads.
#include "layer/own_win32/dlg_template.h"
#include "res/resource.h"

#include "res/dalcrest_dialog.inc"

namespace {

#define DLG_CONTROL(text, id, cls, style, x, y, cx, cy) {text, id, cls, (DWORD)(style), x, y, cx, cy},
const DLG_ITEM_DESC kItems[] = {DLG_CONTROLS};
#undef DLG_CONTROL

const DLG_TEMPLATE_DESC kDialog = {
    IDD_DALCREST_DIALOG, (DWORD)(DLG_STYLE), DLG_CAPTION, DLG_FONT_SIZE, DLG_FONT_FACE,
    DLG_WIDTH,           DLG_HEIGHT,         kItems,      sizeof kItems / sizeof kItems[0]};

// Registered when the program loads, as a linked-in resource would be there.
const bool kRegistered = (RegisterDialogTemplate(&kDialog), true);

}  // namespace
