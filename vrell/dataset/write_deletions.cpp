// The deletion pass and the `Update` commit shared by the update and the merge-insert.

#include "vrell/dataset/write_deletions.hpp"

#include <mutex>
#include <optional>

#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/dataset/write_dataset.hpp"
#include "vrell/dataset/write_fragments.hpp"
#include "vrell/dataset/written_files.hpp"
#include "vrell/io/commit.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"

namespace vrell::dataset::write {

namespace fan_out = vrell_core::utils::fan_out;
namespace runtime = vrell_core::utils::runtime;
using fragment::FileFragment;

namespace {

/// The outcome of one fragment's task: unchanged, modified (its metadata) or removed (its id).
struct FragmentOutcome {
  std::optional<Fragment> modified;
  std::optional<std::uint64_t> removed;
};

/// Deletes the files an Update that made no version wrote: its new fragments' data files and the
/// deletion files of the fragments it changed.
void remove_written(const Dataset& dataset, const transaction::operation::Update& update) {
  remove_data_files(*dataset.object_store, dataset.base, update.new_fragments);
  remove_new_files(dataset, update.updated_fragments);
}

}  // namespace

Result<DeletionOutcome> apply_deletions(const Dataset& dataset,
                                        const utils::RowIdTreemap& row_ids) {
  const auto bitmaps = utils::split_by_fragment(row_ids);
  const std::vector<FileFragment> fragments = dataset.get_fragments();
  // Every new deletion file, recorded by its task: results that finish after another task failed
  // never reach the sink.
  std::mutex mutex;
  std::vector<Fragment> written;
  auto task = [&](std::size_t i) -> Result<FragmentOutcome> {
    const FileFragment& fragment = fragments[i];
    const auto found = bitmaps.find(static_cast<std::uint32_t>(fragment.id()));
    if (found == bitmaps.end()) return FragmentOutcome{};
    VRELL_ASSIGN_OR_RETURN(auto extended, fragment.extend_deletions(found->second));
    if (!extended) return FragmentOutcome{std::nullopt, fragment.id()};
    {
      const std::lock_guard lock(mutex);
      written.push_back(extended->metadata());
    }
    return FragmentOutcome{extended->metadata(), std::nullopt};
  };
  DeletionOutcome outcome;
  std::optional<vrell_core::Error> failure;
  fan_out::as_completed(runtime::blocking_pool(), fragments.size(), 4 * runtime::processor_count(),
                        task, [&](std::size_t, Result<FragmentOutcome> r) {
                          if (!r) {
                            failure.emplace(std::move(r).error());
                            return false;
                          }
                          if (r->modified)
                            outcome.updated_fragments.push_back(std::move(*r->modified));
                          if (r->removed) outcome.removed_fragment_ids.push_back(*r->removed);
                          return true;
                        });
  if (failure) {
    remove_new_files(dataset, written);
    return std::unexpected(std::move(*failure));
  }
  return outcome;
}

Result<std::shared_ptr<Dataset>> commit_update(const Dataset& dataset, DeletionOutcome deletions,
                                               std::vector<Fragment> new_fragments) {
  namespace tx = vrell::dataset::transaction;
  const tx::Transaction transaction = tx::Transaction::create(
      dataset.manifest->version,
      tx::Operation{tx::operation::Update{std::move(deletions.removed_fragment_ids),
                                          std::move(deletions.updated_fragments),
                                          std::move(new_fragments)}},
      std::nullopt);
  auto committed = io::commit::try_commit_transaction(dataset, *dataset.object_store,
                                                      *dataset.commit_handler, transaction, {},
                                                      io::commit::CommitParams{kCommitAttempts});
  if (!committed) {
    // The retries inside the commit reuse these files; once it failed for good, nothing will
    // name them, unless the outcome is unknown.
    if (!committed.error().maybe_committed) {
      remove_written(dataset, *transaction.operation.as<tx::operation::Update>());
    }
    return std::unexpected(std::move(committed.error().error));
  }
  auto out = std::make_shared<Dataset>(dataset);
  out->manifest =
      std::make_shared<const vrell_table::format::manifest::Manifest>(std::move(*committed));
  return out;
}

}  // namespace vrell::dataset::write
