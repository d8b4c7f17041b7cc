/*
 * Converts between 16-bit and 32-bit floats by rearranging sign, exponent and mantissa bits. The
 * single-value functions treat zeros, subnormals, infinities and NaNs as separate cases. The span
 * version converts eight values at a time where the processor has F16C; the tail, or the whole
 * input elsewhere, goes through the single-value path.
 */
#include "platform/embedding/f16.hpp"

#include <bit>
#include <cassert>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::embedding {

float half_to_float(std::uint16_t bits) {
  const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
  const std::uint32_t exponent = (bits >> 10) & 0x1fu;
  std::uint32_t mantissa = bits & 0x3ffu;
  std::uint32_t out;
  if (exponent == 0x1f) {
    out = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // 112 is the difference between the exponent biases, 127 - 15: 0x3c00 has exponent 15, which
    // becomes 127, giving 1.0.
    out = sign | ((exponent + 112u) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    out = sign;
  } else {
    // Subnormal: shift the leading one into the implicit bit, lowering the exponent each step.
    std::uint32_t e = 113;
    // For 0x0001, ten shifts reach 0x400 and e drops to 103, which is 2^-24.
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --e;
    }
    out = sign | (e << 23) | ((mantissa & 0x3ffu) << 13);
  }
  return std::bit_cast<float>(out);
}

std::uint16_t float_to_half(float value) {
  const std::uint32_t x = std::bit_cast<std::uint32_t>(value);
  const std::uint16_t sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
  const std::uint32_t abs = x & 0x7fffffffu;
  // Setting 0x7e00 keeps the mantissa non-zero; a NaN whose payload sits in the dropped low bits
  // would otherwise become infinity.
  if (abs > 0x7f800000u) return static_cast<std::uint16_t>(sign | 0x7e00u | ((abs >> 13) & 0x3ffu));
  if (abs >= 0x477ff000u) return static_cast<std::uint16_t>(sign | 0x7c00u);  // rounds past 65504
  if (abs < 0x38800000u) {
    // Result is subnormal or zero: scale so that the half's unit in the last place is 1.
    if (abs < 0x33000000u) return sign;  // below half the smallest subnormal
    const std::uint32_t mantissa = (abs & 0x7fffffu) | 0x800000u;
    // 2^-24 has exponent field 103, so the shift is 23 and the result is 1, the smallest
    // subnormal.
    const int shift = 126 - static_cast<int>(abs >> 23);  // 14 .. 24
    std::uint32_t half = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1);
    const std::uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  std::uint32_t half = ((abs >> 23) - 112u) << 10 | ((abs >> 13) & 0x3ffu);
  const std::uint32_t rest = abs & 0x1fffu;
  // 0x3ffff000 gives 0x3fff with an exact tie; being odd it rounds up to 0x4000, which is 2.0.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // may carry into the exponent
  return static_cast<std::uint16_t>(sign | half);
}

namespace {

void convert_portable(const std::byte* in, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint16_t bits;
    // Copied bytewise because the input may be unaligned.
    std::memcpy(&bits, in + 2 * i, sizeof bits);
    out[i] = half_to_float(bits);
  }
}

#if defined(__x86_64__)
// Compiled for F16C whatever the build's baseline, so call it only after the processor check.
__attribute__((target("avx,f16c"))) void convert_f16c(const std::byte* in, float* out,
                                                      std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    _mm256_storeu_ps(out + i, _mm256_cvtph_ps(half));
  }
  // With 19 values, two rounds convert 16 and this handles the last 3.
  convert_portable(in + 2 * i, out + i, n - i);
}
#endif

}  // namespace

void half_to_float(std::span<const std::byte> in, std::span<float> out) {
  assert(in.size() == 2 * out.size());
#if defined(__x86_64__)
  if (__builtin_cpu_supports("f16c")) return convert_f16c(in.data(), out.data(), out.size());
#endif
  convert_portable(in.data(), out.data(), out.size());
}

}  // namespace platform::embedding
