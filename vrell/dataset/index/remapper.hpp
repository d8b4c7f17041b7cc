#pragma once
// `vrell::dataset::index`: the dataset's own index remapper, the one compaction uses when its
// caller supplies none. It holds a copy of the dataset at the version compaction planned on and
// rewrites, one index after another in index-list order, every index entry that has no fragment
// bitmap or whose bitmap holds a rewritten fragment (vrell/index/remap_index.hpp).
//
// Thread-safety: options are stateless; a remapper serves one compaction on one thread.

#include <memory>
#include <vector>

#include "vrell/dataset.hpp"
#include "vrell/dataset/optimize/remapping.hpp"

namespace vrell::dataset::index {

class DatasetIndexRemapper final : public optimize::IndexRemapper {
 public:
  explicit DatasetIndexRemapper(std::shared_ptr<const Dataset> dataset)
      : dataset_(std::move(dataset)) {}

  /// The rewritten indexes in index-list order. Errors: the index list's; the first failing
  /// remap_index (the files of the indexes rewritten before it are deleted again).
  [[nodiscard]] Result<std::vector<transaction::RewrittenIndex>> remap_indices(
      optimize::RowIdMap row_id_map, const std::vector<std::uint64_t>& affected_fragments) override;

 private:
  std::shared_ptr<const Dataset> dataset_;
};

class DatasetIndexRemapperOptions final : public optimize::IndexRemapperOptions {
 public:
  /// A DatasetIndexRemapper over a copy of `dataset`. Never fails.
  [[nodiscard]] Result<std::unique_ptr<optimize::IndexRemapper>> create_remapper(
      const Dataset& dataset) const override;
};

}  // namespace vrell::dataset::index
