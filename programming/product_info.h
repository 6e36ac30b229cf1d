// What a programming run records in the driver's profile: the section
// "PRODUCTINFO" with the bytes written and the fields they stand for. Apart
// from the dialog, so that what the entries are can be used without a
// window.
#ifndef DALCREST_PRODUCT_INFO_H
#define DALCREST_PRODUCT_INFO_H

#include "catalogue/card_catalogue.h"
#include "layer/portable/winapi.h"

#include <string>
#include <vector>

inline constexpr char kProductInfoSection[] = "PRODUCTINFO";

struct PRODUCT_INFO_ENTRY {
    LPCSTR key;
    std::string value;
};

// The twelve entries for a programmed row, in the order they are written.
// The tuner module's key is spelled as the variant's driver reads it.
std::vector<PRODUCT_INFO_ENTRY> ProductInfoEntries(const CARD_ENTRY &row, bool bWdmDriver);

// value in a printf format of one unsigned number ("%X", "%d").
std::string FormatNumber(const char *fmt, unsigned value);

#endif
