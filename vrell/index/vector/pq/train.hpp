#pragma once
// The product quantiser of an IVF_PQ build: taken from the build parameters when a codebook is
// given, otherwise trained by k-means (under L2) over a sample of 2^num_bits × sample_rate
// vectors of the column, drawn independently of the IVF sample. L2 and Cosine indexes train on
// residuals (vector minus its nearest IVF centroid; Cosine normalises first) and their
// quantiser is L2; a Dot index trains on the vectors themselves and its quantiser is Dot, so
// rows are coded without residuals and a search subtracts no centroid (see coding_quantizer).
// Progress is logged at info, target "vrell::index::vector::pq".
//
// Thread-safety: pure function; blocks the calling thread and fans out on the engine's pools.

#include <arrow/array.h>

#include <cstddef>
#include <memory>
#include <string_view>

#include "vrell/dataset.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/vector/pq/builder.hpp"
#include "vrell_index/vector/pq/quantizer.hpp"

namespace vrell::index::vector::pq {

using vrell_index::vector::pq::ProductQuantizerPtr;
using vrell_index::vector::pq::builder::PQBuildParams;
using vrell_linalg::distance::DistanceType;

/// The quantiser that codes the rows of an index scored by `pq`: `pq` itself for L2; for Dot
/// one that scores as `pq` but codes each sub-vector as its nearest codebook entry (by L2), so
/// that the codes stand for the vectors whatever the query. Appending rows to an index uses it
/// as the build does. Errors: Internal for a quantiser of an unknown type.
[[nodiscard]] vrell_core::Result<ProductQuantizerPtr> coding_quantizer(ProductQuantizerPtr pq);

/// The quantiser of a build over `column` of dimension `dimension`. `residual_centroids` (null
/// for none) are the IVF centroids residuals are taken against.
/// Errors: Index "Wrong codebook data type: <type>"; ProductQuantizerImpl::try_new's for a given
/// codebook; the sampling's; InvalidInput "PQ training data must not contain null vectors, found
/// <n>"; Arrow for a failed normalisation; the residual's and the training's (Index "PQ builder:
/// ...", the k-means errors).
[[nodiscard]] vrell_core::Result<ProductQuantizerPtr> build_pq_model(
    const vrell::dataset::Dataset& dataset, std::string_view column, std::size_t dimension,
    DistanceType metric_type, const PQBuildParams& params,
    const std::shared_ptr<arrow::FixedSizeListArray>& residual_centroids);

}  // namespace vrell::index::vector::pq
