#pragma once
// The nearest-centroid kernels, compiled once per instruction set by isa/kernels.cpp inside the
// namespace VRELL_ISA_NAMESPACE (never include it anywhere else).
//
// Tiled L2 search. A cell (row, centroid) is the sum, stripe after stripe of at most 128
// dimensions, of the element type's L2 kernel over that stripe (the striped sum of
// pair_kernels_internal.hpp, W lanes). The kernel computes as many centroids at once as a
// register holds, their values side by side in prepared tiles of 16, and R data rows at once;
// each lane still adds its terms in the kernel's order:
//   stripe = s + L, s = the stripe's tail terms added from +0, L = a_0 + ... + a_{W-1}, and
//   a_j = t(j) + t(W + j) + ... (chunks in order).
// A row's nearest centroid is the first cell strictly below the largest finite float that no
// earlier cell beats (strictly), which is what a scan of 16-centroid tiles keeps.

#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "vrell_linalg/isa/kernels_internal.hpp"
#include "vrell_linalg/isa/pair_kernels_internal.hpp"

namespace vrell_linalg::isa::VRELL_ISA_NAMESPACE {
namespace {

template <typename E>
VRELL_KERNEL_INLINE TilePrecision<E> widen_to_tile(E v) {
  if constexpr (sizeof(E) == 2) {
    return widen(v);
  } else {
    return v;
  }
}

template <typename E>
void prepare_tiles(const E* centroids, std::size_t k, std::size_t dim, TilePrecision<E>* tiles) {
  const std::size_t tile_count = (k + kCentroidTile - 1) / kCentroidTile;
  for (std::size_t t = 0; t < tile_count; ++t) {
    TilePrecision<E>* tile = tiles + t * dim * kCentroidTile;
    for (std::size_t c = 0; c < kCentroidTile; ++c) {
      const std::size_t id = t * kCentroidTile + c;
      for (std::size_t d = 0; d < dim; ++d) {
        tile[d * kCentroidTile + c] = id < k ? widen_to_tile(centroids[id * dim + d]) : 0;
      }
    }
  }
}

// Lanes per striped sum of each element type's L2 kernel.
template <typename E>
constexpr std::size_t kL2Lanes = sizeof(E) == 4 ? 32 : (sizeof(E) == 2 ? 16 : 8);

// Centroids computed side by side: one register of P values (at most a whole tile).
template <typename P>
constexpr std::size_t kSideBySide = kRegisterBytes / sizeof(P) < kCentroidTile
                                        ? kRegisterBytes / sizeof(P)
                                        : kCentroidTile;

// Rows per block: as many as the registers hold beside their sums.
#if defined(__AVX512F__)
template <typename E>
constexpr std::size_t kRowBlock = 8;
#else
template <typename E>
constexpr std::size_t kRowBlock = 4;
#endif

template <typename P>
using SideVec = typename simd::VectorOf<P, kSideBySide<P>>::type;
template <typename P>
using CellVec = typename simd::VectorOf<float, kSideBySide<P>>::type;

template <typename P>
VRELL_KERNEL_INLINE SideVec<P> load_side(const P* p) {
  SideVec<P> v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// out[r] = a_j of rows[r] for the centroids at ts (stride kCentroidTile per dimension):
// t(j) + t(W + j) + ... over the m chunks.
template <typename E, std::size_t R>
VRELL_KERNEL_INLINE void lane_sums(const TilePrecision<E>* ts, const E* const* rows, std::size_t s,
                                   std::size_t m, std::size_t j, SideVec<TilePrecision<E>>* out) {
  using V = SideVec<TilePrecision<E>>;
  constexpr std::size_t W = kL2Lanes<E>;
  {
    const V c = load_side(ts + j * kCentroidTile);
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) {
      const V d = widen_to_tile(rows[r][s + j]) - c;
      out[r] = d * d;
    }
  }
  for (std::size_t ch = 1; ch < m; ++ch) {
    const std::size_t at = ch * W + j;
    const V c = load_side(ts + at * kCentroidTile);
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) {
      const V d = widen_to_tile(rows[r][s + at]) - c;
      out[r] = out[r] + d * d;
    }
  }
}

// cells[r] += the L2 kernel of stripe [s, s + w) of rows[r] against the centroids at `side`.
template <typename E, std::size_t R>
VRELL_KERNEL_INLINE void add_stripe(const TilePrecision<E>* side, const E* const* rows,
                                    std::size_t s, std::size_t w,
                                    CellVec<TilePrecision<E>>* cells) {
  using P = TilePrecision<E>;
  using V = SideVec<P>;
  constexpr std::size_t W = kL2Lanes<E>;
  const std::size_t m = w / W;
  const P* ts = side + s * kCentroidTile;
  V tail[R];
#pragma GCC unroll 8
  for (std::size_t r = 0; r < R; ++r) tail[r] = V{};
  for (std::size_t i = m * W; i < w; ++i) {
    const V c = load_side(ts + i * kCentroidTile);
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) {
      const V d = widen_to_tile(rows[r][s + i]) - c;
      tail[r] = tail[r] + d * d;
    }
  }
  V lanes[R];
  if (m == 0) {
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) lanes[r] = V{};
  } else {
    lane_sums<E, R>(ts, rows, s, m, 0, lanes);
    for (std::size_t j = 1; j < W; ++j) {
      V acc[R];
      lane_sums<E, R>(ts, rows, s, m, j, acc);
#pragma GCC unroll 8
      for (std::size_t r = 0; r < R; ++r) lanes[r] = lanes[r] + acc[r];
    }
  }
