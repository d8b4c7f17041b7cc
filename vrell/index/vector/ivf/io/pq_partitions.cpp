/*
 * Gathers the rows of one partition after another, from existing indexes and from shuffled batch
 * streams, and hands each partition to the file writer. write_pq_partitions opens the streams,
 * which seeds a heap with the partition of each stream's first batch with rows, then walks the
 * partitions in ascending order: existing_rows collects the old rows, and merge_streams drains the
 * heap entries of that partition. Both fill the same two lists in step, so entry k of the codes
 * belongs to entry k of the row ids. The first failure ends the run.
 */
#include "vrell/index/vector/ivf/io/pq_partitions.hpp"

#include <arrow/type.h>
#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <string>

#include "platform/log/log.hpp"
#include "vrell/index/vector/ivf/ivf_index.hpp"
#include "vrell/index/vector/pq/pq_index.hpp"
#include "vrell/index/vector/utils.hpp"
#include "vrell_arrow/arrays.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_index/ivf_pq_file.hpp"

namespace vrell::index::vector::ivf::io {

using vrell_core::Error;
using vrell_core::Result;
using CodesList = std::vector<std::shared_ptr<arrow::FixedSizeListArray>>;
using RowIdsList = std::vector<std::shared_ptr<arrow::UInt64Array>>;

namespace {

constexpr const char* kTarget = "vrell::index::vector::ivf::io";
constexpr const char* kPartIdColumn = "__ivf_part_id";
constexpr const char* kPqCodeColumn = "__pq_code";
constexpr const char* kRowIdColumn = "_rowid";

// The partition of a batch's rows: the first "__ivf_part_id" value.
Result<std::uint32_t> batch_partition(const arrow::RecordBatch& batch) {
  // Arrow returns null both for a missing column and for a name that occurs twice, so either case
  // ends in the error below.
  const auto column = batch.GetColumnByName(kPartIdColumn);
  if (column == nullptr || column->type_id() != arrow::Type::UINT32) {
    return std::unexpected(Error::io("part id column not found"));
  }
  // Row 0 speaks for the whole batch, so the batch needs at least one row and must hold a single
  // partition; requeue checks the row count before it calls this.
  return static_cast<const arrow::UInt32Array&>(*column).Value(0);
}

// Both columns are checked before either is pushed, so a rejected batch leaves the two lists
// equally long. The casts at the end rely on these type checks.
Result<void> take_columns(const arrow::RecordBatch& batch, CodesList& codes, RowIdsList& row_ids) {
  const auto code = batch.GetColumnByName(kPqCodeColumn);
  if (code == nullptr || code->type_id() != arrow::Type::FIXED_SIZE_LIST ||
      static_cast<const arrow::FixedSizeListArray&>(*code).value_type()->id() !=
          arrow::Type::UINT8) {
    return std::unexpected(Error::io("pq code column not found"));
  }
  const auto ids = batch.GetColumnByName(kRowIdColumn);
  if (ids == nullptr || ids->type_id() != arrow::Type::UINT64) {
    return std::unexpected(Error::io("row id column not found"));
  }
  codes.push_back(std::static_pointer_cast<arrow::FixedSizeListArray>(code));
  row_ids.push_back(std::static_pointer_cast<arrow::UInt64Array>(ids));
  return {};
}

// Pushes stream `i` back under the partition of its next batch with rows; batches without rows
// are taken and dropped. `prefix` begins the text of a failing item.
Result<void> requeue(PartitionHeap& heap, PeekableStream& stream, std::size_t i,
                     std::string_view prefix) {
  // The references obtained from peek() point into the stream's look-ahead slot, so the partition
  // is read and pushed before anything takes the item. For batches of 0, 0 and 5 rows, two are
  // dropped and the third stays in the slot for merge_streams to take.
  while (true) {
    const auto& next = stream.peek();
    if (!next) return {};
    if (!next->has_value()) {
      return std::unexpected(Error::io(std::string(prefix) + next->error().to_string()));
    }
    const auto& batch = **next;
    if (batch->num_rows() > 0) {
      VRELL_ASSIGN_OR_RETURN(const std::uint32_t partition, batch_partition(*batch));
      heap.push({partition, i});
      return {};
    }
    (void)stream.next();
  }
}

// The rows of partition `p` of every existing index, in list order.
Result<void> existing_rows(const std::vector<std::shared_ptr<const IVFIndex>>& indices,
                           std::uint32_t p, CodesList& codes, RowIdsList& row_ids);

// Sums in 64 bits, so that a total beyond the 32-bit limit reaches the check in
// write_pq_partitions without wrapping.
std::uint64_t rows_of(const RowIdsList& row_ids) {
  std::uint64_t total = 0;
  for (const auto& ids : row_ids) total += static_cast<std::uint64_t>(ids->length());
  return total;
}

}  // namespace

const std::optional<Result<BatchPtr>>& PeekableStream::peek() {
  // The outer optional says whether an item has been looked at, the inner one whether the stream
  // had one. A seen end is therefore remembered too, and repeated peeks do not ask the stream
  // again.
  if (!peeked_) peeked_ = stream_->next();
  return *peeked_;
}

std::optional<Result<BatchPtr>> PeekableStream::next() {
  if (peeked_) {
    auto item = std::move(*peeked_);
    // Without the reset, the next peek() would return the moved-from item instead of reading on.
    peeked_.reset();
    return item;
  }
  return stream_->next();
}

// Relies on each stream's partitions ascending and on callers asking for partitions in ascending
// order: only the heap's top is compared, so an entry for a smaller partition would stay on top
// and hide the ones behind it.
Result<void> merge_streams(PartitionHeap& heap, std::vector<PeekableStream>& streams,
                           std::uint32_t partition, CodesList& codes, RowIdsList& row_ids) {
  while (!heap.empty() && heap.top().partition == partition) {
    // Copied out first, because pop() invalidates the reference that top() returns.
    const std::size_t i = heap.top().stream;
    heap.pop();
    auto item = streams[i].next();
    if (!item) {
      return std::unexpected(Error::io("failed to read batch: unexpected end of stream"));
    }
    if (!item->has_value()) {
      return std::unexpected(Error::io("failed to read batch: " + item->error().to_string()));
    }
    VRELL_TRY(take_columns(***item, codes, row_ids));
    // The stream may come back under the same partition and is then drained further by this loop.
    // If stream 1 has two batches of partition 3 and stream 0 has one, the order is 1, 1, 0.
    VRELL_TRY(requeue(heap, streams[i], i, "IVF Shuffler::failed to read batch: "));
  }
  return {};
}

namespace {

// Wraps the streams and seeds the heap with each one's first non-empty batch.
Result<std::vector<PeekableStream>> open_streams(
    std::vector<vrell_io::stream::BoxedRecordBatchStream> input, PartitionHeap& heap) {
  std::vector<PeekableStream> streams;
  streams.reserve(input.size());
  for (auto& stream : input) {
    PeekableStream peekable(std::move(stream));
    const auto& first = peekable.peek();
    if (!first) return std::unexpected(Error::io("failed to read batch: end of stream"));
    if (!first->has_value()) {
      return std::unexpected(Error::io("failed to read batch: " + first->error().to_string()));
    }
    // Every opened stream is stored, even one whose batches turn out to have no rows, so that a
    // heap entry's stream number is its position in this vector. The peeked item moves along with
    // its stream.
    streams.push_back(std::move(peekable));
    VRELL_TRY(requeue(heap, streams.back(), streams.size() - 1, "failed to read batch: "));
  }
  return streams;
}

}  // namespace

Result<void> write_pq_partitions(
    vrell_io::traits::Writer& writer, Ivf& ivf,
    std::optional<std::vector<vrell_io::stream::BoxedRecordBatchStream>> streams,
    std::optional<std::vector<std::shared_ptr<const IVFIndex>>> existing_indices) {
  PartitionHeap heap;
  std::vector<PeekableStream> peekable;
  // Without streams the heap stays empty and merge_streams returns at once, so only existing rows
  // are written.
  if (streams) {
    VRELL_ASSIGN_OR_RETURN(peekable, open_streams(std::move(*streams), heap));
  }
  const std::size_t partitions = ivf.num_partitions();
  ivf.offsets.reserve(partitions);
  ivf.lengths.reserve(partitions);
  for (std::size_t index = 0; index < partitions; ++index) {
    const auto p = static_cast<std::uint32_t>(index);
    const auto start = std::chrono::steady_clock::now();
    CodesList codes;
    RowIdsList row_ids;
    if (existing_indices) {
      VRELL_TRY(existing_rows(*existing_indices, p, codes, row_ids));
    }
    VRELL_TRY(merge_streams(heap, peekable, p, codes, row_ids));
    const std::uint64_t total = rows_of(row_ids);
    // Checked before the write, so an oversized partition adds no bytes; exactly 4294967295 rows
    // still pass.
    if (total > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(
          Error::index(fmt::format("partition {} has {} rows, more than {}", p, total,
                                   std::numeric_limits<std::uint32_t>::max())));
    }
    VRELL_ASSIGN_OR_RETURN(const auto extent,
                           vrell_index::ivf_pq_file::write_partition(writer, codes, row_ids));
    // Recorded for partitions without rows too, because the position in offsets and lengths is the
    // partition id.
    ivf.add_partition(extent.offset, extent.length);
    ZORV_INFO(kTarget, "Wrote partition {} in {} ms", p,
              utils::millis_text(std::chrono::steady_clock::now() - start));
  }
  return {};
}

namespace {

Result<void> existing_rows(const std::vector<std::shared_ptr<const IVFIndex>>& indices,
                           std::uint32_t p, CodesList& codes, RowIdsList& row_ids) {
  for (const auto& index : indices) {
    // Each existing index must have a partition p as well, since load_partition rejects an id
    // beyond its own lengths. The loaded partition stays in the session's cache.
    VRELL_ASSIGN_OR_RETURN(auto sub, index->load_partition(p, /*write_cache=*/true));
    const auto* pq = sub->as_any().downcast<vector::pq::PQIndex>();
    if (pq == nullptr) return std::unexpected(Error::index("Invalid sub index"));
    // Skipping here keeps the two lists paired: nothing is pushed for a partition without codes or
    // rows.
    if (pq->code() == nullptr || pq->row_ids() == nullptr || pq->row_ids()->length() == 0) {
      continue;
    }
    // The index holds its codes as one flat array, and the writer takes one list per row. With m =
    // 16, a flat array of 32 codes becomes two lists.
    const auto m = static_cast<std::int32_t>(pq->pq()->num_sub_vectors());
    VRELL_ARROW_ASSIGN_OR_RETURN(auto lists,
                                 vrell_arrow::try_new_fixed_size_list_array(pq->code(), m));
    codes.push_back(std::move(lists));
    row_ids.push_back(pq->row_ids());
  }
  return {};
}

}  // namespace

}  // namespace vrell::index::vector::ivf::io
