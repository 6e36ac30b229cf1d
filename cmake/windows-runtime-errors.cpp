// The C++ runtime's throw helpers, linked into every shipped Windows
// executable in place of the runtime's own.
//
// The runtime's helpers make a std::length_error or std::out_of_range from
// a message, and that one object pulls in the runtime's whole reference-
// counted string, its std::random_device and the library's instantiations
// of std::string: some 80 KB of each executable. Nothing in the executables
// catches those exceptions (the terminate handler is abort), so they only
// ever ended the program; here they end it the same way, after one line on
// stderr saying why. Running out of memory stays an exception, as before,
// so that code which catches std::bad_alloc still can.
//
// Linked as an object, never from an archive: should the runtime's own
// helpers come in too, the link fails on the duplicate rather than keeping
// either silently.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// The executable's name without its folder or ".exe", as its own messages
// begin.
void PrintProgramName() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    const char *name = "program";
    if (n > 0 && n < sizeof path) {
        char *dot = nullptr;
        name = path;
        for (char *p = path; *p; ++p) {
            if (*p == '\\' || *p == '/') name = p + 1, dot = nullptr;
            if (*p == '.') dot = p;
        }
        if (dot && dot != name) *dot = '\0';
        // A file name is the user's to choose; its controls are not
        // written to a terminal.
        for (char *p = path; *p; ++p)
            if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) *p = '?';
    }
    std::fprintf(stderr, "%s: internal error: ", name);
}

[[noreturn]] void Stop() {
    std::fputs("; stopped\n", stderr);
    std::fflush(stderr);
    std::abort();
}

[[noreturn]] void Stop(const char *what) {
    PrintProgramName();
    std::fputs(what, stderr);
    Stop();
}

}  // namespace

namespace std {

[[noreturn]] void __throw_bad_alloc() { throw bad_alloc(); }
[[noreturn]] void __throw_bad_array_new_length() { throw bad_array_new_length(); }
[[noreturn]] void __throw_length_error(const char *what) { Stop(what); }
[[noreturn]] void __throw_logic_error(const char *what) { Stop(what); }

// The runtime's own format: %s, %zu, %lu and %%, all of which printf reads
// the same way.
[[noreturn]] void __throw_out_of_range_fmt(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PrintProgramName();
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    Stop();
}

}  // namespace std
