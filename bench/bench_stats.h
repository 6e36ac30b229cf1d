// Order statistics for the benchmarks' printed figures.
#ifndef DALCREST_BENCH_STATS_H
#define DALCREST_BENCH_STATS_H

#include <algorithm>
#include <cmath>
#include <vector>

namespace bench {

inline double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nearest rank: a value that was actually measured, so a p90 of 30 runs is
// the 27th fastest, not an interpolation between two runs.
inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t rank = (size_t)std::ceil(p / 100.0 * (double)v.size());
    return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

inline double Min(const std::vector<double> &v) {
    return v.empty() ? NAN : *std::min_element(v.begin(), v.end());
}

inline double Max(const std::vector<double> &v) {
    return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}

}  // namespace bench

#endif
