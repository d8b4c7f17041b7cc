/*
 * Two adapters sit at the engine's edge: one carries batches out, turning engine errors into
 * interface errors item by item, the other feeds a list of batches in as an Arrow reader. Both
 * hand over one batch per call.
 */
#include "vrelldb/arrow.hpp"

namespace vrelldb::arrow {

namespace {

class EngineItems final : public vrell_core::utils::stream::Stream<BatchResult> {
 public:
  explicit EngineItems(vrell_io::stream::BoxedRecordBatchStream inner) : inner_(std::move(inner)) {}
  std::optional<BatchResult> next() override {
    // Three outcomes: no item ends the stream, an error item is wrapped as a `Vrell` error, a
    // batch is moved on.
    auto item = inner_->next();
    if (!item) return std::nullopt;
    if (!item->has_value()) return BatchResult(std::unexpected(Error(std::move(*item).error())));
    return BatchResult(std::move(**item));
  }

 private:
  vrell_io::stream::BoxedRecordBatchStream inner_;
};

class VectorReader final : public ::arrow::RecordBatchReader {
 public:
  VectorReader(std::shared_ptr<::arrow::Schema> schema,
               std::vector<std::shared_ptr<::arrow::RecordBatch>> batches)
      : schema_(std::move(schema)), batches_(std::move(batches)) {}
  std::shared_ptr<::arrow::Schema> schema() const override { return schema_; }
  ::arrow::Status ReadNext(std::shared_ptr<::arrow::RecordBatch>* batch) override {
    *batch = pos_ < batches_.size() ? batches_[pos_++] : nullptr;
    return ::arrow::Status::OK();
  }

 private:
  std::shared_ptr<::arrow::Schema> schema_;
  std::vector<std::shared_ptr<::arrow::RecordBatch>> batches_;
  // Index of the next batch; once it equals batches_.size() it stays put, so further reads keep
  // giving null.
  std::size_t pos_ = 0;
};

}  // namespace

BoxedRecordBatchStream from_engine(vrell_io::stream::BoxedRecordBatchStream engine) {
  // Must come before the move below, which leaves `engine` null.
  auto schema = engine->schema();
  return std::make_unique<SimpleRecordBatchStream>(
      std::move(schema), std::make_unique<EngineItems>(std::move(engine)));
}

Result<std::vector<std::shared_ptr<::arrow::RecordBatch>>> collect(RecordBatchStream& stream) {
  std::vector<std::shared_ptr<::arrow::RecordBatch>> out;
  while (auto item = stream.next()) {
    // Batches gathered so far are dropped with `out`.
    if (!item->has_value()) return std::unexpected(std::move(*item).error());
    out.push_back(std::move(**item));
  }
  return out;
}

RecordBatchReader reader_of(std::shared_ptr<::arrow::Schema> schema,
                            std::vector<std::shared_ptr<::arrow::RecordBatch>> batches) {
  return std::make_shared<VectorReader>(std::move(schema), std::move(batches));
}

}  // namespace vrelldb::arrow
