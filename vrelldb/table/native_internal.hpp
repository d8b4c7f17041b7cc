#pragma once
// Helpers the native table's operation files share.

#include "vrell/dataset.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrelldb/error.hpp"

namespace vrelldb::table::internal {

/// Commits `transaction` (read version: the dataset's) with the commit loop's defaults (feature
/// flags set, no fixed time, 5 attempts) and puts the committed manifest into `dataset`.
[[nodiscard]] Result<void> commit_into(vrell::dataset::Dataset& dataset,
                                       const vrell::dataset::transaction::Transaction& transaction);

}  // namespace vrelldb::table::internal
