#include "driver/precise_sleep.h"

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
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

}  // namespace

PreciseSleep::PreciseSleep() {
    if (Period().begin) Period().begin(1);
}
PreciseSleep::~PreciseSleep() {
    if (Period().end) Period().end(1);
}
#elif defined(__linux__)
PreciseSleep::PreciseSleep() : old_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) { prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0); }
PreciseSleep::~PreciseSleep() {
    if (old_ > 0) prctl(PR_SET_TIMERSLACK, (unsigned long)old_, 0, 0, 0);
}
#else
PreciseSleep::PreciseSleep() {}
PreciseSleep::~PreciseSleep() {}
#endif

void SleepMilliseconds(int count) {
    if (count <= 0) return;
    using Clock = std::chrono::steady_clock;
    // Sleep to just short of the end, then wait out the rest on the clock:
    // a sleep can end a scheduler's tick late, and the program's pacing adds
    // up six of them.
    const auto end = Clock::now() + std::chrono::milliseconds(count);
    const auto margin = std::chrono::microseconds(200);
    {
        PreciseSleep precise;
        std::this_thread::sleep_until(end - margin);
    }
    while (Clock::now() < end) std::this_thread::yield();
}

}  // namespace korin
