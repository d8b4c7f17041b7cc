/*
 * Works out which rows an index search may return, from an optional filter and from the deletions
 * of the dataset. PreFilter::create compares the fragments the indices cover with the manifest and
 * spawns up to two tasks, one loading the filter mask and one building a block list of deleted
 * rows and vanished fragments. wait_for_ready must then succeed before filter_row_ids: it waits
 * for both results and combines them into one mask, kept under the mutex. filter_row_ids applies
 * that mask to candidate row ids.
 */
#include "vrell/index/prefilter.hpp"

#include <algorithm>
#include <unordered_map>

#include "platform/log/log.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell_core/utils/fan_out.hpp"

namespace vrell::index::prefilter {

using vrell_core::Error;
using vrell_core::utils::roaring::Bitmap;
namespace fan_out = vrell_core::utils::fan_out;
namespace runtime = vrell_core::utils::runtime;

namespace {

constexpr const char* kTarget = "vrell::index::prefilter";

// The block list: the deleted offsets of `with_deletions`, then every row of `missing`.
Result<std::shared_ptr<const RowIdTreeMap>> do_create_deletion_mask(
    const DatasetPtr& dataset, const std::vector<std::uint32_t>& missing,
    const std::vector<std::uint32_t>& with_deletions) {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "do_create_deletion_mask");
  std::unordered_map<std::uint32_t, dataset::fragment::FileFragment> by_id;
  for (auto& fragment : dataset->get_fragments()) {
    by_id.emplace(static_cast<std::uint32_t>(fragment.id()), std::move(fragment));
  }
  RowIdTreeMap map;
  std::optional<Error> failure;
  // Deletion vectors are read in parallel and folded into the map as they arrive. The order of
  // arrival does not matter, since each bitmap is stored under its own fragment id.
  fan_out::as_completed(
      runtime::blocking_pool(), with_deletions.size(), runtime::processor_count(),
      [&](std::size_t i) -> Result<std::pair<std::uint32_t, Bitmap>> {
        const std::uint32_t id = with_deletions[i];
        // at() relies on the id having a fragment, which holds because create_deletion_mask picks
        // these ids from the manifest of the same dataset.
        VRELL_ASSIGN_OR_RETURN(auto vector, by_id.at(id).get_deletion_vector());
        return std::pair{id, vector ? vector->to_bitmap() : Bitmap()};
      },
      [&](std::size_t, Result<std::pair<std::uint32_t, Bitmap>> r) {
        if (!r) {
          failure.emplace(std::move(r).error());
          // Returning false signals that no further results are wanted; the stored error is
          // returned once the fan-out ends.
          return false;
        }
        map.insert_bitmap(r->first, std::move(r->second));
        return true;
      });
  if (failure) return std::unexpected(std::move(*failure));
  // A fragment that an index covers but the manifest no longer lists has no deletion file to read,
  // so it is blocked whole.
  for (const std::uint32_t id : missing) map.insert_fragment(id);
  return std::make_shared<const RowIdTreeMap>(std::move(map));
}

}  // namespace

Bitmap covered_fragments(const dataset::Dataset& dataset,
                         std::span<const vrell_table::format::index::Index> indices) {
  // An index without a bitmap does not say what it covers, so one such index widens the answer to
  // every possible fragment id. An empty `indices` takes the other path and covers nothing.
  const bool all = std::any_of(indices.begin(), indices.end(),
                               [](const auto& index) { return !index.fragment_bitmap; });
  Bitmap covered;
  if (all) {
    // A manifest that never recorded its largest id still lists its fragments.
    std::uint32_t last = dataset.manifest->max_fragment_id;
    for (const auto& f : *dataset.manifest->fragments) {
      last = std::max(last, static_cast<std::uint32_t>(f.id));
    }
    // The end is exclusive, hence the + 1, and the sum is done in 64 bits so that the largest
    // 32-bit id does not wrap to 0. A recorded maximum of 0 with fragments 0, 1 and 5 listed gives
    // 0 to 5.
    covered.addRange(0, std::uint64_t{last} + 1);
    return covered;
  }
  for (const auto& index : indices) covered |= *index.fragment_bitmap;
  return covered;
}

