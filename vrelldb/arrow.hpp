#pragma once
// `vrelldb::arrow::RecordBatchStream`: how every query result reaches the caller, a pull stream
// of Arrow record batches or interface errors with the schema all batches share. The one
// implementation, SimpleRecordBatchStream, hands the inner stream's items on unchanged.
// `from_engine` wraps the engine's scan stream: its errors become `Vrell`, batches pass through
// without a copy, the schema is shared.
//
// Also here: `RecordBatchReader`, the boxed Arrow reader the interface takes data from.
//
// Thread-safety: one consumer at a time; a stream holds no lock of the table it came from.

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <memory>
#include <optional>
#include <vector>

#include "vrell_core/utils/stream.hpp"
#include "vrell_io/stream.hpp"
#include "vrelldb/error.hpp"

namespace vrelldb::arrow {

using BatchResult = Result<std::shared_ptr<::arrow::RecordBatch>>;
using InnerStream = vrell_core::utils::stream::BoxedStream<BatchResult>;

class RecordBatchStream : public vrell_core::utils::stream::Stream<BatchResult> {
 public:
  /// The schema every batch has (shared, never copied).
  virtual std::shared_ptr<::arrow::Schema> schema() const = 0;
};

using BoxedRecordBatchStream = std::unique_ptr<RecordBatchStream>;

class SimpleRecordBatchStream final : public RecordBatchStream {
 public:
  /// Requires: `inner` is not null.
  SimpleRecordBatchStream(std::shared_ptr<::arrow::Schema> schema, InnerStream inner)
      : schema_(std::move(schema)), inner_(std::move(inner)) {}
  std::shared_ptr<::arrow::Schema> schema() const override { return schema_; }
  std::optional<BatchResult> next() override { return inner_->next(); }

 private:
  std::shared_ptr<::arrow::Schema> schema_;
  InnerStream inner_;
};

/// The engine's stream as an interface stream. Requires: `engine` is not null.
BoxedRecordBatchStream from_engine(vrell_io::stream::BoxedRecordBatchStream engine);

/// Pulls every item; the first error item is returned.
[[nodiscard]] Result<std::vector<std::shared_ptr<::arrow::RecordBatch>>> collect(
    RecordBatchStream& stream);

/// A reader of Arrow batches, the interface's input of data.
using RecordBatchReader = std::shared_ptr<::arrow::RecordBatchReader>;

/// A reader over `batches` with `schema` (a reader with no batches when the list is empty).
RecordBatchReader reader_of(std::shared_ptr<::arrow::Schema> schema,
                            std::vector<std::shared_ptr<::arrow::RecordBatch>> batches);

}  // namespace vrelldb::arrow
