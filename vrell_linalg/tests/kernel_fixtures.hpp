#pragma once
// Shared fixtures of the kernel tests: random vectors of each element type, the instruction-set
// builds this processor runs, and a bit-for-bit float comparison.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vrell_arrow/floats.hpp"
#include "vrell_linalg/isa/kernels_internal.hpp"

namespace vrell_linalg::testing {

/// Equal bits, or both NaN (payloads are not compared).
inline ::testing::AssertionResult same_bits(float expected, float actual) {
  if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
  if (std::bit_cast<std::uint32_t>(expected) == std::bit_cast<std::uint32_t>(actual)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "expected " << expected << " (0x" << std::hex << std::bit_cast<std::uint32_t>(expected)
         << "), got " << actual << " (0x" << std::bit_cast<std::uint32_t>(actual) << ")";
}

/// The builds of isa/kernels.cpp that this processor can run.
inline std::vector<const isa::Table*> runnable_tables() {
  std::vector<const isa::Table*> out;
  for (isa::Isa i : {isa::Isa::Baseline, isa::Isa::Avx2, isa::Isa::Avx512}) {
    if (const isa::Table* t = isa::table_for(i)) out.push_back(t);
  }
  return out;
}

template <typename E>
E from_float(float v) {
  if constexpr (sizeof(E) == 2) {
    return vrell_arrow::floats::f16_from_f32(v);
  } else {
    return static_cast<E>(v);
  }
}

/// n values uniform in [-scale, scale), rounded to E.
template <typename E>
std::vector<E> random_vector(std::size_t n, std::uint32_t seed, float scale = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<E> out(n);
  for (auto& v : out) v = from_float<E>(dist(rng));
  return out;
}

/// The value scales every kernel is checked at: unit, large (where 16-bit values lose digits)
/// and small.
inline constexpr float kScales[] = {1.0f, 1000.0f, 0.001f};

/// The lengths whose splits the kernels treat differently.
inline std::vector<std::size_t> kernel_lengths() {
  std::vector<std::size_t> out = {0, 1, 7, 8, 12, 15, 16, 17, 20, 24, 31, 32, 33};
  for (std::size_t n = 63; n <= 72; ++n) out.push_back(n);
  for (std::size_t n : {96, 100, 127, 128, 129, 255, 256, 300, 384, 1000}) out.push_back(n);
  return out;
}

inline std::string isa_name(const isa::Table& table) { return table.name; }

}  // namespace vrell_linalg::testing
