#include "driver/precise_sleep.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <thread>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace korin {

#ifdef _WIN32
namespace {

// The multimedia timer's functions are looked up, not imported, so the
// library needs no more than the kernel and the C runtime.
struct PeriodFns {
    UINT(WINAPI *begin)(UINT) = nullptr;
    UINT(WINAPI *end)(UINT) = nullptr;
};

const PeriodFns &Period() {
    static const PeriodFns fns = [] {
        PeriodFns f;
        if (HMODULE winmm = LoadLibraryA("winmm.dll")) {
            f.begin = reinterpret_cast<UINT(WINAPI *)(UINT)>(
                reinterpret_cast<void *>(GetProcAddress(winmm, "timeBeginPeriod")));
            f.end = reinterpret_cast<UINT(WINAPI *)(UINT)>(
                reinterpret_cast<void *>(GetProcAddress(winmm, "timeEndPeriod")));
        }
        return f;
    }();
    return fns;
}

// Sleeps in whole milliseconds, the system's unit, until less than one is
// left before until.
void SleepAlmostUntil(MonotonicClock::time_point until) {
    using std::chrono::milliseconds;
    for (auto left = std::chrono::floor<milliseconds>(until - MonotonicClock::now()); left.count() > 0;
         left = std::chrono::floor<milliseconds>(until - MonotonicClock::now()))
        Sleep((DWORD)left.count());
}

void GiveUpTimeSlice() { Sleep(0); }

}  // namespace

long long CounterNanoseconds(long long count, long long perSecond) {
    // Whole seconds and the rest are scaled apart, so that neither
    // overflows: count * 10^9 would after 15 minutes at 10 MHz.
    const long long seconds = count / perSecond;
    const long long rest = count % perSecond;
    return seconds * 1000000000LL + rest * 1000000000LL / perSecond;
}

MonotonicClock::time_point MonotonicClock::now() noexcept {
    // The frequency is fixed at boot.
    static const long long perSecond = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return time_point(duration(CounterNanoseconds(c.QuadPart, perSecond)));
}

PreciseSleep::PreciseSleep() {
    if (Period().begin) Period().begin(1);
}
PreciseSleep::~PreciseSleep() {
    if (Period().end) Period().end(1);
}

void SleepFor(std::chrono::microseconds duration) {
    if (duration.count() <= 0) return;
    Sleep((DWORD)std::chrono::ceil<std::chrono::milliseconds>(duration).count());
}
#else
namespace {

void SleepAlmostUntil(MonotonicClock::time_point until) { std::this_thread::sleep_until(until); }
void GiveUpTimeSlice() { std::this_thread::yield(); }

}  // namespace

#ifdef __linux__
PreciseSleep::PreciseSleep() : old_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) { prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0); }
PreciseSleep::~PreciseSleep() {
    if (old_ > 0) prctl(PR_SET_TIMERSLACK, (unsigned long)old_, 0, 0, 0);
}
#else
PreciseSleep::PreciseSleep() {}
PreciseSleep::~PreciseSleep() {}
#endif

void SleepFor(std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); }
#endif

void SleepMilliseconds(int count) {
    if (count <= 0) return;
    // Sleep to just short of the end, then wait out the rest on the clock:
    // a sleep can end a scheduler's tick late, and the program's pacing adds
    // up six of them.
    const auto end = MonotonicClock::now() + std::chrono::milliseconds(count);
    const auto margin = std::chrono::microseconds(200);
    {
        PreciseSleep precise;
        SleepAlmostUntil(end - margin);
    }
    while (MonotonicClock::now() < end) GiveUpTimeSlice();
}

}  // namespace korin
