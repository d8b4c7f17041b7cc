#pragma once
// IEEE 754 binary16 ("half") to and from binary32.
//
// Thread-safety: pure functions.

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::embedding {

/// The exact binary32 value of a binary16 bit pattern (subnormals, infinities and NaNs included).
float half_to_float(std::uint16_t bits);

/// The binary16 nearest to `value` (ties to even); overflow gives infinity, NaN stays NaN.
std::uint16_t float_to_half(float value);

/// Converts the binary16 values stored in `in` (2 bytes each, any alignment) into `out`.
/// Requires: in.size() == 2 * out.size().
void half_to_float(std::span<const std::byte> in, std::span<float> out);

}  // namespace platform::embedding
