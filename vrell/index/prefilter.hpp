#pragma once
// `vrell::index::prefilter::PreFilter`: which row ids an index search may return. An index holds
// the row ids it was built from; since then rows may have been deleted, fragments removed, and
// the query may carry a filter. A prefilter holds up to two masks, each computed in the
// background from the moment the prefilter is made:
//   - the deletion mask: a block list of the deleted rows of the fragments the indexes cover,
//     and every row of covered fragments that no longer exist;
//   - the filter mask: what a FilterLoader produces (the rows a filter allows).
// A prefilter with neither is empty: searches skip it. Otherwise a search calls wait_for_ready
// and then filter_row_ids over its candidates.
//
// Covered fragments: every id from 0 through the largest fragment id (the manifest's
// max_fragment_id, or a larger id of a listed fragment) when an index has no fragment bitmap;
// otherwise the union of the bitmaps.
//
// A mask with neither list (a loader may answer one) lets every row pass.
//
// Lifetime: holds no reference to the dataset beyond its computations, which keep a copy of the
// handle until they end; the computations run to their end even when nobody waits.
// Thread-safety: every operation may run on any thread at once; the combined mask is computed
// once, by the first successful wait_for_ready.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "vrell/dataset.hpp"
#include "vrell_core/result.hpp"
#include "vrell_core/utils/future.hpp"
#include "vrell_core/utils/mask.hpp"
#include "vrell_core/utils/roaring.hpp"

namespace vrell::index::prefilter {

using vrell_core::Result;
using vrell_core::utils::mask::RowIdMask;
using vrell_core::utils::mask::RowIdTreeMap;
using DatasetPtr = std::shared_ptr<const dataset::Dataset>;

/// Produces the filter mask; consumed by its one call of `load`, which may block.
class FilterLoader {
 public:
  virtual ~FilterLoader() = default;
  [[nodiscard]] virtual Result<RowIdMask> load() = 0;
};

/// The computation of a deletion mask, not yet started.
using DeletionMaskTask = std::move_only_function<Result<std::shared_ptr<const RowIdTreeMap>>()>;

class PreFilter {
 public:
  /// Starts the computations for the fragments `indices` cover and for `loader` (none: no filter
  /// mask) and returns at once.
  [[nodiscard]] static std::shared_ptr<const PreFilter> create(
      DatasetPtr dataset, std::span<const vrell_table::format::index::Index> indices,
      std::unique_ptr<FilterLoader> loader);

  /// The computation of the block list for the fragments in `fragments`, or none when no listed
  /// fragment has a deletion file and every one still exists. Reads nothing itself.
  static std::optional<DeletionMaskTask> create_deletion_mask(
      DatasetPtr dataset, const vrell_core::utils::roaring::Bitmap& fragments);

  /// Neither mask: nothing to filter.
  bool is_empty() const { return !deletion_mask_ && !filter_mask_; }

  /// Waits for both computations and combines them, once. Errors: PrerequisiteFailed with the
  /// failing computation's text (the filter's first), every time after such a failure too.
  [[nodiscard]] Result<void> wait_for_ready() const;

  /// The ascending positions of the row ids that pass. Errors: Internal "filter_row_ids called
  /// without call to wait_for_ready" before a successful wait_for_ready.
  [[nodiscard]] Result<std::vector<std::uint64_t>> filter_row_ids(
      std::span<const std::uint64_t> row_ids) const;

 private:
  template <typename T>
  using Prerequisite = std::shared_ptr<vrell_core::utils::future::SharedPrerequisite<T>>;

  PreFilter() = default;

  Prerequisite<std::shared_ptr<const RowIdTreeMap>> deletion_mask_;
  Prerequisite<RowIdMask> filter_mask_;
  mutable std::mutex mutex_;
  mutable std::optional<RowIdMask> combined_;
};

using PreFilterPtr = std::shared_ptr<const PreFilter>;

/// The covered fragment ids of `indices` (see the file comment).
vrell_core::utils::roaring::Bitmap covered_fragments(
    const dataset::Dataset& dataset, std::span<const vrell_table::format::index::Index> indices);

}  // namespace vrell::index::prefilter
