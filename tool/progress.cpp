#include "tool/progress.h"

namespace korin_tool {

Progress::Progress(const Io &io, std::size_t total) : out_(io.errTerminal ? io.err : nullptr), total_(total) {}

void Progress::Show(std::size_t done) {
    if (!out_) return;
    std::fprintf(out_, "\rWriting to the card: %zu of %zu bytes", done, total_);
    std::fflush(out_);
    shown_ = true;
}

void Progress::End() {
    if (!out_ || !shown_) return;
    std::fputc('\n', out_);
    std::fflush(out_);
    shown_ = false;
}

}  // namespace korin_tool
