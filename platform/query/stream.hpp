#pragma once
// Record-batch streams: pull iterators of Arrow record batches that carry their schema. next()
// blocks until an item is ready and answers nothing once the stream has ended (and at every later
// call). Errors are items: a stream may go on after one, and a consumer decides whether to pull
// further.
//
// Thread-safety: a stream is used by one consumer at a time.

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/query/error.hpp"

namespace platform::query {

using BatchPtr = std::shared_ptr<arrow::RecordBatch>;
using SchemaPtr = std::shared_ptr<arrow::Schema>;
using DataTypePtr = std::shared_ptr<arrow::DataType>;

class RecordBatchStream {
 public:
  virtual ~RecordBatchStream() = default;
  /// The schema of every batch of the stream, known before the first pull.
  virtual SchemaPtr schema() const = 0;
  /// The next batch or error, or nothing at the end.
  virtual std::optional<Result<BatchPtr>> next() = 0;
};

using BoxedStream = std::unique_ptr<RecordBatchStream>;

/// A stream whose items come from `pull` (called until it answers nothing, never after).
BoxedStream make_stream(SchemaPtr schema, std::function<std::optional<Result<BatchPtr>>()> pull);

/// A stream over the given items, in order.
BoxedStream memory_stream(SchemaPtr schema, std::vector<Result<BatchPtr>> items);

/// A stream over the given batches, in order.
BoxedStream memory_stream(SchemaPtr schema, std::vector<BatchPtr> batches);

/// Every batch of `stream`, or its first error.
[[nodiscard]] Result<std::vector<BatchPtr>> collect(RecordBatchStream& stream);

}  // namespace platform::query
