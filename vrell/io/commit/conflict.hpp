#pragma once
// `vrell::io::commit`: the checks a commit makes against the transactions committed after its
// read version, and the rule that decides whether an index's fragment bitmap can be carried
// forward as stored.
//
// Thread-safety: pure functions of their arguments.

#include <cstdint>
#include <optional>

#include "vrell/dataset/transaction.hpp"
#include "vrell_core/result.hpp"
#include "vrell_table/format/index.hpp"
#include "vrell_table/format/manifest.hpp"

namespace vrell::io::commit {

using vrell::dataset::transaction::Transaction;
using vrell_core::Result;

/// Whether `transaction` may commit after `other`, committed at `other_version` (none when that
/// version has no transaction file). Errors: Internal "There was a conflicting transaction at
/// version <v>, and it was missing transaction metadata." when `other` is none (whatever the
/// kinds); CommitConflict (version `other_version`) "There was a concurrent commit that
/// conflicts with this one and it cannot be automatically resolved. Please rerun the operation
/// off the latest version of the table.\n Transaction: <debug>\n Conflicting Transaction:
/// Some(<debug>)" when they conflict.
[[nodiscard]] Result<void> check_transaction(const Transaction& transaction,
                                             std::uint64_t other_version,
                                             const std::optional<Transaction>& other);

/// True when the index's fragment bitmap must be computed again: no writer version, no bitmap,
/// or a writer older than 0.8.15.
bool must_recalculate_fragment_bitmap(
    const vrell_table::format::index::Index& index,
    const std::optional<vrell_table::format::manifest::WriterVersion>& writer_version);

}  // namespace vrell::io::commit
