#pragma once
// Product-quantiser codebook access, `vrell_index::vector::pq::utils`. A codebook holds, sub-vector
// after sub-vector, 2^num_bits centroids of dimension / num_sub_vectors values each.
//
// Thread-safety: pure functions over borrowed slices.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "vrell_linalg/distance/l2.hpp"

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

}  // namespace vrell_index::vector::pq::utils
