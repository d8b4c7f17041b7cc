#pragma once
// The one commit of index creation and optimisation.

#include <vector>

#include "vrell/dataset.hpp"
#include "vrell_core/result.hpp"

namespace vrell::index::internal {

/// Commits CreateIndex (`added`, `removed`) read at the dataset's version (default manifest
/// settings, 5 attempts) and, on success only, moves the dataset to the committed manifest.
/// Errors: commit_transaction's. Requires: exclusive access to the dataset.
[[nodiscard]] vrell_core::Result<void> commit_create_index(dataset::Dataset& dataset,
                                                           std::vector<dataset::Index> added,
                                                           std::vector<dataset::Index> removed);

}  // namespace vrell::index::internal