// Sorts the covered fragments into gone, present with deletions, and untouched. For covered {0, 1,
// 2}, a manifest with 0 and 2, and a deletion file on 2 only, `missing` is {1} and
// `with_deletions` is {2}. Returns none when there is nothing to block.
std::optional<DeletionMaskTask> PreFilter::create_deletion_mask(DatasetPtr dataset,
                                                                const Bitmap& fragments) {
  std::unordered_map<std::uint32_t, const vrell_table::format::fragment::Fragment*> by_id;
  for (const auto& f : *dataset->manifest->fragments) {
    by_id.emplace(static_cast<std::uint32_t>(f.id), &f);
  }
  std::vector<std::uint32_t> missing;
  std::vector<std::uint32_t> with_deletions;
  vrell_core::utils::roaring::for_each(fragments, [&](std::uint32_t id) {
    const auto it = by_id.find(id);
    if (it == by_id.end()) {
      missing.push_back(id);
    } else if (it->second->deletion_file) {
      with_deletions.push_back(id);
    }
  });
  if (missing.empty() && with_deletions.empty()) return std::nullopt;
  // The task may run after this call has returned, so it owns the dataset pointer and both id
  // lists. `by_id` holds raw pointers into the manifest and is deliberately not captured.
  return DeletionMaskTask([dataset = std::move(dataset), missing = std::move(missing),
                           with_deletions = std::move(with_deletions)] {
    return do_create_deletion_mask(dataset, missing, with_deletions);
  });
}

std::shared_ptr<const PreFilter> PreFilter::create(
    DatasetPtr dataset, std::span<const vrell_table::format::index::Index> indices,
    std::unique_ptr<FilterLoader> loader) {
  auto out = std::shared_ptr<PreFilter>(new PreFilter());
  if (auto task = create_deletion_mask(dataset, covered_fragments(*dataset, indices))) {
    out->deletion_mask_ =
        vrell_core::utils::future::SharedPrerequisite<std::shared_ptr<const RowIdTreeMap>>::spawn(
            std::move(*task));
  }
  if (loader) {
    // Held by shared_ptr because a lambda that owns a unique_ptr cannot be copied.
    out->filter_mask_ = vrell_core::utils::future::SharedPrerequisite<RowIdMask>::spawn(
        [loader = std::shared_ptr<FilterLoader>(std::move(loader))] { return loader->load(); });
  }
  return out;
}

// Waits for the spawned tasks, whose errors are passed on, and builds the combined mask once;
// later calls find it and return early.
Result<void> PreFilter::wait_for_ready() const {
  if (filter_mask_) {
    VRELL_TRY(filter_mask_->wait_ready());
  }
  if (deletion_mask_) {
    VRELL_TRY(deletion_mask_->wait_ready());
  }
  // Taken only after both waits, so no thread holds the mutex while a task is still running.
  std::lock_guard lock(mutex_);
  if (combined_) return {};
  // Starts from a mask that passes every row, so a missing filter or missing deletions restrict
  // nothing. The deletions are added last, since assigning the filter mask replaces whatever was
  // there.
  RowIdMask mask = RowIdMask::all_rows();
  if (filter_mask_) mask = filter_mask_->get_ready();
  if (deletion_mask_) mask = std::move(mask).also_block(*deletion_mask_->get_ready());
  combined_ = std::move(mask);
  return {};
}

// Returns positions within `row_ids`, not the row ids themselves.
Result<std::vector<std::uint64_t>> PreFilter::filter_row_ids(
    std::span<const std::uint64_t> row_ids) const {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "filter_row_ids");
  std::lock_guard lock(mutex_);
  if (!combined_) {
    return std::unexpected(Error::internal("filter_row_ids called without call to wait_for_ready"));
  }
  // Without either list nothing is filtered, so each position is returned: ids {90, 12, 7} give
  // {0, 1, 2}.
  if (!combined_->allow_list && !combined_->block_list) {
    std::vector<std::uint64_t> all(row_ids.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
  }
  return combined_->selected_indices(row_ids);
}

}  // namespace vrell::index::prefilter
