#pragma once
// `vrell::index::vector::build_vector_index`: the build driver. It recognises the stage list by
// its tail (params.hpp) and runs the IVF_PQ build (ivf/build.hpp) or the IVF_HNSW build
// (ivf/build_hnsw.hpp), inside the debug span "build_vector_index" (target
// "vrell::index::vector", fields column, name, uuid, params). It only writes files under
// "_indices/<uuid>"; committing the index is the caller's business.
//
// Thread-safety: one build per index id; a build blocks the calling thread.

#include <string_view>

#include "vrell/dataset.hpp"
#include "vrell/index/vector/params.hpp"
#include "vrell_core/result.hpp"

namespace vrell::index::vector {

/// Builds the index of `column` named `name` under the index id `uuid` (hyphenated text).
/// Errors, before anything is written: Index "Build Vector Index: must have at least 1 stage";
/// Index "Build Vector Index: invalid stages: <stages debug>"; then the build's.
[[nodiscard]] vrell_core::Result<void> build_vector_index(const vrell::dataset::Dataset& dataset,
                                                          std::string_view column,
                                                          std::string_view name,
                                                          std::string_view uuid,
                                                          const VectorIndexParams& params);

}  // namespace vrell::index::vector
