/*
 * Regroups a stream of record batches into groups of exactly chunk_rows rows, with a shorter last
 * group when the input runs out. chunk_stream yields the pieces of a group as they are, mostly
 * slices that share memory with the input; chunk_concat_stream pulls from it and joins the pieces
 * into one batch. Errors are converted on the way in from the query stream and back again on the
 * way out.
 */
#include "vrell_query/chunker.hpp"

#include <arrow/record_batch.h>

#include <deque>

#include "vrell_arrow/status.hpp"
#include "vrell_query/error.hpp"

namespace vrell_query::chunker {

namespace pq = platform::query;
using vrell_core::Result;

namespace {

// Pulls input lazily and keeps the surplus in pending_. The front batch may be partly handed out;
// it stays queued until its last row is taken. A chunk_rows of 0 ends the stream on the first
// call.
class BatchReaderChunker final : public vrell_core::utils::stream::Stream<Result<Group>> {
 public:
  BatchReaderChunker(pq::BoxedStream input, std::size_t chunk_rows)
      : input_(std::move(input)), chunk_rows_(chunk_rows) {}

  std::optional<Result<Group>> next() override {
    if (ended_) return std::nullopt;
    // With chunk_rows 100 and batches of 60 and 70 rows, two pulls suffice. The group takes 60 and
    // 40, and the next call starts with 30 rows buffered.
    while (buffered() < chunk_rows_) {
      auto item = input_->next();
      if (!item) break;
      // Batches read before the error stay in pending_, so a later call carries on from them.
      if (!item->has_value())
        return Result<Group>(std::unexpected(from_query_error(item->error())));
      buffered_rows_ += static_cast<std::size_t>((**item)->num_rows());
      pending_.push_back(std::move(**item));
    }
    Group group = form_group();
    if (group.empty()) {
      ended_ = true;
      // Releases the input as soon as the end is known; ended_ then guards next() against the
      // empty pointer.
      input_.reset();
      return std::nullopt;
    }
    return Result<Group>(std::move(group));
  }

 private:
  std::size_t buffered() const { return buffered_rows_ - front_offset_; }

  Group form_group() {
    Group group;
    std::size_t taken = 0;
    while (taken < chunk_rows_ && !pending_.empty()) {
      pq::BatchPtr front = std::move(pending_.front());
      pending_.pop_front();
      const auto rows = static_cast<std::size_t>(front->num_rows());
      // Empty batches are dropped, so a group never contains a piece without rows. The offset is 0
      // here, as only a batch with rows left can be partly used.
      if (rows == 0) continue;
      const std::size_t remaining = rows - front_offset_;
      const std::size_t need = chunk_rows_ - taken;
      const std::size_t n = std::min(remaining, need);
      if (remaining <= need) {
        group.push_back(front_offset_ == 0 ? front
                                           : front->Slice(static_cast<int64_t>(front_offset_),
                                                          static_cast<int64_t>(n)));
        // The full row count is subtracted only now, together with the reset of the offset.
        // Changing one without the other would make buffered() wrong.
        buffered_rows_ -= rows;
        front_offset_ = 0;
      } else {
        group.push_back(front->Slice(static_cast<int64_t>(front_offset_), static_cast<int64_t>(n)));
        front_offset_ += n;
        // The batch goes back to the front so that row order is kept.
        pending_.push_front(std::move(front));
      }
      taken += n;
    }
    return group;
  }

  pq::BoxedStream input_;
  std::size_t chunk_rows_;
  std::deque<pq::BatchPtr> pending_;
  std::size_t buffered_rows_ = 0;  // rows of the batches in pending_
  // Rows of the front batch already handed out; they still count in buffered_rows_.
  std::size_t front_offset_ = 0;
  bool ended_ = false;
};

Result<pq::BatchPtr> concat(const pq::SchemaPtr& schema, const Group& group) {
  // A single piece is passed on without copying. Several pieces are copied into new columns and
  // put under the stream's schema.
  if (group.size() == 1) return group[0];
  VRELL_ARROW_ASSIGN_OR_RETURN(auto batch, arrow::ConcatenateRecordBatches(group));
  return arrow::RecordBatch::Make(schema, batch->num_rows(), batch->columns());
}

}  // namespace

vrell_core::utils::stream::BoxedStream<Result<Group>> chunk_stream(pq::BoxedStream stream,
                                                                   std::size_t chunk_rows) {
  return std::make_unique<BatchReaderChunker>(std::move(stream), chunk_rows);
}

pq::BoxedStream chunk_concat_stream(pq::BoxedStream stream, std::size_t chunk_rows) {
  // Read before the stream is moved away on the next statement.
  pq::SchemaPtr schema = stream->schema();
  // Shared ownership keeps the lambda copyable, which capturing a unique_ptr would not.
  auto groups = std::shared_ptr<vrell_core::utils::stream::Stream<Result<Group>>>(
      chunk_stream(std::move(stream), chunk_rows));
  return pq::make_stream(schema, [groups, schema]() -> std::optional<pq::Result<pq::BatchPtr>> {
    auto group = groups->next();
    if (!group) return std::nullopt;
    if (!group->has_value())
      return pq::Result<pq::BatchPtr>(std::unexpected(to_query_error(group->error())));
    auto batch = concat(schema, **group);
    if (!batch) return pq::Result<pq::BatchPtr>(std::unexpected(to_query_error(batch.error())));
    return pq::Result<pq::BatchPtr>(std::move(*batch));
  });
}

}  // namespace vrell_query::chunker
