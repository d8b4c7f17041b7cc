// A stored graph level: its batch, the checks made when one is wrapped, and its neighbour lists.
#include "vrell_index/vector/hnsw/level.hpp"

#include <arrow/builder.h>
#include <fmt/format.h>

#include "vrell_arrow/status.hpp"

namespace vrell_index::vector::hnsw {

using vrell_core::Error;
using vrell_core::Result;

namespace {

// Fetches a column by name and checks its type. make() casts the result statically, so it depends
// on this check.
Result<std::shared_ptr<arrow::Array>> column_of(const arrow::RecordBatch& batch,
                                                const arrow::Field& field) {
  auto column = batch.GetColumnByName(field.name());
  if (column == nullptr) {
    return std::unexpected(Error::index(fmt::format("HNSW level has no {} column", field.name())));
  }
  // Lists are compared by shape (32-bit offsets, UInt32 items), not by the item field's name.
  const auto& type = *column->type();
  // A column that is not a 32-bit-offset list must equal the expected type exactly. A LargeList
  // has another type id, so it takes that path and is refused where a List is expected.
  const bool same = type.id() == arrow::Type::LIST
                        ? field.type()->id() == arrow::Type::LIST &&
                              type.field(0)->type()->id() == arrow::Type::UINT32
                        : type.Equals(*field.type());
  if (!same) {
    return std::unexpected(
        Error::index(fmt::format("HNSW level column {} is {}, expected {}", field.name(),
                                 column->type()->ToString(), field.type()->ToString())));
  }
  return column;
}

// `what` names the offending id, for example "node 12", and `len` is the storage's length, so the
// largest valid id is len - 1.
Error out_of_range(std::string what, std::size_t len) {
  return Error::index(
      fmt::format("HNSW level {} is out of range: the storage has {} vectors", what, len));
}

}  // namespace

const std::shared_ptr<arrow::Field>& VECTOR_ID_FIELD() {
  // Built once, on the first call; later calls return the same field, so the returned reference
  // stays valid. The field is declared nullable, yet make() refuses a batch that has a null id.
  static const auto field = arrow::field("__vector_id", arrow::uint32(), true);
  return field;
}

std::shared_ptr<arrow::Schema> level_schema() {
  return arrow::schema({VECTOR_ID_FIELD(), graph::NEIGHBORS_FIELD()});
}

// Checks the batch and builds the lookup from node id to row that neighbors() uses. Both batches
// made from a builder level and batches read from a file end here.
Result<HnswLevel> HnswLevel::make(std::shared_ptr<arrow::RecordBatch> batch,
                                  std::shared_ptr<const graph::storage::VectorStorage> storage) {
  VRELL_ASSIGN_OR_RETURN(const auto ids_column, column_of(*batch, *VECTOR_ID_FIELD()));
  VRELL_ASSIGN_OR_RETURN(const auto lists_column, column_of(*batch, *graph::NEIGHBORS_FIELD()));
  const auto& ids = static_cast<const arrow::UInt32Array&>(*ids_column);
  if (ids.null_count() != 0) return std::unexpected(Error::index("HNSW level has a null node id"));
  HnswLevel level;
  level.neighbors_ = std::static_pointer_cast<arrow::ListArray>(lists_column);
  // Arrow's raw pointers already include the offset of a sliced array, so both can be indexed from
  // 0. The first list offset need not be 0.
  level.offsets_ = level.neighbors_->raw_value_offsets();
  level.values_ = static_cast<const arrow::UInt32Array&>(*level.neighbors_->values()).raw_values();
  const auto rows = static_cast<std::size_t>(batch->num_rows());
  const auto values_len = level.neighbors_->values()->length();
  if (rows > 0 && (level.offsets_[0] < 0 || level.offsets_[rows] > values_len)) {
    return std::unexpected(Error::index("HNSW level has damaged neighbour lists"));
  }
  const std::size_t len = storage->len();
  // One slot per stored vector, not per row: a sparse upper level still uses four bytes for each
  // vector in the storage.
  level.row_of_.assign(len, kAbsent);
  for (std::size_t row = 0; row < rows; ++row) {
    const std::uint32_t id = ids.Value(static_cast<std::int64_t>(row));
    // Checked before the id is used as an index into row_of_. With 100 vectors, id 100 is refused.
    if (id >= len) return std::unexpected(out_of_range(fmt::format("node {}", id), len));
    if (level.offsets_[row + 1] < level.offsets_[row]) {
      return std::unexpected(Error::index("HNSW level has damaged neighbour lists"));
    }
    for (auto i = level.offsets_[row]; i < level.offsets_[row + 1]; ++i) {
      if (level.values_[i] >= len) {
        return std::unexpected(
            out_of_range(fmt::format("neighbour {} of node {}", level.values_[i], id), len));
      }
    }
    // With 10 vectors and rows for nodes 4 and 9, slot 4 holds row 0, slot 9 holds row 1 and the
    // other eight keep kAbsent.
    level.row_of_[id] = static_cast<std::uint32_t>(row);
  }
  // The batch is moved in last, after its columns and row count have been read. The raw pointers
  // stay valid because the arrays they point into are shared and do not move.
  level.batch_ = std::move(batch);
  level.storage_ = std::move(storage);
  return level;
}

// Flattens the neighbour heaps into one values array plus offsets. Nodes with 3 and 2 neighbours
// give offsets 0, 3, 5. Only neighbour ids are written; the distances are dropped.
Result<HnswLevel> HnswLevel::from_builder(
    const graph::builder::GraphBuilder& level,
    std::shared_ptr<const graph::storage::VectorStorage> storage) {
  const auto node_ids = level.node_ids();
  arrow::UInt32Builder ids;
  arrow::Int32Builder offsets;
  arrow::UInt32Builder values;
  VRELL_ARROW_TRY(ids.AppendValues(node_ids));
  // One more offset than nodes, because each list ends where the next one begins.
  VRELL_ARROW_TRY(offsets.Reserve(static_cast<std::int64_t>(node_ids.size()) + 1));
  // Just a starting capacity; Append grows the array when it is full.
  VRELL_ARROW_TRY(values.Reserve(1024));
  std::int64_t total = 0;
  VRELL_ARROW_TRY(offsets.Append(0));
  for (const std::uint32_t id : node_ids) {
    for (const auto& entry : *level.heap(id)) {
      VRELL_ARROW_TRY(values.Append(entry.id));
    }
    total += static_cast<std::int64_t>(level.heap(id)->size());
    // The total is kept in 64 bits and tested before the cast, so it cannot overflow unseen. The
    // limit is 2147483647 edges in one level.
    if (total > std::numeric_limits<std::int32_t>::max()) {
      return std::unexpected(Error::index("HNSW level has too many edges for 32-bit offsets"));
    }
    VRELL_ARROW_TRY(offsets.Append(static_cast<std::int32_t>(total)));
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(const auto id_array, ids.Finish());
  VRELL_ARROW_ASSIGN_OR_RETURN(const auto offset_array, offsets.Finish());
  VRELL_ARROW_ASSIGN_OR_RETURN(const auto value_array, values.Finish());
  VRELL_ARROW_ASSIGN_OR_RETURN(
      const auto lists,
      arrow::ListArray::FromArrays(graph::NEIGHBORS_FIELD()->type(), *offset_array, *value_array));
  auto batch = arrow::RecordBatch::Make(level_schema(), static_cast<std::int64_t>(node_ids.size()),
                                        {id_array, lists});
  // Goes through the same checks as a level from a file, so a `storage` shorter than the builder's
  // ids is refused here.
  return make(std::move(batch), std::move(storage));
}

Result<HnswLevel> HnswLevel::load(const vrell_file::reader::FileReader& reader,
                                  ivf::storage::RowRange range,
                                  std::shared_ptr<const graph::storage::VectorStorage> storage) {
  // The whole range is read into one batch. Ids need no shift, since they number vectors in the
  // storage, not rows of the file.
  VRELL_ASSIGN_OR_RETURN(auto batch, reader.read_range(range.first, range.second, reader.schema()));
  return make(std::move(batch), std::move(storage));
}

bool HnswLevel::neighbors(std::uint32_t id, std::vector<std::uint32_t>& out) const {
  // Emptied before the lookup, so a caller that reuses one buffer does not see the previous node's
  // list when the result is false.
  out.clear();
  // The size test must come first, as it guards the index. False means that the node is not on
  // this level; a node present without neighbours gives true and an empty list.
  if (id >= row_of_.size() || row_of_[id] == kAbsent) return false;
  const std::uint32_t row = row_of_[id];
  out.assign(values_ + offsets_[row], values_ + offsets_[row + 1]);
  return true;
}

}  // namespace vrell_index::vector::hnsw
