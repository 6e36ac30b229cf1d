#include "programming/product_info.h"

#include <cstdio>

std::string FormatNumber(const char *fmt, unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

std::vector<PRODUCT_INFO_ENTRY> ProductInfoEntries(const CARD_ENTRY &row, bool bWdmDriver) {
    const CARD_FIELDS f = DecodeCardFields(row);
    const std::string szFD = FormatNumber("%X", row.byteFD);
    return {
        {"0x41", FormatNumber("%X", row.byte41)},
        {"0x42", FormatNumber("%X", row.byte42)},
        // Recorded as 0 for every row, blank ones included.
        {"0xFC", FormatNumber("%X", 0)},
        {"0xFD", szFD},
        {"PRODUCTLINE", szFD},
        {"SoundPath", FormatNumber("%d", f.SoundPath)},
        // The VxD driver reads the module under its own spelling of the key.
        {bWdmDriver ? "TunerModule" : "TunerModle", FormatNumber("%d", f.TunerModule)},
        {"TunerStyle", FormatNumber("%d", f.TunerStyle)},
        {"TunerBrand", FormatNumber("%d", f.TunerBrand)},
        {"TunerSystem", FormatNumber("%d", f.TunerSystem)},
        {"SoundType", FormatNumber("%d", f.SoundType)},
        {"Remote", FormatNumber("%d", f.Remote)},
    };
}
