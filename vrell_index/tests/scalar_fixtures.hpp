#pragma once
// Shared pieces of the scalar-index tests: arrays and scalars from literals, index stores in
// memory, training sources over in-memory columns, file bytes, and the rows an unindexed Arrow
// filter keeps (the oracle every index result is held against).

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/query/physical_expr.hpp"
#include "platform/testing/assert.hpp"
#include "vrell_arrow/compute.hpp"
#include "vrell_index/scalar/btree.hpp"
#include "vrell_index/scalar/btree_train.hpp"
#include "vrell_index/scalar/flat.hpp"
#include "vrell_index/scalar/vrell_format.hpp"
#include "vrell_query/chunker.hpp"

namespace vrell_index::scalar::testing {

using ArrayPtr = std::shared_ptr<arrow::Array>;
using BatchPtr = std::shared_ptr<arrow::RecordBatch>;
using ScalarPtr = std::shared_ptr<arrow::Scalar>;

inline ScalarPtr i32(std::int32_t v) { return std::make_shared<arrow::Int32Scalar>(v); }
inline ScalarPtr i64(std::int64_t v) { return std::make_shared<arrow::Int64Scalar>(v); }
inline ScalarPtr f64(double v) { return std::make_shared<arrow::DoubleScalar>(v); }
inline ScalarPtr utf8(std::string v) { return std::make_shared<arrow::StringScalar>(std::move(v)); }
inline ScalarPtr boolean(bool v) { return std::make_shared<arrow::BooleanScalar>(v); }
inline ScalarPtr null_of(std::shared_ptr<arrow::DataType> type) {
  return arrow::MakeNullScalar(std::move(type));
}
inline ScalarPtr untyped_null() { return std::make_shared<arrow::NullScalar>(); }

/// An array of `type` from scalars; a null pointer stands for a null entry.
inline ArrayPtr array_of(const std::shared_ptr<arrow::DataType>& type,
                         const std::vector<ScalarPtr>& values) {
  std::unique_ptr<arrow::ArrayBuilder> builder;
  EXPECT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), type, &builder).ok());
  for (const auto& v : values) {
    EXPECT_TRUE((v ? builder->AppendScalar(*v) : builder->AppendNull()).ok());
  }
  return builder->Finish().ValueOrDie();
}

inline ArrayPtr int32s(const std::vector<std::optional<std::int32_t>>& values) {
  arrow::Int32Builder b;
  for (const auto& v : values) EXPECT_TRUE((v ? b.Append(*v) : b.AppendNull()).ok());
  return b.Finish().ValueOrDie();
}

inline ArrayPtr uint64s(const std::vector<std::uint64_t>& values) {
  arrow::UInt64Builder b;
  EXPECT_TRUE(b.AppendValues(values).ok());
  return b.Finish().ValueOrDie();
}

inline std::vector<std::uint64_t> ids_of(const arrow::Array& array) {
  const auto& ids = static_cast<const arrow::UInt64Array&>(array);
  return std::vector<std::uint64_t>(ids.raw_values(), ids.raw_values() + ids.length());
}

inline std::vector<std::uint64_t> sorted(std::vector<std::uint64_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

/// A page batch ("values", "row_ids") over the two arrays.
inline BatchPtr page(const ArrayPtr& values, const ArrayPtr& ids) {
  return arrow::RecordBatch::Make(flat::page_schema(values->type()), values->length(),
                                  {values, ids});
}

inline vrell_io::object_store::ObjectStore memory_object_store() {
  return vrell_io::object_store::ObjectStore::from_uri("memory:///").value().first;
}

/// An index store over directory `dir` of `object_store`.
inline std::shared_ptr<vrell_format::VrellIndexStore> store_in(
    const vrell_io::object_store::ObjectStore& object_store, const std::string& dir) {
  return std::make_shared<vrell_format::VrellIndexStore>(
      object_store, vrell_io::client::Path::from_text(dir).value());
}

/// The bytes of file `name` of `store`.
inline std::string file_bytes(const vrell_format::VrellIndexStore& store, const std::string& name) {
  const auto path = store.index_dir().child(name).value();
  auto reader = store.object_store().open(path).value();
  const auto size = reader->size().value();
  auto bytes = reader->get_range(0, size).value();
  return std::string(reinterpret_cast<const char*>(bytes->data()),
                     static_cast<std::size_t>(bytes->size()));
}

/// Empty when `a` and `b` are the same bytes, else where they first differ.
inline std::string first_difference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at.first - a.begin());
}

