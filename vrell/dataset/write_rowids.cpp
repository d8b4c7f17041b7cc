// The removed-row set and the row-id capture stream.

#include "vrell/dataset/write_rowids.hpp"

#include <arrow/array.h>
#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "vrell_core/row_id.hpp"

namespace vrell::dataset::utils {

namespace query = platform::query;
using vrell_core::Error;

// Ids are split with row_id_fragment and row_id_offset, so id 12884901895 (3 × 2^32 + 7) puts
// offset 7 in the bitmap of fragment 3. A fragment without ids gets no entry, and an empty set
// gives an empty map.
std::map<std::uint32_t, vrell_core::utils::roaring::Bitmap> split_by_fragment(
    const RowIdTreemap& ids) {
  std::map<std::uint32_t, vrell_core::utils::roaring::Bitmap> out;
  for (auto it = ids.begin(); it != ids.end(); ++it) {
    const std::uint64_t id = *it;
    out[vrell_core::row_id_fragment(id)].add(vrell_core::row_id_offset(id));
  }
  return out;
}

namespace {

/// Adds the ids in order; each must exceed the set's largest. Error: the sorted-order text.
query::Result<void> append_sorted(RowIdTreemap& set, const arrow::UInt64Array& ids) {
  // Counts the ids of this batch only. With 9 as the set's largest id, a batch of 10, 12, 12 stops
  // at the third value and reports 2, and 10 and 12 stay in the set.
  std::uint64_t accepted = 0;
  for (std::int64_t i = 0; i < ids.length(); ++i) {
    const std::uint64_t id = ids.Value(i);
    // The isEmpty test comes first because an empty set has no maximum to compare with. Using <=
    // refuses a repeated id as well as a smaller one.
    if (!set.isEmpty() && id <= set.maximum()) {
      return std::unexpected(query::Error::execution(
          fmt::format("Row ids did not arrive in sorted order: integers are ordered up to the "
                      "{}th element",
                      accepted)));
    }
    set.add(id);
    ++accepted;
  }
  return {};
}

// Row ids reach the set only as the consumer pulls batches, so the set is complete once the stream
// has been drained.
class CaptureStream final : public query::RecordBatchStream {
 public:
  CaptureStream(RemovedRowsPtr row_ids, query::BoxedStream input, int row_id_index,
                query::SchemaPtr schema)
      : row_ids_(std::move(row_ids)),
        input_(std::move(input)),
        row_id_index_(row_id_index),
        schema_(std::move(schema)) {}

  query::SchemaPtr schema() const override { return schema_; }

  std::optional<query::Result<query::BatchPtr>> next() override {
    auto item = input_->next();
    if (!item || !item->has_value()) return item;
    const query::BatchPtr& batch = **item;
    const auto& column = batch->column(row_id_index_);
    // The check must precede the static_cast below, which would otherwise read another array type
    // as UInt64.
    if (column->type_id() != arrow::Type::UINT64) {
      return std::unexpected(query::Error::execution(
          fmt::format("Row ids had an unexpected type: {}", column->type()->ToString())));
    }
    {
      // The block limits the write lock to the insertion, and the column is removed after it is
      // released.
      std::unique_lock lock(row_ids_->mutex);
      auto added = append_sorted(row_ids_->ids, static_cast<const arrow::UInt64Array&>(*column));
      if (!added) return std::unexpected(std::move(added).error());
    }
    auto projected = batch->RemoveColumn(row_id_index_);
    if (!projected.ok()) return std::unexpected(query::Error::arrow(projected.status().message()));
    return *std::move(projected);
  }

 private:
  RemovedRowsPtr row_ids_;
  query::BoxedStream input_;
  int row_id_index_;
  query::SchemaPtr schema_;
};

}  // namespace

vrell_core::Result<query::BoxedStream> make_rowid_capture_stream(RemovedRowsPtr row_ids,
                                                                 query::BoxedStream stream) {
  // The schema is taken before the stream is moved into the adapter. The index found in it is used
  // on each batch, so the batches must have the column order the stream declares.
  const auto input_schema = stream->schema();
  // Arrow answers -1 for a name that occurs twice as well as for one that is absent, so both end
  // in the error below.
  const int index = input_schema->GetFieldIndex(std::string(vrell_core::kRowIdColumn));
  if (index < 0) return std::unexpected(Error::internal("Received a batch without row ids"));
  auto schema = input_schema->RemoveField(index);
  if (!schema.ok()) return std::unexpected(Error::arrow(schema.status().message()));
  return std::make_unique<CaptureStream>(std::move(row_ids), std::move(stream), index,
                                         *std::move(schema));
}

}  // namespace vrell::dataset::utils
