// Compaction's commit (index remapping, then one Rewrite of every task) and the whole run.

#include <fmt/format.h>

#include "vrell/dataset/index/remapper.hpp"
#include "vrell/dataset/optimize/compaction.hpp"
#include "vrell/dataset/transaction.hpp"
#include "platform/log/log.hpp"
#include "vrell/io/commit.hpp"
#include "vrell/io/commit/version_claim.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"

namespace vrell::dataset::optimize {

namespace rt = vrell_core::utils::runtime;

namespace {

constexpr const char* kTarget = "vrell::dataset::optimize";

/// The data files the rewrite wrote, of a compaction that committed nothing (best effort: what
/// stays is swept by a later cleanup of old versions).
void remove_new_files(const Dataset& dataset, const std::vector<Fragment>& fragments) {
  for (const Fragment& f : fragments) {
    for (const auto& file : f.files) {
      auto path = dataset.data_dir().child(file.path);
      if (!path) continue;
      if (auto removed = dataset.object_store->inner->delete_object(*path); !removed) {
        ZORV_WARN(kTarget, "could not remove {} of a compaction that committed nothing: {}",
                  path->to_string(), removed.error().to_string());
      }
    }
  }
}

}  // namespace

Result<CompactionStats> commit_compaction(
    Dataset& dataset, std::vector<RewriteResult> results,
    std::shared_ptr<const IndexRemapperOptions> remap_options) {
  CompactionStats stats;
  if (results.empty()) return stats;
  std::vector<transaction::RewriteGroup> groups;
  RowIdMap row_ids;
  std::size_t mapped = 0;
  for (const auto& r : results) mapped += r.row_id_map.size();
  row_ids.reserve(mapped);
  std::vector<std::uint64_t> affected;
  std::vector<Fragment> written;
  for (auto& r : results) {
    written.insert(written.end(), r.new_fragments.begin(), r.new_fragments.end());
    stats.fragments_removed += r.stats.fragments_removed;
    stats.fragments_added += r.stats.fragments_added;
    stats.files_removed += r.stats.files_removed;
    stats.files_added += r.stats.files_added;
    row_ids.merge(r.row_id_map);
    for (const auto& f : r.old_fragments) affected.push_back(f.id);
    groups.push_back({std::move(r.old_fragments), std::move(r.new_fragments)});
  }
  if (!remap_options) remap_options = std::make_shared<const index::DatasetIndexRemapperOptions>();
  VRELL_ASSIGN_OR_RETURN(auto remapper, remap_options->create_remapper(dataset));
  VRELL_ASSIGN_OR_RETURN(auto rewritten, remapper->remap_indices(std::move(row_ids), affected));
  const auto t = transaction::Transaction::create(
      dataset.manifest->version,
      transaction::operation::Rewrite{std::move(groups), std::move(rewritten)}, std::nullopt);
  auto committed = io::commit::commit_transaction(dataset, *dataset.object_store,
                                                  *dataset.commit_handler, t, {});
  if (!committed) {
    // A conflict is decided before any manifest is written; other failures may have committed.
    if (committed.error().kind() == vrell_core::error::ErrorKind::CommitConflict) {
      remove_new_files(dataset, written);
    }
    return std::unexpected(std::move(committed).error());
  }
  dataset.manifest = std::make_shared<const Manifest>(std::move(*committed));
  return stats;
}

Result<CompactionStats> compact_files(Dataset& dataset, CompactionOptions options,
                                      std::shared_ptr<const IndexRemapperOptions> remap_options) {
  if (options.deletion_threshold >= 1.0F) options.materialize_deletions = false;
  // Held until the Rewrite commits: cleanups then keep the versions after the planned one (the
  // ReserveFragments commits of the tasks among them), which the Rewrite's commit must read.
  VRELL_ASSIGN_OR_RETURN(
      const auto claim,
      io::commit::VersionClaim::take(dataset.object_store, dataset.base, dataset.manifest->version));
  VRELL_ASSIGN_OR_RETURN(auto plan, plan_compaction(dataset, options));
  if (plan.tasks.empty()) return CompactionStats{};
  // Every task reads the planned version, and the Rewrite is built on it too.
  const Dataset snapshot = dataset;
  VRELL_ASSIGN_OR_RETURN(
      auto results,
      vrell_core::utils::fan_out::in_order(
          rt::blocking_pool(), plan.tasks.size(), std::max<std::uint64_t>(options.num_threads, 1),
          [&](std::size_t i) { return rewrite_files(snapshot, plan.tasks[i], options); }));
  return commit_compaction(dataset, std::move(results), std::move(remap_options));
}

}  // namespace vrell::dataset::optimize
