/*
 * Joins a peeked first batch and the remaining reads of a blocking Arrow reader into one stream.
 * The peek runs before any stream exists, so schema problems and a failing first read are returned
 * to the caller directly. Later reads happen one per pull.
 */
#include "vrell_query/utils.hpp"

#include "vrell_arrow/status.hpp"

namespace vrell_query::utils {

namespace pq = platform::query;
using vrell_core::Result;
using vrell_core::datatypes::schema::Schema;

namespace {

// Pulls the reader one batch at a time; used from the blocking pool.
struct ReaderIterator {
  std::shared_ptr<arrow::RecordBatchReader> reader;

  std::optional<pq::Result<pq::BatchPtr>> next() {
    pq::BatchPtr batch;
    const arrow::Status status = reader->ReadNext(&batch);
    // The error is returned as an item, not as the end, so BackgroundIterator keeps the reader and
    // a further pull reads again.
    if (!status.ok())
      return pq::Result<pq::BatchPtr>(std::unexpected(pq::Error::arrow(status.ToString())));
    if (!batch) return std::nullopt;
    return pq::Result<pq::BatchPtr>(std::move(batch));
  }
};

// first is null when the reader has no batches.
struct Peeked {
  Schema schema;
  pq::BatchPtr first;
};

Result<Peeked> peek(const std::shared_ptr<arrow::RecordBatchReader>& reader,
                    const arrow::Schema& arrow_schema) {
  // Converted before the read, so an unsupported type fails without consuming a batch.
  VRELL_ASSIGN_OR_RETURN(Schema schema, Schema::from_arrow(arrow_schema));
  pq::BatchPtr first;
  const arrow::Status status = reader->ReadNext(&first);
  if (!status.ok()) return std::unexpected(vrell_arrow::to_error(status));
  if (first) {
    VRELL_TRY(schema.set_dictionary(*first));
  }
  return Peeked{std::move(schema), std::move(first)};
}

}  // namespace

Result<ReaderStream> reader_to_stream(std::shared_ptr<arrow::RecordBatchReader> reader) {
  const std::shared_ptr<arrow::Schema> arrow_schema = reader->schema();
  VRELL_ASSIGN_OR_RETURN(auto peeked, run_blocking([&] { return peek(reader, *arrow_schema); }));
  VRELL_TRY(peeked.schema.validate());
  auto rest = std::shared_ptr<vrell_core::utils::stream::Stream<pq::Result<pq::BatchPtr>>>(
      background_iterator(ReaderIterator{std::move(reader)}));
  // Held by shared pointer like rest, so copies of the lambda share one position in the stream.
  auto first = std::make_shared<pq::BatchPtr>(std::move(peeked.first));
  auto stream =
      pq::make_stream(arrow_schema, [first, rest]() -> std::optional<pq::Result<pq::BatchPtr>> {
        // The exchange leaves null behind, so the peeked batch goes out once. With an empty reader
        // the first pull reads past the end again and relies on getting null once more.
        if (*first) return pq::Result<pq::BatchPtr>(std::exchange(*first, nullptr));
        return rest->next();
      });
  return ReaderStream{std::move(stream), std::move(peeked.schema)};
}

}  // namespace vrell_query::utils
