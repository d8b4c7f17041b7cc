/*
 * Finds the nearest centroid of each data row by one of three searches: L2 row by row, L2 over
 * tiled centroids, or dot product. compute_partitions_l2 picks one of the first two by the
 * centroids' size in bytes and returns a lazy iterator, while the dot search appends its results
 * at once. The shared iterator operations are built on next(), except that the tiled search
 * collects its remaining rows in bulk. Kernels mark a row without a usable distance by a special
 * id, which becomes an empty assignment.
 */
#include "vrell_linalg/kmeans_partitions.hpp"

#include <cassert>

#include "vrell_linalg/distance/l2.hpp"

namespace vrell_linalg::kmeans {

namespace {

// Shares its name with the namespace vrell_linalg::kernels. A name before :: is not looked up
// among functions, so kernels::argmin_value_float below still reaches the namespace.
template <FloatArrowType T>
const isa::Kernels<Native<T>>& kernels() {
  return isa::kernels_of<Native<T>>(isa::active());
}

// The id alone decides: for kNoCentroid the distance is dropped.
Assignment assignment_of(std::uint32_t id, float distance) {
  if (id == isa::kNoCentroid) return std::nullopt;
  return IdDistance{id, distance};
}

// Row by row: the first minimum below +inf of the row's distances to every centroid.
template <FloatArrowType T>
class RowByRowL2 final : public AssignmentIterator {
 public:
  using N = Native<T>;
  // Keeps views, not copies, so both inputs must outlive the iterator. dim must not be 0, as it
  // divides here.
  RowByRowL2(std::span<const N> centroids, std::span<const N> data, std::size_t dim)
      : centroids_(centroids), data_(data), dim_(dim), rows_(data.size() / dim) {}

  std::optional<Assignment> next() override {
    if (pos_ >= rows_) return std::nullopt;
    const auto row = data_.subspan(pos_ * dim_, dim_);
    ++pos_;
    return kernels::argmin_value_float(distance::l2::l2_distance_batch<T>(row, centroids_, dim_));
  }

  std::pair<std::size_t, std::optional<std::size_t>> size_hint() const override {
    return {rows_ - pos_, rows_ - pos_};
  }

 private:
  std::span<const N> centroids_;
  std::span<const N> data_;
  std::size_t dim_;
  std::size_t rows_;
  std::size_t pos_ = 0;
};

}  // namespace

std::size_t AssignmentIterator::advance_by(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // Tests only the outer optional, so a row without a centroid still counts as an item. With 3
    // items left, advance_by(5) stops at i = 3 and returns 2.
    if (!next()) return n - i;
  }
  return 0;
}

std::optional<Assignment> AssignmentIterator::nth(std::size_t n) {
  // A nonzero result means the sequence ended while skipping, so there is no item n, counted from
  // 0.
  if (advance_by(n) != 0) return std::nullopt;
  return next();
}

void AssignmentIterator::collect_into(std::vector<Assignment>& out) {
  // reserve takes a total capacity, so the items already in out are added to the lower bound.
  out.reserve(out.size() + size_hint().first);
  while (auto item = next()) out.push_back(*item);
}

// The centroids are read only here, into tiles_; later searches use the tiles, so just data has to
// stay alive.
template <FloatArrowType T>
TiledPartitionIterator<T>::TiledPartitionIterator(std::span<const N> centroids,
                                                  std::span<const N> data, std::size_t dim)
    : rest_(data), dim_(dim), k_(centroids.size() / dim) {
  assert(dim >= 1);
  // Rounds up so that a partly filled last tile still gets the room of a full one.
  const std::size_t tiles = (k_ + isa::kCentroidTile - 1) / isa::kCentroidTile;
  tiles_.resize(tiles * dim * isa::kCentroidTile);
  kernels<T>().prepare_tiles(centroids.data(), k_, dim, tiles_.data());
}

template <FloatArrowType T>
bool TiledPartitionIterator<T>::load_tile() {
  while (!rest_.empty()) {
    // Counted in values, not rows. With dim 100 and 1650 values, the first turn takes 1600 values
    // as 16 rows; the next takes the last 50, finds 0 whole rows and ends the loop.
    const std::size_t length = std::min(kTileRows * dim_, rest_.size());
    const std::size_t rows = length / dim_;
    kernels<T>().nearest_l2_tiled(tiles_.data(), k_, dim_, rest_.data(), rows, ids_.data(),
                                  distances_.data());
    rest_ = rest_.subspan(length);
    tile_rows_ = rows;
    tile_pos_ = 0;
    if (rows > 0) return true;
  }
  // Equal positions make next() report the end again on a later call and keep the subtraction in
  // size_hint at 0.
  tile_rows_ = 0;
  tile_pos_ = 0;
  return false;
}

