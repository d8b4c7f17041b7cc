/*
 * Pulls one batch at a time from the wrapped query stream, passing batches through, turning query
 * errors into engine errors and reporting the end as an empty optional.
 */
#include "vrell/dataset/scanner/result_stream.hpp"

#include "platform/log/log.hpp"
#include "vrell/dataset/removed_version.hpp"
#include "vrell_query/error.hpp"

namespace vrell::dataset::scanner {

std::optional<vrell_core::Result<std::shared_ptr<arrow::RecordBatch>>>
DatasetRecordBatchStream::next() {
  // The span covers a single pull, not the stream's lifetime.
  const platform::log::Span span(platform::log::Level::kInfo, "vrell::dataset::scanner",
                                 "DatasetRecordBatchStream");
  auto item = stream_->next();
  if (!item) return std::nullopt;
  if (!item->has_value()) {
    auto error = vrell_query::from_query_error(item->error());
    // Without a dataset the converted error is returned as it is.
    if (dataset_) error = read_error(*dataset_, std::move(error));
    return vrell_core::Result<std::shared_ptr<arrow::RecordBatch>>(
        std::unexpected(std::move(error)));
  }
  return vrell_core::Result<std::shared_ptr<arrow::RecordBatch>>(std::move(**item));
}

}  // namespace vrell::dataset::scanner
