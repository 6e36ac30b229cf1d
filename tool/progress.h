// How far a long write has got, on a terminal: "Writing to the card: 80 of
// 255 bytes", rewritten in place. Nothing at all when standard error is
// not a terminal, so a log or a script sees only the result.
#ifndef KORIN_EEPROM_PROGRESS_H
#define KORIN_EEPROM_PROGRESS_H

#include "tool/eeprom_tool.h"

#include <cstddef>

namespace korin_tool {

class Progress {
public:
    Progress(const Io &io, std::size_t total);
    // Ends the line, so that what follows starts on its own.
    ~Progress() { End(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void Show(std::size_t done);
    void End();

private:
    FILE *out_;  // null when nothing is shown
    std::size_t total_;
    bool shown_ = false;
};

}  // namespace korin_tool

#endif
