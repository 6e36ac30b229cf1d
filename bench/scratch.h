// What the benchmarks share around the program they time: a scratch
// directory of their own, the emulated card alone, and the built programs
// beside them.
#ifndef DALCREST_BENCH_SCRATCH_H
#define DALCREST_BENCH_SCRATCH_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

// A program built into the benchmark's own directory.
inline std::string Beside(const char *name) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / name).string();
}

// A new directory of this user's alone under base, for the card image, its
// backups and the profile: a benchmark must never touch the user's card or
// files. Empty, after saying why, when it cannot be made.
inline std::filesystem::path MakeScratch(const std::filesystem::path &base) {
    std::string tmpl = (base / "dalcrest-bench-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        std::perror("mkdtemp");
        return {};
    }
    return buf.data();
}

// The emulated card as a user's run has it: no call trace (it appends a
// line per call) and no injected fault.
inline void UseEmulatedCardOnly() {
    setenv("KORIN_BACKEND", "emulated", 1);
    unsetenv("KORIN_TRACE");
    unsetenv("KORIN_EMULATE_FAULT");
}

}  // namespace bench

#endif
