// Stands in for the library core's trace, so the back-end's unit tests link
// nothing but the back-end itself.
#include <cstdarg>
#include <cstdio>

#include "driver/backend.h"
#include "tests/i2cdev/trace_capture.h"

namespace fake {

std::vector<std::string> &TraceLines() {
    static std::vector<std::string> lines;
    return lines;
}

std::string &NamedCard() {
    static std::string card;
    return card;
}

std::string &NamedReload() {
    static std::string advice;
    return advice;
}

std::string &CardIdentity() {
    static std::string identity;
    return identity;
}

bool Traced(const std::string &text) {
    for (const std::string &line : TraceLines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace fake

namespace korin {

namespace {

void Keep(const char *fmt, va_list ap) {
    char buf[2048];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    fake::TraceLines().push_back(buf);
}

}  // namespace

// Both kept as they were made: a row sees what the back-end gave.
void Trace(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Keep(fmt, ap);
    va_end(ap);
}

void TracePrintable(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Keep(fmt, ap);
    va_end(ap);
}

void NameCard(const std::string &card) { fake::NamedCard() = card; }
void NameReload(const std::string &advice) { fake::NamedReload() = advice; }
void IdentifyCard(const std::string &identity) { fake::CardIdentity() = identity; }

}  // namespace korin
