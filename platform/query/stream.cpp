/*
 * Adapts a pull callback or a ready list of items to the stream interface, and drains a stream
 * into a vector. Both kinds of stream own their source and move items out of it, so a stream can
 * be read through once. The overload for plain batches wraps each one as a successful result and
 * goes through the overload for items.
 */
#include "platform/query/stream.hpp"

#include <utility>

namespace platform::query {

namespace {

class FunctionStream final : public RecordBatchStream {
 public:
  FunctionStream(SchemaPtr schema, std::function<std::optional<Result<BatchPtr>>()> pull)
      : schema_(std::move(schema)), pull_(std::move(pull)) {}

  SchemaPtr schema() const override { return schema_; }

  std::optional<Result<BatchPtr>> next() override {
    // pull_ is null after the end, and calling an empty std::function throws, so this test must
    // come first.
    if (ended_) return std::nullopt;
    auto item = pull_();
    // Only an empty optional ends the stream; an error is an item, and pull_ stays in place after
    // it.
    if (!item) {
      ended_ = true;
      pull_ = nullptr;  // release what the source holds
    }
    return item;
  }

 private:
  SchemaPtr schema_;
  std::function<std::optional<Result<BatchPtr>>()> pull_;
  bool ended_ = false;
};

class VectorStream final : public RecordBatchStream {
 public:
  VectorStream(SchemaPtr schema, std::vector<Result<BatchPtr>> items)
      : schema_(std::move(schema)), items_(std::move(items)) {}

  SchemaPtr schema() const override { return schema_; }

  std::optional<Result<BatchPtr>> next() override {
    if (pos_ >= items_.size()) return std::nullopt;
    // The position moves on with the item, so a moved-from slot is never read again.
    return std::move(items_[pos_++]);
  }

 private:
  SchemaPtr schema_;
  std::vector<Result<BatchPtr>> items_;
  std::size_t pos_ = 0;
};

}  // namespace

BoxedStream make_stream(SchemaPtr schema, std::function<std::optional<Result<BatchPtr>>()> pull) {
  return std::make_unique<FunctionStream>(std::move(schema), std::move(pull));
}

BoxedStream memory_stream(SchemaPtr schema, std::vector<Result<BatchPtr>> items) {
  return std::make_unique<VectorStream>(std::move(schema), std::move(items));
}

BoxedStream memory_stream(SchemaPtr schema, std::vector<BatchPtr> batches) {
  std::vector<Result<BatchPtr>> items;
  items.reserve(batches.size());
  for (auto& b : batches) items.emplace_back(std::move(b));
  return memory_stream(std::move(schema), std::move(items));
}

Result<std::vector<BatchPtr>> collect(RecordBatchStream& stream) {
  std::vector<BatchPtr> out;
  while (auto item = stream.next()) {
    // The batches gathered so far are dropped with the first error, and the stream is not pulled
    // further.
    if (!item->has_value()) return std::unexpected(std::move(*item).error());
    out.push_back(std::move(**item));
  }
  return out;
}

}  // namespace platform::query
