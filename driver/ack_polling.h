// Waiting out a part's write cycle by acknowledge polling: a part busy
// storing a byte ignores its address, so a transfer it does not acknowledge
// is tried again until it is, or until the longest write cycle has passed.
#ifndef KORIN_ACK_POLLING_H
#define KORIN_ACK_POLLING_H

#include "driver/backend.h"
#include "driver/eeprom_part.h"
#include "driver/precise_sleep.h"

#include <chrono>
#include <optional>

namespace korin {

// A loaded machine can let more than the whole limit pass between two
// tries; the part is given at least this many before it is given up on.
inline constexpr int kMinAckPolls = 5;

// Runs op until it answers other than Nak, pausing intervalUs between
// tries. The time is taken before each try, so a busy machine that was slow
// to run us does not give up early, and there are never fewer than
// kMinAckPolls tries.
template <typename Op>
BusResult WithAckPolling(unsigned intervalUs, Op op) {
    using Clock = MonotonicClock;
    const auto deadline = Clock::now() + kWriteCycleLimit;
    // Most transfers are taken at the first try; only a wait needs it.
    std::optional<PreciseSleep> precise;
    Clock::time_point triedAt;
    BusResult r;
    int tries = 0;
    do {
        triedAt = Clock::now();
        r = op();
        ++tries;
        if (r != BusResult::Nak) return r;
        if (!precise) precise.emplace();
        SleepFor(std::chrono::microseconds(intervalUs));
    } while (triedAt < deadline || tries < kMinAckPolls);
    return BusResult::Nak;
}

}  // namespace korin

#endif
