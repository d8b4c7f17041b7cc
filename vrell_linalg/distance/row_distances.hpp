#pragma once
// `RowDistances<T>`: the lazy per-row distances of one query against a flat row-major matrix,
// the iterator every batch form returns (l2_batch, cosine_batch, dot_distance_batch). It yields
// one 32-bit distance per complete row of `dimension` values, in row order; values after the last
// complete row belong to no row. The per-row kernel (and, for cosine, the query's norm) is chosen
// once, when the iterator is made.
//
// Lifetimes: the query and the matrix are borrowed and must outlive the iterator.
// Thread-safety: one user at a time; the kernels are pure.

#include <cstddef>
#include <optional>
#include <span>

#include "vrell_linalg/distance.hpp"
#include "vrell_linalg/element.hpp"

namespace vrell_linalg::distance {

template <FloatArrowType T>
class RowDistances {
 public:
  using N = Native<T>;

  /// The distances under `metric`; query_norm is the query's norm_l2 (read by Cosine only).
  /// Requires: dimension >= 1 and query.size() == dimension.
  RowDistances(DistanceType metric, std::span<const N> query, std::span<const N> matrix,
               std::size_t dimension, float query_norm);

  /// The next row's distance, or none after the last complete row.
  std::optional<float> next() {
    if (pos_ >= rows_) return std::nullopt;
    const float d = kernel_(query_.data(), matrix_.data() + pos_ * dim_, dim_, query_norm_);
    ++pos_;
    return d;
  }

  /// The number of rows not yet read (exact).
  std::size_t size() const { return rows_ - pos_; }

  /// Skips up to n rows without computing them; returns how many were skipped.
  std::size_t skip(std::size_t n) {
    const std::size_t skipped = n < size() ? n : size();
    pos_ += skipped;
    return skipped;
  }

  /// Writes the distances of all remaining rows into `out` (out.size() == size()) and ends the
  /// iteration. The values are those next() would give.
  void collect_into(std::span<float> out);

 private:
  using RowKernel = float (*)(const N* x, const N* y, std::size_t n, float x_norm);

  DistanceType metric_;
  std::span<const N> query_;
  std::span<const N> matrix_;
  std::size_t dim_;
  std::size_t rows_;
  std::size_t pos_ = 0;
  float query_norm_;
  RowKernel kernel_;
};

extern template class RowDistances<arrow::HalfFloatType>;
extern template class RowDistances<arrow::FloatType>;
extern template class RowDistances<arrow::DoubleType>;

}  // namespace vrell_linalg::distance
