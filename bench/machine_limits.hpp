#pragma once
// The machine's own limits, printed beside the file figures: single-core memcpy, and streaming
// read bandwidth (every 64-bit word of a large resident buffer added up) on one core and on all.
// Benchmark-only code: it starts its own threads to measure the machine, never the engine.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_util.hpp"

namespace bench {

struct MachineLimits {
  double memcpy_gbs = 0;         // one core copying
  double read_one_core_gbs = 0;  // one core reading
  double read_all_cores_gbs = 0;
  unsigned cores = 1;
};

/// The sum of the n unsigned integers at `data`, eight lanes at a time: a read of every byte
/// that the compiler can neither skip nor fold.
template <typename T>
std::uint64_t sum_lanes(const T* data, std::size_t n) {
  std::uint64_t lanes[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int l = 0; l < 8; ++l) lanes[l] += data[i + l];
  }
  std::uint64_t sum = 0;
  for (; i < n; ++i) sum += data[i];
  for (std::uint64_t l : lanes) sum += l;
  return sum;
}

/// Every 64-bit word of [data, data + words) added up.
inline std::uint64_t sum_words(const std::uint64_t* data, std::size_t words) {
  return sum_lanes(data, words);
}

/// Best of `rounds` over a 1 GiB buffer, touched before the clock starts.
inline MachineLimits measure_machine(unsigned cores, int rounds = 5) {
  constexpr std::size_t kBytes = std::size_t{1} << 30;
  std::vector<std::uint64_t> from(kBytes / 8, 1), to(kBytes / 8, 2);
  MachineLimits m;
  m.cores = std::max(1u, cores);
  double copy = 1e30, one = 1e30, all = 1e30;
  volatile std::uint64_t keep = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t = Clock::now();
    std::memcpy(to.data(), from.data(), kBytes);
    copy = std::min(copy, seconds_since(t));
    t = Clock::now();
    keep = keep + sum_words(from.data(), from.size());
    one = std::min(one, seconds_since(t));
    std::vector<std::uint64_t> parts(m.cores);
    t = Clock::now();
    {
      std::vector<std::jthread> threads;
      const std::size_t share = from.size() / m.cores;
      for (unsigned c = 0; c < m.cores; ++c) {
        threads.emplace_back([&, c] {
          const std::size_t n = c + 1 == m.cores ? from.size() - c * share : share;
          parts[c] = sum_words(from.data() + c * share, n);
        });
      }
    }
    all = std::min(all, seconds_since(t));
    for (auto p : parts) keep = keep + p;
  }
  m.memcpy_gbs = kBytes / copy / 1e9;
  m.read_one_core_gbs = kBytes / one / 1e9;
  m.read_all_cores_gbs = kBytes / all / 1e9;
  return m;
}

}  // namespace bench
