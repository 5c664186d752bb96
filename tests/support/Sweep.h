#pragma once
// Exhaustive sweeps (every kill point, every full-disk byte, long soaks, random model runs) take a
// fixed-seed sample by default and run in full when QUOR_FULL_SWEEPS=1 is set.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quor::test {

inline bool FullSweeps() {
    const char* v = std::getenv("QUOR_FULL_SWEEPS");
    return v != nullptr && *v != '\0' && std::string(v) != "0";
}

// `full` in a full sweep, else `sampled` (rounds, seconds, kills of a soak).
template <class T>
inline T SweepCount(T full, T sampled) {
    return FullSweeps() ? full : std::min(full, sampled);
}

// The steps 0..n-1 to try: all of them in a full sweep; otherwise at most `budget` of them, always
// the first and the last, the rest spread evenly with a fixed-seed jitter so that neighbouring
// steps of every stretch are reached.
inline std::vector<size_t> SweepSteps(size_t n, size_t budget, uint64_t seed = 1) {
    std::vector<size_t> out;
    if (n == 0) return out;
    if (FullSweeps() || budget >= n) {
        out.resize(n);
        for (size_t i = 0; i < n; ++i) out[i] = i;
        return out;
    }
    if (budget < 2) budget = 2;
    std::set<size_t> pick{0, n - 1};
    std::mt19937_64 rng(seed);
    const size_t inner = budget - 2;
    const double stride = double(n - 2) / double(inner ? inner : 1);
    for (size_t k = 0; k < inner; ++k) {
        const size_t lo = 1 + size_t(double(k) * stride);
        const size_t width = std::max<size_t>(1, size_t(stride));
        pick.insert(std::min(n - 2, lo + rng() % width));
    }
    out.assign(pick.begin(), pick.end());
    return out;
}

// Whether step i of n is tried; for loops that cannot collect their steps first.
inline bool SweepTakes(size_t i, size_t n, size_t budget, uint64_t seed = 1) {
    if (FullSweeps() || budget >= n) return true;
    const auto steps = SweepSteps(n, budget, seed);
    return std::binary_search(steps.begin(), steps.end(), i);
}

}  // namespace quor::test