template <FloatArrowType T>
std::optional<Assignment> TiledPartitionIterator<T>::next() {
  if (tile_pos_ >= tile_rows_ && !load_tile()) return std::nullopt;
  const std::size_t r = tile_pos_++;
  return assignment_of(ids_[r], distances_[r]);
}

template <FloatArrowType T>
std::pair<std::size_t, std::optional<std::size_t>> TiledPartitionIterator<T>::size_hint() const {
  const std::size_t unread = tile_rows_ - tile_pos_;
  // While rest_ holds values, only the rows already computed are promised, as the remainder may be
  // less than one row.
  if (rest_.empty()) return {unread, unread};
  return {unread, std::nullopt};
}

template <FloatArrowType T>
void TiledPartitionIterator<T>::collect_into(std::vector<Assignment>& out) {
  // The remaining rows in one kernel call: every row's result is the same as tile by tile.
  for (; tile_pos_ < tile_rows_; ++tile_pos_) {
    // Rows computed by an earlier next() but not yet handed out go first, which keeps row order.
    out.push_back(assignment_of(ids_[tile_pos_], distances_[tile_pos_]));
  }
  const std::size_t rows = rest_.size() / dim_;
  std::vector<std::uint32_t> ids(rows);
  std::vector<float> distances(rows);
  kernels<T>().nearest_l2_tiled(tiles_.data(), k_, dim_, rest_.data(), rows, ids.data(),
                                distances.data());
  out.reserve(out.size() + rows);
  for (std::size_t r = 0; r < rows; ++r) out.push_back(assignment_of(ids[r], distances[r]));
  // With the tile used up as well, a later next() reports the end instead of repeating rows.
  rest_ = {};
}

template class TiledPartitionIterator<arrow::HalfFloatType>;
template class TiledPartitionIterator<arrow::FloatType>;
template class TiledPartitionIterator<arrow::DoubleType>;

template <FloatArrowType T>
BoxedAssignments compute_partitions_l2(std::span<const Native<T>> centroids,
                                       std::span<const Native<T>> data, std::size_t dim) {
  assert(dim >= 1);
  const std::size_t k = centroids.size() / dim;
  // For 32-bit floats of dimension 128, 32 centroids take exactly 16384 bytes and stay row by row;
  // 33 go to the tiled search.
  if (k * dim * sizeof(Native<T>) > kTiledSearchBytes) {
    return std::make_unique<TiledPartitionIterator<T>>(centroids, data, dim);
  }
  // Cuts off values after the last whole centroid, so the batch distance sees whole centroids
  // only.
  return std::make_unique<RowByRowL2<T>>(centroids.first(k * dim), data, dim);
}

template <FloatArrowType T>
void compute_partitions_dot(std::span<const Native<T>> centroids, std::span<const Native<T>> data,
                            std::size_t dim, std::vector<Assignment>& out) {
  assert(dim >= 1);
  const std::size_t rows = data.size() / dim;
  std::vector<std::uint32_t> ids(rows);
  std::vector<float> distances(rows);
  // The kernel writes one id and one distance per row through bare pointers, so both vectors need
  // their full size beforehand.
  kernels<T>().nearest_dot(centroids.data(), centroids.size() / dim, dim, data.data(), rows,
                           ids.data(), distances.data());
  out.reserve(out.size() + rows);
  for (std::size_t r = 0; r < rows; ++r) out.push_back(assignment_of(ids[r], distances[r]));
}

#define VRELL_INSTANTIATE(T)                                                                      \
  template BoxedAssignments compute_partitions_l2<T>(std::span<const Native<T>>,                  \
                                                     std::span<const Native<T>>, std::size_t);    \
  template void compute_partitions_dot<T>(std::span<const Native<T>>, std::span<const Native<T>>, \
                                          std::size_t, std::vector<Assignment>&);
VRELL_INSTANTIATE(arrow::HalfFloatType)
VRELL_INSTANTIATE(arrow::FloatType)
VRELL_INSTANTIATE(arrow::DoubleType)
#undef VRELL_INSTANTIATE

}  // namespace vrell_linalg::kmeans