inline void put_bytes(const vrell_format::VrellIndexStore& store, const std::string& name,
                      const std::string& bytes) {
  ASSERT_OK(store.object_store().inner->put(store.index_dir().child(name).value(),
                                            arrow::Buffer::FromString(bytes)));
}

/// Every batch of file `name` of `store`.
inline std::vector<BatchPtr> file_batches(const IndexStore& store, const std::string& name) {
  std::vector<BatchPtr> out;
  auto reader = store.open_index_file(name).value();
  for (std::uint32_t b = 0; b < reader->num_batches(); ++b) {
    out.push_back(reader->read_record_batch(b).value());
  }
  return out;
}

/// The (values, row ids) column sorted ascending by value with nulls first, as the dataset's
/// training request delivers it.
inline BatchPtr sorted_column(const ArrayPtr& values, const ArrayPtr& row_ids) {
  EXPECT_TRUE(vrell_arrow::ensure_compute_initialized().ok());
  namespace cp = arrow::compute;
  const cp::ArraySortOptions options(cp::SortOrder::Ascending, cp::NullPlacement::AtStart);
  auto indices = cp::SortIndices(*values, options).ValueOrDie();
  auto v = cp::Take(values, indices).ValueOrDie().make_array();
  auto r = cp::Take(row_ids, indices).ValueOrDie().make_array();
  auto schema = arrow::schema(
      {arrow::field("value", values->type()), arrow::field("_rowid", arrow::uint64())});
  return arrow::RecordBatch::Make(schema, v->length(), {v, r});
}

/// A training source over batches that are already sorted, re-cut into chunks.
class BatchesSource final : public btree::BtreeTrainingSource {
 public:
  explicit BatchesSource(std::vector<BatchPtr> batches, std::shared_ptr<arrow::Schema> schema)
      : batches_(std::move(batches)), schema_(std::move(schema)) {}
  explicit BatchesSource(const BatchPtr& sorted) : BatchesSource({sorted}, sorted->schema()) {}

  vrell_core::Result<platform::query::BoxedStream> scan_ordered_chunks(
      std::uint32_t chunk_size) override {
    return vrell_query::chunker::chunk_concat_stream(
        platform::query::memory_stream(schema_, std::move(batches_)), chunk_size);
  }

 private:
  std::vector<BatchPtr> batches_;
  std::shared_ptr<arrow::Schema> schema_;
};

/// A training source that hands its batches on as they are, whatever chunk size is asked for
/// (pages of any size, for small fixtures).
class PagesSource final : public btree::BtreeTrainingSource {
 public:
  explicit PagesSource(std::vector<BatchPtr> pages) : pages_(std::move(pages)) {}

  vrell_core::Result<platform::query::BoxedStream> scan_ordered_chunks(std::uint32_t) override {
    auto schema = pages_.front()->schema();
    return platform::query::memory_stream(std::move(schema), std::move(pages_));
  }

 private:
  std::vector<BatchPtr> pages_;
};

/// A store that records which files are opened and which batches are read, over another store.
class RecordingStore final : public IndexStore {
 public:
  explicit RecordingStore(std::shared_ptr<IndexStore> inner) : inner_(std::move(inner)) {}

