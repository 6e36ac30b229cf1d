// Built when the Windows build is configured (cmake/windows-build.cmake):
// the parts of the C++ library and its runtimes that every shipped binary
// uses, compiled for Windows XP and linked as the binaries are. If this
// does not compile at XP's level, or imports what XP lacks, neither would
// the program.
#include <bitset>
#include <chrono>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string &Name() {
    static const std::string name = "probe";
    return name;
}

}  // namespace

int main(int argc, char **) {
    std::map<int, std::list<std::string>> m;
    m[argc].push_back(Name());
    std::vector<std::optional<int>> v(static_cast<std::size_t>(argc));
    std::function<int()> f = [&] { return static_cast<int>(m.size() + v.size()); };
    std::bitset<8> bits(static_cast<unsigned long>(argc));
    try {
        if (argc > 8) throw std::runtime_error("many");
    } catch (const std::exception &e) {
        std::printf("%s\n", e.what());
    }
    const std::chrono::milliseconds pause(argc);
    std::printf("%d %zu %lld\n", f(), bits.count(), static_cast<long long>(pause.count()));
    return 0;
}
