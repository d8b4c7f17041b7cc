#pragma once
// Fixed-width vectors of 32-bit floats, `vrell_linalg::simd::f32::f32x8` and `f32x16`, with the
// lane layout the distance kernels fix: an f32x8 is two groups of 4 lanes, an f32x16 four. Every
// operation is lane-wise and separately rounded, except multiply_add (one rounding, a fused
// multiply-add). reduce_sum adds the lanes in the fixed order below, so a sum has the same bits
// whatever instructions carry it out:
//   f32x8:  a_i = L_i + L_{i+4} (i = 0..3), then (a0 + a1) + (a2 + a3);
//   f32x16: c_i = (L_i + L_{i+4}) + (L_{i+8} + L_{i+12}), then (c0 + c1) + (c2 + c3).
//
// The types are GCC vector extensions; the compiler maps them onto the widest registers the
// translation unit is built for. Every function is always inlined, so a kernel built for AVX2 or
// AVX-512 never shares code with one built for the baseline.
//
// Thread-safety: plain values.

#include <cstddef>
#include <cstring>

namespace vrell_linalg::simd::f32 {

#define VRELL_SIMD_INLINE [[gnu::always_inline]] inline

/// The GCC vector type of N lanes of T.
template <typename T, std::size_t N>
struct VectorOf {
  typedef T type __attribute__((vector_size(N * sizeof(T))));
};

template <std::size_t N>
class Vec {
 public:
  using Raw = typename VectorOf<float, N>::type;
  static constexpr std::size_t kLanes = N;

  VRELL_SIMD_INLINE Vec() : v_{} {}
  VRELL_SIMD_INLINE explicit Vec(Raw v) : v_(v) {}

  /// Every lane +0.
  VRELL_SIMD_INLINE static Vec zeros() { return Vec(); }
  /// N consecutive values from `p` (any alignment).
  VRELL_SIMD_INLINE static Vec load(const float* p) {
    Raw v;
    std::memcpy(&v, p, sizeof(v));
    return Vec(v);
  }
  /// Every lane `value`.
  VRELL_SIMD_INLINE static Vec splat(float value) { return Vec(Raw{} + value); }

  VRELL_SIMD_INLINE void store(float* p) const { std::memcpy(p, &v_, sizeof(v_)); }
  VRELL_SIMD_INLINE float operator[](std::size_t lane) const { return v_[lane]; }
  VRELL_SIMD_INLINE Raw raw() const { return v_; }

  VRELL_SIMD_INLINE friend Vec operator+(Vec a, Vec b) { return Vec(a.v_ + b.v_); }
  VRELL_SIMD_INLINE friend Vec operator-(Vec a, Vec b) { return Vec(a.v_ - b.v_); }
  VRELL_SIMD_INLINE friend Vec operator*(Vec a, Vec b) { return Vec(a.v_ * b.v_); }

  /// self = self + a * b in every lane, with a single rounding.
  VRELL_SIMD_INLINE void multiply_add(Vec a, Vec b) {
    Raw r;
    for (std::size_t i = 0; i < N; ++i) r[i] = __builtin_fmaf(a.v_[i], b.v_[i], v_[i]);
    v_ = r;
  }

  /// The sum of the lanes in the fixed order of the file comment.
  VRELL_SIMD_INLINE float reduce_sum() const {
    static_assert(N == 8 || N == 16);
    if constexpr (N == 8) {
      const float a0 = v_[0] + v_[4], a1 = v_[1] + v_[5], a2 = v_[2] + v_[6], a3 = v_[3] + v_[7];
      return (a0 + a1) + (a2 + a3);
    } else {
      float c[4];
      for (int i = 0; i < 4; ++i) c[i] = (v_[i] + v_[i + 4]) + (v_[i + 8] + v_[i + 12]);
      return (c[0] + c[1]) + (c[2] + c[3]);
    }
  }

 private:
  Raw v_;
};

using f32x8 = Vec<8>;
using f32x16 = Vec<16>;

#undef VRELL_SIMD_INLINE

}  // namespace vrell_linalg::simd::f32
