// Optimisation of a native table: compaction, pruning of old versions, index optimisation. Each
// action holds the write lock for its whole run; All runs the three one after the other.

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "vrell/dataset/cleanup/cleanup.hpp"
#include "vrelldb/table/native_table.hpp"

namespace vrelldb::table {

namespace {

Result<OptimizeOutcome> compact(const DatasetConsistencyWrapper& dataset,
                                const OptimizeAction::Compact& action) {
  // Refused before the write guard is requested, so this mistake is reported without waiting for
  // other users of the table.
  if (action.options.target_rows_per_fragment == 0) {
    return std::unexpected(Error::invalid_input("target_fragment_rows must be at least 1"));
  }
  ZORV_ASSIGN_OR_RETURN(auto guard, dataset.get_mut());
  auto stats =
      vrell::dataset::optimize::compact_files(*guard, action.options, action.remapper_options);
  if (!stats) return std::unexpected(Error(std::move(stats).error()));
  // Only the compaction half of the outcome is filled; the empty second half tells the caller that
  // no pruning took place.
  return OptimizeOutcome{*stats, std::nullopt};
}

Result<OptimizeOutcome> prune(const DatasetConsistencyWrapper& dataset,
                              const OptimizeAction::Prune& action) {
  ZORV_ASSIGN_OR_RETURN(auto guard, dataset.get_mut());
  auto stats = guard->cleanup_old_versions(action.age_cutoff, action.remove_unverified);
  if (!stats) return std::unexpected(Error(std::move(stats).error()));
  // The counterpart of compact: the first half stays empty, and the engine's statistics are cut
  // down to bytes and versions removed.
  return OptimizeOutcome{std::nullopt,
                         RemovalCounts{stats->bytes_removed, stats->versions_removed}};
}

Result<OptimizeOutcome> optimize_indices(const DatasetConsistencyWrapper& dataset,
                                         const OptimizeAction::Index& action) {
  ZORV_ASSIGN_OR_RETURN(auto guard, dataset.get_mut());
  // Doubled braces print as single ones, so a value of 1 is logged as OptimizeOptions {
  // num_indices_to_merge: 1 }.
  ZORV_INFO("vrelldb::table",
            "VrellDB: optimizing indices: OptimizeOptions {{ num_indices_to_merge: {} }}",
            action.options.num_indices_to_merge);
  auto optimized = guard->optimize_indices(vrell_index::optimize::OptimizeOptions{
      static_cast<std::size_t>(action.options.num_indices_to_merge)});
  if (!optimized) return std::unexpected(Error(std::move(optimized).error()));
  // Index optimisation has no figures to report, so both halves stay empty.
  return OptimizeOutcome{};
}

}  // namespace

Result<OptimizeOutcome> NativeTable::optimize(OptimizeAction action) const {
  if (std::holds_alternative<OptimizeAction::All>(action.action)) {
    // Each step calls back into this method with that action's default settings and releases its
    // guard before the next begins, so other callers can get in between. If a later step fails,
    // its error is returned, but the work of the earlier ones stays.
    ZORV_ASSIGN_OR_RETURN(auto compacted, optimize(OptimizeAction{OptimizeAction::Compact{}}));
    ZORV_ASSIGN_OR_RETURN(auto pruned, optimize(OptimizeAction{OptimizeAction::Prune{}}));
    ZORV_TRY(optimize(OptimizeAction{OptimizeAction::Index{}}));
    // Joins the two halves: compaction figures from the first step, pruning figures from the
    // second.
    return OptimizeOutcome{compacted.compaction, pruned.pruning};
  }
  if (const auto* c = std::get_if<OptimizeAction::Compact>(&action.action))
    return compact(dataset_, *c);
  if (const auto* p = std::get_if<OptimizeAction::Prune>(&action.action))
    return prune(dataset_, *p);
  // Index is what remains after the tests above. A new alternative in the variant needs a branch
  // before this line, or std::get throws.
  return optimize_indices(dataset_, std::get<OptimizeAction::Index>(action.action));
}

}  // namespace vrelldb::table
