#pragma once
// Timing of the bench programs: one call in milliseconds, and the best of five rounds (the
// machine's other load only ever adds time).

#include <algorithm>
#include <chrono>
#include <functional>

namespace quor::bench {

inline double Ms(const std::function<void()>& Fn, int Repeat = 1) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < Repeat; ++i) Fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / Repeat;
}

inline double Best(const std::function<void()>& Fn, int Repeat = 1) {
  double best = 1e300;
  for (int r = 0; r < 5; ++r) best = std::min(best, Ms(Fn, Repeat));
  return best;
}

}  // namespace quor::bench
