#pragma once
// The distance kernels as a table of plain functions, built three times from isa/kernels.cpp: for
// the x86-64 baseline, for AVX2 (with FMA and F16C) and for AVX-512. The three builds run the
// same arithmetic in the same order, so they give the same bits; active() picks the widest one
// the processor supports, once per process.
//
// This header is shared by the builds and by the package code that calls them, so it holds only
// plain types (no library code that a wide build could compile differently).
//
// Element types: std::uint16_t (binary16 bits), float, double. Every distance is a float.
//
// Thread-safety: the tables are immutable; every kernel is a pure function.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vrell_linalg::isa {

enum class Metric : std::uint8_t { L2 = 0, Cosine = 1, Dot = 2 };

/// No centroid: the id written for a row that gets no assignment.
inline constexpr std::uint32_t kNoCentroid = 0xFFFF'FFFFu;

/// Centroids per tile of the tiled L2 search, and dimensions per stripe.
inline constexpr std::size_t kCentroidTile = 16;
inline constexpr std::size_t kStripe = 128;

/// The precision in which the tiled search keeps its sums of the element type E.
template <typename E>
using TilePrecision = std::conditional_t<std::is_same_v<E, double>, double, float>;

template <typename E>
struct Kernels {
  using P = TilePrecision<E>;
  /// The distance of one row y to the query x of n values; x_norm is the query's norm (read by
  /// Cosine only).
  using Row = float (*)(const E* x, const E* y, std::size_t n, float x_norm);

  /// Squared Euclidean distance, dot product and Euclidean norm.
  float (*l2)(const E* x, const E* y, std::size_t n);
  float (*dot)(const E* x, const E* y, std::size_t n);
  float (*norm_l2)(const E* x, std::size_t n);
  /// The per-row kernel of a batch form for rows of `dim` values (straight-line kernels for
  /// 32-bit rows of 8 or 16 values).
  Row (*row_kernel)(Metric metric, std::size_t dim);
  /// out[i] = the row kernel of (metric, dim) for row i of `data`, i < rows.
  void (*rows)(Metric metric, const E* x, float x_norm, const E* data, std::size_t dim,
               std::size_t rows, float* out);
  /// Writes the centroids (k rows of dim values) as ceil(k / 16) tiles of dim × 16 values, value
  /// (d, c) of a tile at d × 16 + c, widened to P; lanes past the last centroid hold NaN.
  void (*prepare_tiles)(const E* centroids, std::size_t k, std::size_t dim, P* tiles);
  /// The tiled L2 search over prepared tiles for `rows` data rows: ids[r] and distances[r] of
  /// the first nearest centroid below the largest finite float, or kNoCentroid.
  void (*nearest_l2_tiled)(const P* tiles, std::size_t k, std::size_t dim, const E* data,
                           std::size_t rows, std::uint32_t* ids, float* distances);
  /// The row-by-row dot search: the first smallest negated dot product below the largest finite
  /// float, or kNoCentroid.
  void (*nearest_dot)(const E* centroids, std::size_t k, std::size_t dim, const E* data,
                      std::size_t rows, std::uint32_t* ids, float* distances);
};

struct Table {
  const char* name;
  Kernels<std::uint16_t> f16;
  Kernels<float> f32;
  Kernels<double> f64;
  /// The striped 16-lane dot product of 32-bit vectors.
  float (*dot_scalar_f32)(const float* x, const float* y, std::size_t n);
  /// The query-normed cosine distance of 32-bit vectors.
  float (*cosine_f32)(const float* x, float x_norm, const float* y, std::size_t n);
};

enum class Isa : std::uint8_t { Baseline, Avx2, Avx512 };

namespace baseline {
const Table& table();
}
namespace avx2 {
const Table& table();
}
namespace avx512 {
const Table& table();
}

/// The table of the widest instruction set the processor supports.
const Table& active();

/// The table of `isa`, or null when the processor lacks it.
const Table* table_for(Isa isa);

template <typename E>
const Kernels<E>& kernels_of(const Table& table) {
  if constexpr (std::is_same_v<E, std::uint16_t>) {
    return table.f16;
  } else if constexpr (std::is_same_v<E, float>) {
    return table.f32;
  } else {
    return table.f64;
  }
}

}  // namespace vrell_linalg::isa
