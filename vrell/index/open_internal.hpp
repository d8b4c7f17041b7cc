#pragma once
// The vector half of open_generic_index (open_vector.cpp): the cached vector index, and the
// vector opener, each as a generic index.

#include <memory>
#include <optional>
#include <string_view>

#include "vrell/dataset.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/index.hpp"

namespace vrell::index::internal {

/// The vector index cached under `uuid`, as a generic index, or none.
std::shared_ptr<const vrell_index::Index> cached_vector_index(const dataset::Dataset& dataset,
                                                              std::string_view uuid);

/// The vector index `uuid` on `column`, opened (and cached) by the vector opener.
[[nodiscard]] vrell_core::Result<std::shared_ptr<const vrell_index::Index>> open_vector_as_index(
    const dataset::Dataset& dataset, std::string_view column, std::string_view uuid);

}  // namespace vrell::index::internal
