// Sleeping and timing to the millisecond: the program paces its writes with
// KORIN_Delay, and acknowledge polling sleeps between tries and gives up
// after a deadline.
//
// The library is single-threaded by design and sleeps only its caller's
// thread, so it needs no thread machinery: on Windows it calls the system
// directly. (MinGW-w64's C++ thread headers need Windows Vista's condition
// variables from GCC 13 on; the libraries must load on Windows XP.)
#ifndef KORIN_PRECISE_SLEEP_H
#define KORIN_PRECISE_SLEEP_H

#include <chrono>

namespace korin {

#ifdef _WIN32
// The performance counter: steady, and finer than the system time, which
// is what MinGW-w64's std::chrono::steady_clock reads, ticks at 15.6 ms and
// jumps when the time is set.
struct MonotonicClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<MonotonicClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

// The nanoseconds in count ticks of a counter that ticks perSecond times a
// second, rounded down; exact for every count below 2^63 at any frequency
// below 9 GHz.
long long CounterNanoseconds(long long count, long long perSecond);
#else
using MonotonicClock = std::chrono::steady_clock;
#endif

// While one exists, the thread's sleeps end close to when they were asked
// to. A sleep may end late by the thread's timer slack on Linux (50 µs by
// default), or by a whole timer tick of 15.6 ms on Windows unless 1 ms ticks
// are asked for; both add up over the polls and delays of one run.
class PreciseSleep {
public:
    PreciseSleep();
    ~PreciseSleep();
    PreciseSleep(const PreciseSleep &) = delete;
    PreciseSleep &operator=(const PreciseSleep &) = delete;

private:
    long old_ = 0;
};

// Sleeps the calling thread for at least duration (Windows sleeps in whole
// milliseconds, so there it is rounded up to one); nothing for none.
void SleepFor(std::chrono::microseconds duration);

// Waits count milliseconds; nothing for a count of 0 or less.
void SleepMilliseconds(int count);

}  // namespace korin

#endif
