#pragma once
// Fixed-width vectors of 32-bit floats, `vrell_linalg::simd::f32::f32x8` and `f32x16`, with the
// lane layout the distance kernels fix: an f32x8 is two groups of 4 lanes, an f32x16 four. Every
// operation is lane-wise and separately rounded, except multiply_add (one rounding, a fused
// multiply-add). reduce_sum adds the lanes in the fixed order below, so a sum has the same bits
// whatever instructions carry it out:
//   f32x8:  a_i = L_i + L_{i+4} (i = 0..3), then (a0 + a1) + (a2 + a3);
//   f32x16: c_i = (L_i + L_{i+4}) + (L_{i+8} + L_{i+12}), then (c0 + c1) + (c2 + c3).
//
// `Lanes<T, N, Part>` is the general form: N lanes of T kept as N / Part GCC vectors of Part
// lanes, so that a build for a given instruction set can pick parts as wide as its registers
// (the public aliases use parts of 8 lanes). Every function is always inlined, so a kernel built
// for AVX2 or AVX-512 never shares code with one built for the baseline.
//
// Thread-safety: plain values.

#include <cstddef>
#include <cstring>

namespace vrell_linalg::simd {

#define VRELL_SIMD_INLINE [[gnu::always_inline]] inline

/// The GCC vector type of N lanes of T.
template <typename T, std::size_t N>
struct VectorOf {
  typedef T type __attribute__((vector_size(N * sizeof(T))));
};

template <typename T, std::size_t N, std::size_t Part = (N < 8 ? N : 8)>
class Lanes {
  static_assert(N % Part == 0);

 public:
  using Raw = typename VectorOf<T, Part>::type;
  static constexpr std::size_t kLanes = N;
  static constexpr std::size_t kParts = N / Part;

  /// Every lane +0.
  VRELL_SIMD_INLINE Lanes() {
    for (std::size_t p = 0; p < kParts; ++p) parts_[p] = Raw{};
  }
  VRELL_SIMD_INLINE static Lanes zeros() { return Lanes(); }

  /// N consecutive values from `src` (any alignment).
  VRELL_SIMD_INLINE static Lanes load(const T* src) {
    Lanes out;
    for (std::size_t p = 0; p < kParts; ++p) {
      Raw v;  // one register-wide move per part
      std::memcpy(&v, src + p * Part, sizeof(v));
      out.parts_[p] = v;
    }
    return out;
  }
  /// Every lane `value`.
  VRELL_SIMD_INLINE static Lanes splat(T value) {
    Lanes out;
    for (std::size_t p = 0; p < kParts; ++p) out.parts_[p] = Raw{} + value;
    return out;
  }

  VRELL_SIMD_INLINE void store(T* dst) const {
    for (std::size_t p = 0; p < kParts; ++p) std::memcpy(dst + p * Part, &parts_[p], sizeof(Raw));
  }
  VRELL_SIMD_INLINE T operator[](std::size_t lane) const {
    return parts_[lane / Part][lane % Part];
  }
  VRELL_SIMD_INLINE Raw part(std::size_t p) const { return parts_[p]; }
  VRELL_SIMD_INLINE void set_part(std::size_t p, Raw v) { parts_[p] = v; }

  VRELL_SIMD_INLINE friend Lanes operator+(const Lanes& a, const Lanes& b) {
    Lanes out;
    for (std::size_t p = 0; p < kParts; ++p) out.parts_[p] = a.parts_[p] + b.parts_[p];
    return out;
  }
  VRELL_SIMD_INLINE friend Lanes operator-(const Lanes& a, const Lanes& b) {
    Lanes out;
    for (std::size_t p = 0; p < kParts; ++p) out.parts_[p] = a.parts_[p] - b.parts_[p];
    return out;
  }
  VRELL_SIMD_INLINE friend Lanes operator*(const Lanes& a, const Lanes& b) {
    Lanes out;
    for (std::size_t p = 0; p < kParts; ++p) out.parts_[p] = a.parts_[p] * b.parts_[p];
    return out;
  }

  /// self = self + a * b in every lane, with a single rounding.
  VRELL_SIMD_INLINE void multiply_add(const Lanes& a, const Lanes& b) {
    for (std::size_t p = 0; p < kParts; ++p) {
      for (std::size_t i = 0; i < Part; ++i) {
        if constexpr (sizeof(T) == 4) {
          parts_[p][i] = __builtin_fmaf(a.parts_[p][i], b.parts_[p][i], parts_[p][i]);
        } else {
          parts_[p][i] = __builtin_fma(a.parts_[p][i], b.parts_[p][i], parts_[p][i]);
        }
      }
    }
  }

  /// The sum of the lanes in the fixed order of the file comment (8 or 16 lanes).
  VRELL_SIMD_INLINE T reduce_sum() const {
    static_assert(N == 8 || N == 16);
    const auto l = [this](std::size_t i) { return (*this)[i]; };
    if constexpr (N == 8) {
      const T a0 = l(0) + l(4), a1 = l(1) + l(5), a2 = l(2) + l(6), a3 = l(3) + l(7);
      return (a0 + a1) + (a2 + a3);
    } else {
      T c[4];
      for (std::size_t i = 0; i < 4; ++i) c[i] = (l(i) + l(i + 4)) + (l(i + 8) + l(i + 12));
      return (c[0] + c[1]) + (c[2] + c[3]);
    }
  }

  /// The lanes added one after another from lane 0 up, onto `sum`.
  VRELL_SIMD_INLINE T add_lanes_to(T sum) const {
    for (std::size_t j = 0; j < N; ++j) sum = sum + (*this)[j];
    return sum;
  }

 private:
  Raw parts_[kParts];
};

namespace f32 {
using f32x8 = Lanes<float, 8>;
using f32x16 = Lanes<float, 16>;
}  // namespace f32

#undef VRELL_SIMD_INLINE

}  // namespace vrell_linalg::simd
