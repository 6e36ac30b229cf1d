// A dialog template as our own dialog manager reads it: the same facts a
// Windows DIALOGEX resource holds, kept as data so that one source file
// describes the dialog for both builds.
#ifndef DALCREST_DLG_TEMPLATE_H
#define DALCREST_DLG_TEMPLATE_H

#include "layer/portable/winapi.h"

#include <cstddef>

struct DLG_ITEM_DESC {
    const char *text;
    int id;
    const char *className;  // "ListBox", "Button" or "Static"
    DWORD style;
    short x, y, cx, cy;  // dialog units
};

struct DLG_TEMPLATE_DESC {
    UINT id;
    DWORD style;
    const char *caption;
    int pointSize;
    const char *faceName;
    short cx, cy;  // client area, dialog units
    const DLG_ITEM_DESC *items;
    size_t itemCount;
};

// The program's resources register their templates; DialogBoxParamA finds
// them by ID as Windows finds a resource.
void RegisterDialogTemplate(const DLG_TEMPLATE_DESC *desc);
const DLG_TEMPLATE_DESC *FindDialogTemplate(UINT id);

#endif
