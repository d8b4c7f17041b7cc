#pragma once
// Nearest-centroid assignment of flat row-major data (part of `vrell_linalg::kmeans`): lazy
// iterators that give each data row the nearest of k centroids (rows × dim and k × dim values;
// values after the last whole row or centroid are ignored).
//
// - compute_partitions_l2: squared L2. Up to 16,384 bytes of centroids, row by row: the first
//   minimum strictly below +inf of l2_distance_batch(row, centroids). Above that, the tiled
//   search (TiledPartitionIterator): per cell the sum of the L2 kernel over stripes of 128
//   dimensions; the first minimum strictly below the largest finite float.
// - compute_partitions_dot: the negated dot product; the first minimum strictly below the largest
//   finite float.
// A row none of whose distances qualifies (NaN or infinite values, or no centroids) gets none.
//
// Lifetimes: iterators borrow `data` (and, row by row, `centroids`) for their whole life.
// Thread-safety: one user per iterator; the inputs are only read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vrell_linalg/element.hpp"
#include "vrell_linalg/isa/kernels_internal.hpp"
#include "vrell_linalg/kernels.hpp"

namespace vrell_linalg::kmeans {

using kernels::IdDistance;
/// One row's nearest centroid and its distance, or none.
using Assignment = std::optional<IdDistance>;

/// A lazy sequence of assignments, one per data row in row order.
class AssignmentIterator {
 public:
  virtual ~AssignmentIterator() = default;
  /// The next row's assignment, or none after the last row.
  virtual std::optional<Assignment> next() = 0;
  /// (lower bound, upper bound when known) of the items left.
  virtual std::pair<std::size_t, std::optional<std::size_t>> size_hint() const = 0;
  /// Consumes what n calls of next() would; returns how many of the n items were missing.
  virtual std::size_t advance_by(std::size_t n);
  /// advance_by(n), then next().
  std::optional<Assignment> nth(std::size_t n);
  /// Appends every remaining item to `out`.
  virtual void collect_into(std::vector<Assignment>& out);
};

using BoxedAssignments = std::unique_ptr<AssignmentIterator>;

/// The tiled L2 search: data tiles of 16 rows, computed when the first of their items is asked
/// for. Requires: dim >= 1.
template <FloatArrowType T>
class TiledPartitionIterator final : public AssignmentIterator {
 public:
  using N = Native<T>;
  TiledPartitionIterator(std::span<const N> centroids, std::span<const N> data, std::size_t dim);

  std::optional<Assignment> next() override;
  std::pair<std::size_t, std::optional<std::size_t>> size_hint() const override;
  void collect_into(std::vector<Assignment>& out) override;

 private:
  static constexpr std::size_t kTileRows = 16;
  using P = isa::TilePrecision<N>;

  // Computes the next data tile; false when no data is left.
  bool load_tile();

  std::span<const N> rest_;
  std::size_t dim_;
  std::size_t k_;
  std::vector<P> tiles_;
  std::array<std::uint32_t, kTileRows> ids_{};
  std::array<float, kTileRows> distances_{};
  std::size_t tile_rows_ = 0;
  std::size_t tile_pos_ = 0;
};

extern template class TiledPartitionIterator<arrow::HalfFloatType>;
extern template class TiledPartitionIterator<arrow::FloatType>;
extern template class TiledPartitionIterator<arrow::DoubleType>;

/// Centroid bytes above which compute_partitions_l2 uses the tiled search.
inline constexpr std::size_t kTiledSearchBytes = 16384;

/// Requires: dim >= 1.
template <FloatArrowType T>
BoxedAssignments compute_partitions_l2(std::span<const Native<T>> centroids,
                                       std::span<const Native<T>> data, std::size_t dim);

/// Appends the row-by-row dot search's item of every whole data row to `out`.
/// Requires: dim >= 1.
template <FloatArrowType T>
void compute_partitions_dot(std::span<const Native<T>> centroids, std::span<const Native<T>> data,
                            std::size_t dim, std::vector<Assignment>& out);

}  // namespace vrell_linalg::kmeans
