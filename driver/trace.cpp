// The trace: one line per call, appended to the file KORIN_TRACE names.
#include "driver/backend.h"
#include "driver/files.h"
#include "driver/settings.h"

#include <cstdarg>
#include <cstdio>

namespace korin {

void Trace(const char *fmt, ...) {
    // KORIN_TRACE would be the caller's choice of a file to append to.
    if (SecureExecution()) return;
    std::string path = Setting("KORIN_TRACE");
    if (path.empty()) return;
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // Whatever went into the line (a file name, an adapter's name) cannot
    // end it early and forge the next.
    files::AppendLine(path, Printable(line));
}

}  // namespace korin
