#pragma once
// `vrell_index::vector::kmeans::train_kmeans`: k-means centroids for the index builders (IVF
// partitions over whole vectors, product-quantiser codebooks over sub-vectors). It caps the
// training set at k × sample_rate rows drawn uniformly at random (logged at info, target
// "vrell_index::vector::kmeans": "Sample m out of n to train kmeans of d dim, k clusters"), then
// trains with vrell_linalg::kmeans (tolerance 1e-4).
//
// Thread-safety: one call per generator at a time; separate calls share nothing.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vrell_core/result.hpp"
#include "vrell_linalg/distance.hpp"
#include "vrell_linalg/element.hpp"
#include "vrell_linalg/random.hpp"

namespace vrell_index::vector::kmeans {

/// k × dimension centroid values, row after row, trained over the rows of `values` (a flat
/// row-major array of `dimension` values per row). `rng` draws the sample only.
/// Errors: InvalidInput "KMeans: vectors of dimension 0 cannot be clustered"; InvalidInput
/// "KMeans: max_iters and redos must be at least 1, got max_iters=<i>, redos=<r>"; Index "KMeans: can
/// not train <k> centroids with <n> vectors, choose a smaller K (< <n>) instead"; Arrow with the
/// text of the training's error (for instance a sample_rate of 0: "Invalid argument error:
/// KMeans: training does not have sufficient data points: n(0) is smaller than k(<k>)").
template <vrell_linalg::FloatArrowType T>
vrell_core::Result<std::shared_ptr<vrell_linalg::FloatArray<T>>> train_kmeans(
    const std::shared_ptr<vrell_linalg::FloatArray<T>>& values, std::size_t dimension,
    std::size_t k, std::uint32_t max_iters, std::size_t redos, vrell_linalg::random::SmallRng& rng,
    vrell_linalg::distance::DistanceType distance_type, std::size_t sample_rate);

}  // namespace vrell_index::vector::kmeans
