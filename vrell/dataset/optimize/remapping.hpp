#pragma once
// How compaction has its indexes rewritten for the new row ids without knowing how indexes are
// stored: `IndexRemapperOptions` makes one `IndexRemapper` per compaction, over the dataset at
// the version the compaction planned on; `remap_indices` rewrites every index that covers a
// rewritten fragment under a new id and answers the (old id, new id) pairs the Rewrite commit
// carries. The dataset's own implementation is vrell/dataset/index/remapper.hpp.
//
// Thread-safety: options may be shared; a remapper serves one compaction on one thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vrell/dataset.hpp"
#include "vrell/dataset/transaction_operation.hpp"
#include "vrell_core/result.hpp"

namespace vrell::dataset::optimize {

/// Old row id → new row id; none for a deleted row; ids that are no key did not move.
using RowIdMap = std::unordered_map<std::uint64_t, std::optional<std::uint64_t>>;

class IndexRemapper {
 public:
  virtual ~IndexRemapper() = default;
  /// Rewrites the indexes that need it for `row_id_map`, `affected_fragments` being the ids of
  /// every fragment the compaction rewrote. Writes only new index files; commits nothing.
  [[nodiscard]] virtual Result<std::vector<transaction::RewrittenIndex>> remap_indices(
      RowIdMap row_id_map, const std::vector<std::uint64_t>& affected_fragments) = 0;
};

class IndexRemapperOptions {
 public:
  virtual ~IndexRemapperOptions() = default;
  /// A remapper over (a copy of) `dataset`, which it keeps at its current version.
  [[nodiscard]] virtual Result<std::unique_ptr<IndexRemapper>> create_remapper(
      const Dataset& dataset) const = 0;
};

}  // namespace vrell::dataset::optimize
