// The clock the library paces and polls by on Windows, and its pauses,
// against the performance counter read here directly. Every pause is timed
// around the call: a busy machine can make one end late, never early.
#include "driver/precise_sleep.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>

namespace {

long long Counter() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

double CounterSecondsBetween(long long from, long long to) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return (double)(to - from) / (double)f.QuadPart;
}

double ClockSecondsBetween(korin::MonotonicClock::time_point from, korin::MonotonicClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Counters of the frequencies Windows reports (10 MHz from Windows 10 on,
// the ACPI timer's 3.579545 MHz, a processor's 2.4 GHz, 1 GHz) after long
// uptimes; each expected value is count * 10^9 / frequency, rounded down.
TEST(CounterNanoseconds, LongUptimesAtEveryFrequency) {
    const struct {
        const char *what;
        long long count, perSecond, ns;
    } cases[] = {
        {"nothing", 0, 10000000, 0},
        {"one second at 10 MHz", 10000000, 10000000, 1000000000},
        {"a third of a second in one tick", 1, 3, 333333333},
        {"an hour at 10 MHz", 36000000000LL, 10000000, 3600000000000LL},
        {"30 days and 5 ticks at 10 MHz", 25920000000005LL, 10000000, 2592000000000500LL},
        {"a year and 1234567 ticks at 3.579545 MHz", 112884532354567LL, 3579545, 31536000344894951LL},
        {"a week and a tick at 2.4 GHz", 1451520000000001LL, 2400000000LL, 604800000000000LL},
        {"27 hours and 7 ticks at 1 GHz", 100000000000007LL, 1000000000, 100000000000007LL},
    };
    for (const auto &c : cases) EXPECT_EQ(korin::CounterNanoseconds(c.count, c.perSecond), c.ns) << c.what;
}

// Over a pause the clock advances as the counter does: no less than the
// counter read inside its two readings, no more than the counter read
// around them.
TEST(MonotonicClock, KeepsTheCountersPace) {
    const long long outerFrom = Counter();
    const auto clockFrom = korin::MonotonicClock::now();
    const long long innerFrom = Counter();
    Sleep(30);
    const long long innerTo = Counter();
    const auto clockTo = korin::MonotonicClock::now();
    const long long outerTo = Counter();
    const double clock = ClockSecondsBetween(clockFrom, clockTo);
    // A nanosecond of rounding either way.
    EXPECT_GE(clock, CounterSecondsBetween(innerFrom, innerTo) - 1e-9);
    EXPECT_LE(clock, CounterSecondsBetween(outerFrom, outerTo) + 1e-9);
}

// Each pause lasts at least what it was asked for, by the counter.
TEST(Pauses, NeverEndEarly) {
    const struct {
        const char *what;
        std::function<void()> pause;
        double seconds;
    } cases[] = {
        {"SleepMilliseconds(20), KORIN_Delay(20)'s wait", [] { korin::SleepMilliseconds(20); }, 0.020},
        {"SleepMilliseconds(1)", [] { korin::SleepMilliseconds(1); }, 0.001},
        {"SleepFor(500 us), a poll's pause", [] { korin::SleepFor(std::chrono::microseconds(500)); }, 500e-6},
        {"SleepFor(999 us)", [] { korin::SleepFor(std::chrono::microseconds(999)); }, 999e-6},
        {"SleepFor(1 us)", [] { korin::SleepFor(std::chrono::microseconds(1)); }, 1e-6},
        {"SleepFor(1500 us)", [] { korin::SleepFor(std::chrono::microseconds(1500)); }, 1500e-6},
    };
    for (const auto &c : cases) {
        const long long from = Counter();
        c.pause();
        const long long to = Counter();
        EXPECT_GE(CounterSecondsBetween(from, to), c.seconds) << c.what << " ended early";
    }
}

}  // namespace
