#pragma once
// Small helpers shared by the benchmark programs.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <utility>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

/// The value of `r`; on an error prints it and ends the program (benchmarks have no caller to
/// report to).
template <typename T, typename E>
T must(std::expected<T, E> r) {
  if (!r) {
    std::fprintf(stderr, "error: %s\n", r.error().to_string().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

}  // namespace bench
