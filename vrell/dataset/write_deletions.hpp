#pragma once
// The two last steps that the update and the merge-insert share: marking the replaced rows
// deleted in the fragments that held them, and committing the result as one `Update`.
//
// Thread-safety: both block the calling thread; the deletion pass fans out on the blocking pool.

#include <cstdint>
#include <memory>
#include <vector>

#include "vrell/dataset.hpp"
#include "vrell/dataset/write_rowids.hpp"
#include "vrell_core/result.hpp"
#include "vrell_table/format/fragment.hpp"

namespace vrell::dataset::write {

using vrell_table::format::fragment::Fragment;

/// What the deletion pass changed: fragments with a new deletion file, and the ids of fragments
/// whose every row is now deleted, each in the order the fragments' tasks finished.
struct DeletionOutcome {
  std::vector<Fragment> updated_fragments;
  std::vector<std::uint64_t> removed_fragment_ids;
};

/// Extends the deletions of every fragment of `dataset` (manifest order) that `row_ids` names,
/// at most 4 x CPU fragments at once; fragments it does not name are left alone. Errors: the
/// first failing fragment's (extend_deletions); the deletion files the other fragments wrote are
/// then deleted again.
[[nodiscard]] Result<DeletionOutcome> apply_deletions(const Dataset& dataset,
                                                      const utils::RowIdTreemap& row_ids);

/// Commits `Update` (removed ids, updated fragments, new fragments) with the dataset's version
/// as the read version, automatic feature flags, the commit time and 5 attempts, and returns a
/// copy of the handle at the committed version; `dataset` itself is not changed. Errors:
/// commit_transaction's (CommitConflict, storage errors). A commit that failed and cannot have
/// made a version (FailedCommit::maybe_committed false) first deletes the new fragments' data
/// files and the deletion files of `deletions`; an unknown outcome keeps them.
[[nodiscard]] Result<std::shared_ptr<Dataset>> commit_update(const Dataset& dataset,
                                                             DeletionOutcome deletions,
                                                             std::vector<Fragment> new_fragments);

}  // namespace vrell::dataset::write
