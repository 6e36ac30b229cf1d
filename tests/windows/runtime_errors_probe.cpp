// What a shipped executable does on the C++ runtime's errors:
// tests/wine/runtime_errors.sh runs it once for each.
//   allocator-limit, array-limit: an allocation past the allocator's limit,
//     which the program catches as std::bad_alloc;
//   length, range: a string past its maximum length, a substring past the
//     end, which nothing catches.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const char *what = argv[1];
    // From the command line, so that the compiler can decide none of it.
    const std::size_t past = std::strlen(what) + 3;
    try {
        if (std::strcmp(what, "allocator-limit") == 0) {
            (void)std::allocator<int>().allocate((std::size_t(-1) >> 3) + past);
        } else if (std::strcmp(what, "array-limit") == 0) {
            (void)std::allocator<int>().allocate((std::size_t(-1) >> 2) + past);
        } else if (std::strcmp(what, "length") == 0) {
            std::string text;
            text.reserve(text.max_size() + past - 1);
        } else if (std::strcmp(what, "range") == 0) {
            std::string text("ab");
            std::printf("%s\n", text.substr(past).c_str());
        } else {
            return 2;
        }
    } catch (const std::bad_array_new_length &) {
        std::puts("caught std::bad_array_new_length");
        return 0;
    } catch (const std::bad_alloc &) {
        std::puts("caught std::bad_alloc");
        return 0;
    }
    std::puts("still running");
    return 0;
}