  std::string debug() const override { return "RecordingStore"; }
  AnyRef as_any() const override { return AnyRef(*this); }
  vrell_core::Result<std::unique_ptr<IndexWriter>> new_index_file(
      std::string_view name, const std::shared_ptr<arrow::Schema>& schema) const override {
    return inner_->new_index_file(name, schema);
  }
  vrell_core::Result<std::shared_ptr<IndexReader>> open_index_file(
      std::string_view name) const override {
    {
      std::lock_guard lock(mutex_);
      opened_.emplace_back(name);
    }
    auto reader = inner_->open_index_file(name);
    if (!reader) return reader;
    return std::make_shared<Reader>(std::move(*reader), *this);
  }
  vrell_core::Result<void> copy_index_file(std::string_view name,
                                           const IndexStore& destination) const override {
    return inner_->copy_index_file(name, destination);
  }

  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  /// The batches read so far, sorted.
  std::vector<std::uint32_t> reads() const {
    std::lock_guard lock(mutex_);
    auto out = reads_;
    std::sort(out.begin(), out.end());
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    opened_.clear();
    reads_.clear();
  }

 private:
  struct Reader final : IndexReader {
    Reader(std::shared_ptr<IndexReader> inner, const RecordingStore& store)
        : inner(std::move(inner)), store(store) {}
    vrell_core::Result<std::shared_ptr<arrow::RecordBatch>> read_record_batch(
        std::uint32_t batch) const override {
      {
        std::lock_guard lock(store.mutex_);
        store.reads_.push_back(batch);
      }
      return inner->read_record_batch(batch);
    }
    std::uint32_t num_batches() const override { return inner->num_batches(); }
    std::shared_ptr<IndexReader> inner;
    const RecordingStore& store;
  };

  std::shared_ptr<IndexStore> inner_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> opened_;
  mutable std::vector<std::uint32_t> reads_;
};

/// An engine record-batch stream over prepared items.
class ItemStream final : public vrell_io::stream::RecordBatchStream {
 public:
  ItemStream(std::shared_ptr<arrow::Schema> schema, std::vector<vrell_core::Result<BatchPtr>> items)
      : schema_(std::move(schema)), items_(std::move(items)) {}
  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }
  std::optional<vrell_core::Result<BatchPtr>> next() override {
    if (pos_ == items_.size()) return std::nullopt;
    return std::move(items_[pos_++]);
  }

 private:
  std::shared_ptr<arrow::Schema> schema_;
  std::vector<vrell_core::Result<BatchPtr>> items_;
  std::size_t pos_ = 0;
};

/// The batches as an engine stream (all of `schema`).
inline vrell_io::stream::BoxedRecordBatchStream engine_stream(std::shared_ptr<arrow::Schema> schema,
                                                              std::vector<BatchPtr> batches) {
  std::vector<vrell_core::Result<BatchPtr>> items(batches.begin(), batches.end());
  return std::make_unique<ItemStream>(std::move(schema), std::move(items));
}

/// Trains a B-tree over `values` (row ids 0, 1, 2, ... unless given) into `store` and loads it.
inline std::shared_ptr<btree::BTreeIndex> train_and_load(
    const std::shared_ptr<vrell_format::VrellIndexStore>& store, const ArrayPtr& values,
    ArrayPtr row_ids = nullptr) {
  if (!row_ids) {
    std::vector<std::uint64_t> ids(static_cast<std::size_t>(values->length()));
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
    row_ids = uint64s(ids);
  }
  BatchesSource source(sorted_column(values, row_ids));
  const flat::FlatIndexMetadata sub_index(values->type());
  const auto trained = btree::train_btree_index(source, sub_index, *store);
  EXPECT_TRUE(trained.has_value()) << trained.error().to_string();
  auto loaded = btree::BTreeIndex::load(store);
  EXPECT_TRUE(loaded.has_value()) << loaded.error().to_string();
  return loaded.value_or(nullptr);
}

/// The row ids of the rows of `batch` (with "_rowid") that `filter` keeps when Arrow evaluates it.
inline std::vector<std::uint64_t> arrow_filter(const BatchPtr& batch,
                                               const platform::query::Expr& filter) {
  auto physical = platform::query::PhysicalExpr::make(filter, batch->schema());
  EXPECT_TRUE(physical.has_value()) << physical.error().to_string();
  auto keep = physical->evaluate_array(*batch);
  EXPECT_TRUE(keep.has_value()) << keep.error().to_string();
  const auto kept = arrow::compute::Filter(batch->GetColumnByName("_rowid"), *keep).ValueOrDie();
  return sorted(ids_of(*kept.make_array()));
}

}  // namespace vrell_index::scalar::testing
