#pragma once
// The dataset layer's per-thread random generator (deletion-file ids, samples), seeded once per
// thread from the system's random device.
//
// Thread-safety: each thread has its own generator.

#include <cstdint>
#include <random>

namespace vrell::dataset::random_internal {

inline std::mt19937_64& thread_generator() {
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return generator;
}

inline std::uint64_t next_u64() { return thread_generator()(); }

}  // namespace vrell::dataset::random_internal
