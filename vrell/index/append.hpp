#pragma once
// Index optimisation: rows of fragments appended after an index was built are folded into it,
// and the newest deltas of an index name are merged. Dataset::optimize_indices (declared with
// the dataset) groups the entries by name, visits the groups in name order, merges each with
// merge_indices, and commits one CreateIndex that adds the new entries and removes the merged
// ones; a dataset without indexes is left as it is. Every index is rewritten under a new id,
// also when nothing was appended.
//
// A group's merge (merge_indices), in order:
//   - Index "Append index: no prevoius index found" for an empty group; Index "Append index:
//     index <uuid> lists no fields" for an entry without fields; Index "Append index: column
//     <id> does not exist" when the first entry's first field is gone;
//   - every entry opened (open_generic_index); Index "Append index: invalid index deltas: <the
//     entries' debug list>" when two neighbours differ in kind;
//   - the bitmap: every entry's, plus the unindexed fragments of the name (unindexed_fragments'
//     errors, among them the one for an entry without bitmap);
//   - scalar: the first entry's index updated with a sorted scan of the unindexed fragments into
//     a new index directory; one entry merged;
//   - vector (IVF_PQ only): the new rows shuffled into the first index's partitions with its
//     quantiser, the newest `num_indices_to_merge` indices' partitions copied before them
//     (append_vector.cpp for the errors).
// Files of a failed optimisation stay unreferenced; nothing is committed.
//
// Thread-safety: requires exclusive access to the dataset; concurrent writers are reconciled by
// the commit protocol.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vrell/dataset.hpp"
#include "vrell/index/vector/ivf/ivf_index.hpp"
#include "vrell_core/result.hpp"
#include "vrell_core/utils/roaring.hpp"
#include "vrell_index/traits.hpp"
#include "vrell_io/stream.hpp"
#include "vrell_table/format/uuid.hpp"

namespace vrell::index::append {

using vrell_index::optimize::OptimizeOptions;

struct MergeResult {
  vrell_table::format::uuid::Uuid new_uuid;
  /// The last `merged` entries of the group, in order.
  std::vector<dataset::Index> merged;
  /// The fragments the new index covers.
  vrell_core::utils::roaring::Bitmap fragment_bitmap;
};

/// Writes the new index of one group (entries of one name, in manifest order) and commits
/// nothing. Errors: see the file comment.
[[nodiscard]] vrell_core::Result<MergeResult> merge_indices(
    const std::shared_ptr<const dataset::Dataset>& dataset,
    const std::vector<dataset::Index>& entries, const OptimizeOptions& options);

}  // namespace vrell::index::append

namespace vrell::index::vector::ivf {

/// The vector branch of a merge: writes "_indices/<new uuid>/index.idx" with the partitions of
/// the chosen indices and then `new_rows` (none: nothing appended) assigned to the first index's
/// partitions, and answers (new uuid, number of indices merged). Errors: Index "optimizing
/// vector index: first index is not IVF", "optimizing vector index: it is not a IVF_PQ index",
/// "optimizing vector index: it is not a IVF index"; the shuffler's, the partition writer's and
/// the file's (IO for a failed upload).
[[nodiscard]] vrell_core::Result<std::pair<vrell_table::format::uuid::Uuid, std::size_t>>
optimize_vector_indices(const dataset::Dataset& dataset,
                        std::optional<vrell_io::stream::BoxedRecordBatchStream> new_rows,
                        const std::string& column,
                        const std::vector<std::shared_ptr<const vrell_index::Index>>& indices,
                        const vrell_index::optimize::OptimizeOptions& options);

}  // namespace vrell::index::vector::ivf
