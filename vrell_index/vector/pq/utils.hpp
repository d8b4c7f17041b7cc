#pragma once
// Product-quantiser codebook access, `vrell_index::vector::pq::utils`. A codebook holds, sub-vector
// after sub-vector, 2^num_bits centroids of dimension / num_sub_vectors values each. Also the
// split of a training matrix into sub-vector matrices.
//
// Thread-safety: pure functions over borrowed slices.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "vrell_linalg/distance/l2.hpp"
#include "vrell_linalg/matrix.hpp"
#include "vrell_linalg/vectors.hpp"

namespace vrell_index::vector::pq::utils {

/// The 2^num_bits centroids of sub-vector `sub_vector_idx`, borrowed from `codebook`.
/// Requires: sub_vector_idx < num_sub_vectors, and a codebook that holds the block.
template <typename N>
std::span<const N> get_sub_vector_centroids(std::span<const N> codebook, std::size_t dimension,
                                            std::uint32_t num_bits, std::size_t num_sub_vectors,
                                            std::size_t sub_vector_idx) {
  if (sub_vector_idx >= num_sub_vectors) {
    std::fprintf(stderr, "sub_vector idx: %zu, num_sub_vectors: %zu\n", sub_vector_idx,
                 num_sub_vectors);
    std::abort();
  }
  const std::size_t width = dimension / num_sub_vectors;
  const std::size_t block = (std::size_t{1} << num_bits) * width;
  return codebook.subspan(sub_vector_idx * block, block);
}

/// The squared L2 distance of `query_slice` (sub-vector `sub_vector_idx` of a query, of
/// dimension / num_sub_vectors values) to each centroid of that sub-vector, in centroid order:
/// one row of a product quantiser's distance table.
inline vrell_linalg::distance::RowDistances<arrow::FloatType> sub_vector_l2_distances(
    std::span<const float> codebook, std::size_t dimension, std::uint32_t num_bits,
    std::size_t num_sub_vectors, std::size_t sub_vector_idx, std::span<const float> query_slice) {
  const auto centroids = get_sub_vector_centroids<float>(codebook, dimension, num_bits,
                                                         num_sub_vectors, sub_vector_idx);
  return vrell_linalg::distance::l2::L2<arrow::FloatType>::l2_batch(query_slice, centroids,
                                                                    dimension / num_sub_vectors);
}

/// The training matrix cut into m sub-vector matrices, copied: array j holds columns j × w to
/// (j + 1) × w − 1 of every row, rows in order (w = columns / m; later columns belong to none).
/// With no rows every array is empty. Requires: m >= 1 and a matrix that is not transposed.
template <vrell_linalg::FloatArrowType T>
std::vector<std::shared_ptr<vrell_linalg::FloatArray<T>>> divide_to_subvectors(
    const vrell_linalg::matrix::MatrixView<T>& data, std::size_t m) {
  using N = vrell_linalg::Native<T>;
  const std::size_t d = data.stored_columns();
  const std::size_t rows = static_cast<std::size_t>(data.stored()->length()) / d;
  const std::size_t width = d / m;
  const N* values = data.stored()->raw_values();
  std::vector<std::shared_ptr<vrell_linalg::FloatArray<T>>> out;
  out.reserve(m);
  for (std::size_t j = 0; j < m; ++j) {
    std::vector<N> sub;
    sub.reserve(rows * width);
    for (std::size_t r = 0; r < rows; ++r) {
      const N* start = values + r * d + j * width;
      sub.insert(sub.end(), start, start + width);
    }
    out.push_back(vrell_linalg::vectors::array_from<T>(std::move(sub)));
  }
  return out;
}

}  // namespace vrell_index::vector::pq::utils
