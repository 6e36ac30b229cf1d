#include "driver/lock_record.h"

namespace korin::files {

namespace {

// A name as a file name may be: neither empty nor longer than the usual
// limit of 255 bytes.
constexpr std::size_t kMaxProgramName = 255;

}  // namespace

std::string LockRecord(unsigned long pid, const std::string &program) {
    std::string name;
    for (char c : program.substr(0, kMaxProgramName))
        if (c != '\n' && c != '\0') name += c;
    if (name.empty()) name.push_back('?');
    std::string record = std::to_string(pid);
    record.append(1, ' ').append(name).append(1, '\n');
    return record;
}

bool ReadLockRecord(const std::string &text, std::string *holder) {
    holder->clear();
    if (text.empty()) return true;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // A process id: 1 to 10 digits, no leading zero.
    if (digits == 0 || digits > 10 || text[0] == '0' || digits >= text.size() || text[digits] != ' ') return false;
    const std::size_t name = digits + 1;
    const std::size_t end = text.find('\n', name);
    if (end == std::string::npos || end + 1 != text.size() || end == name || end - name > kMaxProgramName ||
        text.find('\0', name) != std::string::npos)
        return false;
    holder->assign(text, name, end - name).append(", process ").append(text, 0, digits);
    return true;
}

}  // namespace korin::files
