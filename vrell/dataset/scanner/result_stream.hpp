#pragma once
// `vrell::dataset::scanner::DatasetRecordBatchStream`: the stream through which the result of a
// scan reaches its caller. It wraps the query engine's stream of an executed plan and hands its
// items on unchanged, except that a query-engine error becomes an engine error of the IO kind
// whose message is the query-engine error's text (located at the mapping). It adds no buffering
// or reordering and does not end by itself after an error.
//
// Every pull runs inside the info-level span "DatasetRecordBatchStream" (target
// "vrell::dataset::scanner"), opened for the pull on the pulling thread, so only the time spent
// producing batches belongs to it; with that level disabled the stream works the same.
//
// Made with the dataset the plan reads, a failure that tells of a missing file becomes the
// removed-version error when a cleanup removed that version meanwhile
// (vrell/dataset/removed_version.hpp).
//
// into_query_stream() gives the inner stream back for callers that hand the result to the query
// engine again: its errors are then the query engine's own.
//
// Thread-safety: one consumer at a time (pulls may come from different threads in turn).

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <memory>
#include <optional>

#include "platform/query/stream.hpp"
#include "vrell_core/result.hpp"
#include "vrell_io/stream.hpp"

namespace vrell::dataset {
class Dataset;
}  // namespace vrell::dataset

namespace vrell::dataset::scanner {

class DatasetRecordBatchStream final : public vrell_io::stream::RecordBatchStream {
 public:
  /// Requires: `stream` is not null. `dataset`, when given, is the one the plan reads.
  explicit DatasetRecordBatchStream(platform::query::BoxedStream stream,
                                    std::shared_ptr<const Dataset> dataset = nullptr)
      : stream_(std::move(stream)), dataset_(std::move(dataset)) {}

  /// The inner stream's schema (the plan's output schema), known before the first pull.
  std::shared_ptr<arrow::Schema> schema() const override { return stream_->schema(); }

  std::optional<vrell_core::Result<std::shared_ptr<arrow::RecordBatch>>> next() override;

  /// The inner stream; this stream is empty afterwards and must not be pulled.
  platform::query::BoxedStream into_query_stream() && { return std::move(stream_); }

 private:
  platform::query::BoxedStream stream_;
  std::shared_ptr<const Dataset> dataset_;
};

}  // namespace vrell::dataset::scanner
