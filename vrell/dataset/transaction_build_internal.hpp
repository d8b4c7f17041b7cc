#pragma once
// The working state of Transaction::build_manifest while it applies an operation, shared by the
// files that apply the kinds (transaction_build.cpp, transaction_rewrite.cpp).

#include <cstdint>
#include <vector>

#include "vrell/dataset/transaction.hpp"

namespace vrell::dataset::transaction::build_internal {

struct Working {
  const Manifest* current = nullptr;  ///< null when a dataset is created
  std::uint64_t next_id = 0;          ///< the next fresh fragment id
  std::vector<Fragment> fragments;    ///< the new list, sorted at the end
  std::vector<Index> indices;         ///< the new index list
  /// Per group of a Rewrite, in group order: the ids its new fragments took in `fragments`.
  std::vector<std::vector<std::uint64_t>> rewritten_ids;

  /// Appends `f`, giving it the next fresh id when its id is 0.
  void add_fresh(Fragment f) {
    if (f.id == 0) f.id = next_id++;
    fragments.push_back(std::move(f));
  }
  void add_fresh(const std::vector<Fragment>& added) {
    for (const Fragment& f : added) add_fresh(f);
  }
  /// Appends copies of the current manifest's fragments. Requires: a current manifest.
  void copy_current() {
    fragments.insert(fragments.end(), current->fragments->begin(), current->fragments->end());
  }
};

/// The commit time in nanoseconds since the Unix epoch (now when none). Errors: InvalidInput for
/// a time before the epoch, where the count is not defined.
[[nodiscard]] Result<unsigned __int128> commit_nanos(const ManifestWriteParams& params);

/// The group rule of a Rewrite: each group's old fragments replaced by its new ones (in place
/// when they form a run, else removed and the new ones appended). Errors: InvalidInput for a
/// group without old fragments; CommitConflict for a first old fragment not in the list.
[[nodiscard]] Result<void> rewrite_fragments(Working& w, const operation::Rewrite& op);

/// The index rule of a Rewrite: every rewritten index takes its new id and a bitmap with the
/// groups' old ids replaced by the ids their new fragments took (a fresh id for an id of 0).
/// Requires: rewrite_fragments ran first. Errors: the InvalidInput texts of the rule.
[[nodiscard]] Result<void> rewrite_indices(Working& w, const operation::Rewrite& op);

}  // namespace vrell::dataset::transaction::build_internal
