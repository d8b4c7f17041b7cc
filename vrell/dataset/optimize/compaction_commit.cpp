// Compaction's commit (index remapping, then one Rewrite of every task) and the whole run.

#include <fmt/format.h>

#include <mutex>

#include "vrell/dataset/index/remapper.hpp"
#include "vrell/dataset/optimize/compaction.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/dataset/write_fragments.hpp"
#include "vrell/index/remap_index.hpp"
#include "vrell/io/commit.hpp"
#include "vrell/io/commit/version_claim.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"

namespace vrell::dataset::optimize {

namespace rt = vrell_core::utils::runtime;

namespace {

/// Deletes what a compaction that committed nothing wrote: the data files of its new fragments
/// and the directories of its remapped indexes (best effort: what stays is swept by a later
/// cleanup of old versions once old).
void remove_written(const Dataset& dataset, const std::vector<Fragment>& fragments,
                    const std::vector<transaction::RewrittenIndex>& indexes) {
  write::remove_data_files(*dataset.object_store, dataset.base, fragments);
  for (const auto& index : indexes) vrell::index::remove_index_files(dataset, index.new_id);
}

std::vector<Fragment> new_fragments_of(const std::vector<RewriteResult>& results) {
  std::vector<Fragment> out;
  for (const auto& r : results) out.insert(out.end(), r.new_fragments.begin(), r.new_fragments.end());
  return out;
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
  const std::vector<Fragment> written = new_fragments_of(results);
  for (auto& r : results) {
    stats.fragments_removed += r.stats.fragments_removed;
    stats.fragments_added += r.stats.fragments_added;
    stats.files_removed += r.stats.files_removed;
    stats.files_added += r.stats.files_added;
    row_ids.merge(r.row_id_map);
    for (const auto& f : r.old_fragments) affected.push_back(f.id);
    groups.push_back({std::move(r.old_fragments), std::move(r.new_fragments)});
  }
  if (!remap_options) remap_options = std::make_shared<const index::DatasetIndexRemapperOptions>();
  auto rewritten = [&]() -> Result<std::vector<transaction::RewrittenIndex>> {
    VRELL_ASSIGN_OR_RETURN(auto remapper, remap_options->create_remapper(dataset));
    return remapper->remap_indices(std::move(row_ids), affected);
  }();
  if (!rewritten) {
    remove_written(dataset, written, {});
    return std::unexpected(std::move(rewritten).error());
  }
  const std::vector<transaction::RewrittenIndex> indexes = *rewritten;
  const auto t = transaction::Transaction::create(
      dataset.manifest->version,
      transaction::operation::Rewrite{std::move(groups), std::move(*rewritten)}, std::nullopt);
  auto committed = io::commit::try_commit_transaction(dataset, *dataset.object_store,
                                                      *dataset.commit_handler, t, {});
  if (!committed) {
    // Every failure that is known to have committed nothing deletes what the rewrite wrote.
    if (!committed.error().maybe_committed) remove_written(dataset, written, indexes);
    return std::unexpected(std::move(committed.error().error));
  }
  dataset.manifest = std::make_shared<const Manifest>(std::move(*committed));
  return stats;
}

Result<CompactionStats> compact_files(Dataset& dataset, CompactionOptions options,
                                      std::shared_ptr<const IndexRemapperOptions> remap_options) {
  if (options.deletion_threshold >= 1.0F) options.materialize_deletions = false;
  // Held until the Rewrite commits: cleanups then keep the versions after the planned one (the
  // ReserveFragments commits of the tasks among them), which the Rewrite's commit must read.
  VRELL_ASSIGN_OR_RETURN(const auto claim,
                         io::commit::VersionClaim::take(*dataset.object_store, dataset.base,
                                                        dataset.manifest->version));
  VRELL_ASSIGN_OR_RETURN(auto plan, plan_compaction(dataset, options));
  if (plan.tasks.empty()) return CompactionStats{};
  // Every task reads the planned version, and the Rewrite is built on it too.
  const Dataset snapshot = dataset;
  // The fragments of the tasks that finished: when another task fails, nothing will name them.
  std::mutex mutex;
  std::vector<Fragment> finished;
  auto results = vrell_core::utils::fan_out::in_order(
      rt::blocking_pool(), plan.tasks.size(), std::max<std::uint64_t>(options.num_threads, 1),
      [&](std::size_t i) {
        auto result = rewrite_files(snapshot, plan.tasks[i], options);
        if (result) {
          std::lock_guard lock(mutex);
          finished.insert(finished.end(), result->new_fragments.begin(),
                          result->new_fragments.end());
        }
        return result;
      });
  if (!results) {
    remove_written(dataset, finished, {});
    return std::unexpected(std::move(results).error());
  }
  return commit_compaction(dataset, std::move(*results), std::move(remap_options));
}

}  // namespace vrell::dataset::optimize
