#pragma once
// `vrell_io::stream::RecordBatchStream`: the engine's stream of record batches, a pull stream
// whose items are a batch or an engine error, with the Arrow schema every batch has.
//
// Thread-safety: one consumer at a time.

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <memory>

#include "vrell_core/result.hpp"
#include "vrell_core/utils/stream.hpp"

namespace vrell_io::stream {

class RecordBatchStream : public vrell_core::utils::stream::Stream<
                              vrell_core::Result<std::shared_ptr<arrow::RecordBatch>>> {
 public:
  /// The schema of every batch of the stream.
  virtual std::shared_ptr<arrow::Schema> schema() const = 0;
};

using BoxedRecordBatchStream = std::unique_ptr<RecordBatchStream>;

}  // namespace vrell_io::stream
