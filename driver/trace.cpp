// The trace: one line per call, appended to the file KORIN_TRACE names.
#include "driver/backend.h"
#include "driver/files.h"
#include "driver/settings.h"

#include <cstdarg>
#include <cstdio>

namespace korin {

namespace {

void Append(bool printable, const char *fmt, va_list ap) {
    // KORIN_TRACE would be the caller's choice of a file to append to.
    if (SecureExecution()) return;
    std::string path = Setting("KORIN_TRACE");
    if (path.empty()) return;
    char line[1024];
    std::vsnprintf(line, sizeof line, fmt, ap);
    // Whatever went into the line (a file name, an adapter's name) cannot
    // end it early and forge the next.
    files::AppendLine(path, printable ? PrintableAlready(line) : Printable(line));
}

}  // namespace

void Trace(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Append(false, fmt, ap);
    va_end(ap);
}

void TracePrintable(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Append(true, fmt, ap);
    va_end(ap);
}

}  // namespace korin
