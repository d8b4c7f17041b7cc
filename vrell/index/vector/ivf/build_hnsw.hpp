#pragma once
// The IVF_HNSW build of one vector column: the IVF model and quantiser of an IVF_PQ build, then
// one HNSW graph per partition written as "index.idx" and "auxiliary.idx" under
// "_indices/<index id>". Until the graph index exists the build answers NotSupported; its body
// lives in build_hnsw.cpp, which the graph index replaces.
//
// Thread-safety: one build per index id.

#include <string_view>

#include "vrell/dataset.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/vector/hnsw/build_params.hpp"
#include "vrell_index/vector/ivf/build_params.hpp"
#include "vrell_index/vector/pq/builder.hpp"
#include "vrell_linalg/distance.hpp"

namespace vrell::index::vector::ivf {

/// Errors: NotSupported "Build Vector Index: IVF_HNSW indexes are not supported yet".
[[nodiscard]] vrell_core::Result<void> build_ivf_hnsw_index(
    const vrell::dataset::Dataset& dataset, std::string_view column, std::string_view name,
    std::string_view uuid, vrell_linalg::distance::DistanceType metric_type,
    const vrell_index::vector::ivf::builder::IvfBuildParams& ivf_params,
    const vrell_index::vector::hnsw::builder::HnswBuildParams& hnsw_params,
    const vrell_index::vector::pq::builder::PQBuildParams& pq_params);

}  // namespace vrell::index::vector::ivf
