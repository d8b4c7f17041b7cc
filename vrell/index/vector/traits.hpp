#pragma once
// `vrell::index::vector::traits::VectorIndex`: the interface of every opened vector index (the
// IVF index, its PQ partitions and graph partitions), and the batch a search answers.
//
// Search result: one record batch of exactly two columns, "_distance" (Float32, nullable; the
// distance under the index's own distance type, smaller is nearer, the negated dot product for
// Dot) then "_rowid" (vrell_core::row_id_field()), ascending by distance, at most
// k × refine_factor rows (an absent refine_factor counts as 1). Equal distances come in no
// defined order. Only `key`, `k`, `nprobes` and `refine_factor` of the query are read; its
// metric_type is not: an index always measures with its own distance type.
//
// Slots after those of vrell_index::Index, in order: search, is_loadable, use_residual,
// check_can_remap, load, load_partition (by default `load`, the partition id unused), remap,
// metric_type. index_type() is Vector for every vector index.
//
// Lifetime: opened indexes are shared (std::shared_ptr) and immutable; `load` answers a new,
// exclusively owned object, which `remap` may change before it is shared.
// Thread-safety: every const operation may run on any thread at once; `remap` needs exclusive
// access.

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_index/index.hpp"
#include "vrell_index/vector/query.hpp"
#include "vrell_io/traits.hpp"
#include "vrell_linalg/distance.hpp"

namespace vrell::index::prefilter {
class PreFilter;
}  // namespace vrell::index::prefilter

namespace vrell::index::vector::traits {

using vrell_core::Result;
using vrell_index::vector::Query;
using vrell_linalg::distance::DistanceType;
using PreFilterPtr = std::shared_ptr<const prefilter::PreFilter>;
using ReaderPtr = std::shared_ptr<const vrell_io::traits::Reader>;
using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

/// Old row id -> new row id; a key without a value is a deleted row; an absent id did not move.
using RowIdMap = std::unordered_map<std::uint64_t, std::optional<std::uint64_t>>;

class VectorIndex : public vrell_index::Index {
 public:
  /// The nearest rows to `query.key` that `prefilter` lets through (see the file comment).
  /// Blocking. Errors: the implementation's, the prefilter's.
  [[nodiscard]] virtual Result<BatchPtr> search(const Query& query,
                                                const PreFilterPtr& prefilter) const = 0;
  /// Whether `load` can build one partition's index from a region of a file.
  virtual bool is_loadable() const = 0;
  /// Whether an IVF parent sends query − centroid to this sub-index.
  virtual bool use_residual() const = 0;
  /// Asked before remapping row ids.
  [[nodiscard]] virtual Result<void> check_can_remap() const = 0;
  /// A new index of this kind over the region at `offset` holding `length` rows (the object it
  /// is called on is the template: quantiser, distance type). Blocking.
  [[nodiscard]] virtual Result<std::unique_ptr<VectorIndex>> load(ReaderPtr reader,
                                                                  std::uint64_t offset,
                                                                  std::uint64_t length) const = 0;
  /// As `load`; indexes that load by partition number replace it.
  [[nodiscard]] virtual Result<std::unique_ptr<VectorIndex>> load_partition(
      ReaderPtr reader, std::uint64_t offset, std::uint64_t length,
      std::uint32_t partition_id) const;
  /// Rewrites the row ids through `mapping`: ids absent from it stay, ids mapped to a value take
  /// it, ids mapped to nothing are dropped with their data. Requires: exclusive access.
  [[nodiscard]] virtual Result<void> remap(const RowIdMap& mapping) = 0;
  /// The index's own distance type.
  virtual DistanceType metric_type() const = 0;

  vrell_index::IndexType index_type() const override { return vrell_index::IndexType::Vector; }
};

using VectorIndexPtr = std::shared_ptr<VectorIndex>;

/// The schema of a search result: "_distance" (Float32, nullable), "_rowid".
const std::shared_ptr<arrow::Schema>& search_result_schema();

/// A search result of those columns. Requires: both arrays have the same length. Errors: none
/// beyond Arrow's validation of the lengths.
[[nodiscard]] Result<BatchPtr> make_search_result(std::shared_ptr<arrow::Array> distances,
                                                  std::shared_ptr<arrow::Array> row_ids);

/// A search result without rows.
[[nodiscard]] Result<BatchPtr> empty_search_result();

/// k × refine_factor (an absent refine_factor counts as 1), saturating instead of wrapping.
std::size_t search_limit(const Query& query);

/// The positions of the `limit` smallest of `distances` (no nulls), ordered as the array form
/// orders them.
[[nodiscard]] std::vector<std::uint64_t> top_positions(std::span<const float> distances,
                                                       std::size_t limit);

/// The positions of the `limit` smallest of `distances` in ascending order of distance, nulls
/// first (NaN after every number); a partial sort, so only the kept positions are ordered.
[[nodiscard]] Result<std::shared_ptr<arrow::UInt64Array>> top_positions(
    const arrow::FloatArray& distances, std::size_t limit);

/// The search result of the `limit` nearest of scored rows (`distances` without nulls, the
/// row id of each beside it in `row_ids`), ranked as `top_positions` ranks them. Requires: both
/// spans have the same length.
[[nodiscard]] Result<BatchPtr> nearest_search_result(std::span<const float> distances,
                                                     std::span<const std::uint64_t> row_ids,
                                                     std::size_t limit);

}  // namespace vrell::index::vector::traits
