// One clock for every benchmark figure, readable across processes.
#ifndef DALCREST_BENCH_MONOTONIC_H
#define DALCREST_BENCH_MONOTONIC_H

#include <cstdint>
#include <ctime>

namespace bench {

// CLOCK_MONOTONIC in nanoseconds: the start-up runner reads it before it
// forks and the probe when the window is shown, so the readings subtract.
inline int64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Milliseconds between two readings.
inline double Ms(int64_t from, int64_t to) { return (double)(to - from) / 1e6; }

}  // namespace bench

#endif
