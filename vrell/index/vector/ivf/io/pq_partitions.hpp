#pragma once
// The partition region of an IVF_PQ "index.idx" (layout: vrell_index/ivf_pq_file.hpp): for every
// partition, in partition order, its PQ codes and then its row ids. The rows come from the
// partitions of existing indexes (an index being extended) and from shuffled partition streams
// (new rows), each stream yielding batches of one partition each ("__ivf_part_id" UInt32,
// "__pq_code" FixedSizeList of UInt8, "_rowid" UInt64) in ascending partition order.
//
// The streams are merged through a heap with one entry per live stream, keyed by the partition
// of the stream's next batch: the smallest partition first and, among equal partitions, the
// highest stream index first, so one partition's new rows come stream by stream from the
// highest index down, each stream's in batch order. Batches without rows are skipped. Rows of
// partitions at or above the model's partition count are never written.
//
// Thread-safety: one call at a time per writer, model and set of streams; the writer and the
// model are the caller's for the duration of a call.

#include <arrow/array.h>
#include <arrow/record_batch.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <queue>
#include <vector>

#include "vrell/index/vector/ivf/model.hpp"
#include "vrell_core/result.hpp"
#include "vrell_io/stream.hpp"
#include "vrell_io/traits.hpp"

namespace vrell::index::vector::ivf {
class IVFIndex;
}  // namespace vrell::index::vector::ivf

namespace vrell::index::vector::ivf::io {

using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

/// A record-batch stream whose next item can be looked at before it is taken.
class PeekableStream {
 public:
  explicit PeekableStream(vrell_io::stream::BoxedRecordBatchStream stream)
      : stream_(std::move(stream)) {}

  /// The next item without taking it; none at the end.
  const std::optional<vrell_core::Result<BatchPtr>>& peek();
  /// The next item, taken.
  std::optional<vrell_core::Result<BatchPtr>> next();

 private:
  vrell_io::stream::BoxedRecordBatchStream stream_;
  std::optional<std::optional<vrell_core::Result<BatchPtr>>> peeked_;
};

/// (partition id of the stream's next batch, stream index).
struct HeapEntry {
  std::uint32_t partition = 0;
  std::size_t stream = 0;
};

/// Top: the smallest partition id, then the largest stream index.
struct HeapOrder {
  bool operator()(const HeapEntry& a, const HeapEntry& b) const {
    if (a.partition != b.partition) return a.partition > b.partition;
    return a.stream < b.stream;
  }
};

using PartitionHeap = std::priority_queue<HeapEntry, std::vector<HeapEntry>, HeapOrder>;

/// Appends to `codes` and `row_ids` the "__pq_code" and "_rowid" columns of every next batch of
/// partition `partition` the heap names, and pushes each stream back under the partition of its
/// following non-empty batch (a finished stream gets no entry).
/// Errors (IO): "failed to read batch: <error>" for a failing batch; "failed to read batch:
/// unexpected end of stream" when a promised batch is missing; "IVF Shuffler::failed to read
/// batch: <error>" when looking at the following batch fails; "part id column not found", "pq
/// code column not found", "row id column not found" for a batch without (or with another type
/// of) that column.
[[nodiscard]] vrell_core::Result<void> merge_streams(
    PartitionHeap& heap, std::vector<PeekableStream>& streams, std::uint32_t partition,
    std::vector<std::shared_ptr<arrow::FixedSizeListArray>>& codes,
    std::vector<std::shared_ptr<arrow::UInt64Array>>& row_ids);

/// Writes the partition region at the writer's position and appends one (offset, length) per
/// partition of `ivf` (which enters without partitions): for partition p the rows of p in each
/// existing index, in list order, then p's new rows from `streams`. A partition without rows
/// takes no bytes; its offset is the next one's. Progress at info, target
/// "vrell::index::vector::ivf::io": "Wrote partition <p> in <ms> ms".
/// Errors: IO "failed to read batch: <error>" / "failed to read batch: end of stream" for a
/// stream whose first item fails or that yields nothing at all; merge_streams'; an existing
/// index's partition load; Index "Invalid sub index" for an existing partition that is not PQ;
/// Index "partition <p> has <n> rows, more than 4294967295"; the writer's. The partitions
/// written before a failure stay in the unfinished file.
[[nodiscard]] vrell_core::Result<void> write_pq_partitions(
    vrell_io::traits::Writer& writer, Ivf& ivf,
    std::optional<std::vector<vrell_io::stream::BoxedRecordBatchStream>> streams,
    std::optional<std::vector<std::shared_ptr<const IVFIndex>>> existing_indices);

}  // namespace vrell::index::vector::ivf::io