#pragma GCC unroll 8
  for (std::size_t r = 0; r < R; ++r) {
    if constexpr (sizeof(P) == 8) {
      cells[r] = cells[r] + __builtin_convertvector(tail[r] + lanes[r], CellVec<P>);
    } else {
      cells[r] = cells[r] + (tail[r] + lanes[r]);
    }
  }
}

// One block of R rows (the last rows repeated when fewer remain) against every centroid, S at a
// time in index order; a cell replaces the best only when strictly smaller, from the largest
// finite float.
template <typename E, std::size_t R>
void nearest_block(const TilePrecision<E>* tiles, std::size_t k, std::size_t dim,
                   const E* const* rows, std::uint32_t* ids, float* distances) {
  using P = TilePrecision<E>;
  constexpr std::size_t S = kSideBySide<P>;
  float best[R];
  std::uint32_t best_id[R];
  for (std::size_t r = 0; r < R; ++r) {
    best[r] = FLT_MAX;
    best_id[r] = kNoCentroid;
  }
  for (std::size_t cs = 0; cs < k; cs += S) {
    const std::size_t count = k - cs < S ? k - cs : S;
    const P* side = tiles + (cs / kCentroidTile) * dim * kCentroidTile + cs % kCentroidTile;
    CellVec<P> cells[R];
    for (std::size_t r = 0; r < R; ++r) cells[r] = CellVec<P>{};
    for (std::size_t s = 0; s < dim; s += kStripe) {
      add_stripe<E, R>(side, rows, s, dim - s < kStripe ? dim - s : kStripe, cells);
    }
    for (std::size_t r = 0; r < R; ++r) {
      for (std::size_t c = 0; c < count; ++c) {
        if (cells[r][c] < best[r]) {
          best[r] = cells[r][c];
          best_id[r] = static_cast<std::uint32_t>(cs + c);
        }
      }
    }
  }
  for (std::size_t r = 0; r < R; ++r) {
    ids[r] = best_id[r];
    distances[r] = best_id[r] == kNoCentroid ? 0.0f : best[r];
  }
}

template <typename E>
void nearest_l2_tiled(const TilePrecision<E>* tiles, std::size_t k, std::size_t dim, const E* data,
                      std::size_t rows, std::uint32_t* ids, float* distances) {
  constexpr std::size_t R = kRowBlock<E>;
  for (std::size_t r0 = 0; r0 < rows; r0 += R) {
    const std::size_t count = rows - r0 < R ? rows - r0 : R;
    const E* block[R];
    for (std::size_t r = 0; r < R; ++r) block[r] = data + (r0 + (r < count ? r : count - 1)) * dim;
    std::uint32_t block_ids[R];
    float block_distances[R];
    nearest_block<E, R>(tiles, k, dim, block, block_ids, block_distances);
    for (std::size_t r = 0; r < count; ++r) {
      ids[r0 + r] = block_ids[r];
      distances[r0 + r] = block_distances[r];
    }
  }
}

template <typename E>
void nearest_dot(const E* centroids, std::size_t k, std::size_t dim, const E* data,
                 std::size_t rows, std::uint32_t* ids, float* distances) {
  for (std::size_t r = 0; r < rows; ++r) {
    const E* x = data + r * dim;
    float best = FLT_MAX;
    std::uint32_t best_id = kNoCentroid;
    for (std::size_t c = 0; c < k; ++c) {
      const float d = -Pair<E>::dot(x, centroids + c * dim, dim);
      if (d < best) {
        best = d;
        best_id = static_cast<std::uint32_t>(c);
      }
    }
    ids[r] = best_id;
    distances[r] = best_id == kNoCentroid ? 0.0f : best;
  }
}

}  // namespace
}  // namespace vrell_linalg::isa::VRELL_ISA_NAMESPACE
