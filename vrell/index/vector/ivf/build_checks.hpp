#pragma once
// The checks an IVF_PQ build makes before it reads any data: the parameter combinations, the
// values k-means and the quantiser cannot work with, and the indexed column's type.
//
// Thread-safety: pure functions.

#include <cstddef>

#include "vrell/dataset.hpp"
#include "vrell_core/datatypes/field.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/vector/ivf/build_params.hpp"
#include "vrell_index/vector/pq/builder.hpp"

namespace vrell::index::vector::ivf {

using vrell_index::vector::ivf::builder::IvfBuildParams;
using vrell_index::vector::pq::builder::PQBuildParams;

/// The field of `column`, a FixedSizeList of Float16, Float32 or Float64.
/// Errors: IO "Building index: column <c> does not exist in dataset: <dataset debug>"; Index
/// "VectorIndex requires the column data type to be fixed size list of f16/f32/f64, got <item
/// type>"; Index "VectorIndex requires the column data type to be fixed size list of float32s,
/// got <type>".
[[nodiscard]] vrell_core::Result<vrell_core::datatypes::field::Field> sanity_check(
    const vrell::dataset::Dataset& dataset, std::string_view column);

/// The combinations of precomputed inputs, in this order. Errors (Index):
/// "precomputed_partitions_file requires centroids to be set"; "precomputed_shuffle_buffers
/// requires centroids AND codebook to be set"; "precomputed_shuffle_buffers and
/// precomputed_partitons_file are mutually exclusive".
[[nodiscard]] vrell_core::Result<void> sanity_check_params(const IvfBuildParams& ivf,
                                                           const PQBuildParams& pq);

/// The values a build cannot run with, refused before any data is read. Errors (InvalidInput):
/// "num_partitions must be at least 1"; "IVF max_iters must be at least 1 to train centroids"
/// (no centroids given); "num_bits must be between 1 and 8, got <n>"; "num_sub_vectors must be at
/// least 1"; "PQ max_iters must be at least 1 to train a codebook" (no codebook given);
/// NotSupported "num_bits <n> is not supported, only 8" for the widths the quantiser cannot
/// encode.
[[nodiscard]] vrell_core::Result<void> check_build_values(const IvfBuildParams& ivf,
                                                          const PQBuildParams& pq);

/// Errors: InvalidInput "num_sub_vectors <m> does not divide the dimension <d>".
[[nodiscard]] vrell_core::Result<void> check_dimension(const PQBuildParams& pq,
                                                       std::size_t dimension);

}  // namespace vrell::index::vector::ivf
