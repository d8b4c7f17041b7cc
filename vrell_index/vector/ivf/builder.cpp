/*
 * Reads a stored assignment of rows to partitions into a map in memory. Batches are pulled one by
 * one, both columns of each are looked up and type-checked, and their pairs are folded into the
 * map. The first error ends the load and the partly filled map is discarded.
 */
#include "vrell_index/vector/ivf/builder.hpp"

#include <arrow/api.h>

namespace vrell_index::vector::ivf::builder {

using vrell_core::Error;
using vrell_core::Result;

namespace {

// The type id is compared before the static cast, which checks nothing itself; type must therefore
// be the Arrow id that belongs to ArrayType, and type_name serves only the error text.
template <typename ArrayType>
Result<std::shared_ptr<ArrayType>> column_of(const arrow::RecordBatch& batch,
                                             const std::string& name, arrow::Type::type type,
                                             std::string_view type_name) {
  const auto column = batch.GetColumnByName(name);
  if (column == nullptr) {
    return std::unexpected(Error::index("malformed partition file: missing " + name + " column"));
  }
  if (column->type_id() != type) {
    return std::unexpected(
        Error::index("malformed partition file: " + name + " is not " + std::string(type_name)));
  }
  return std::static_pointer_cast<ArrayType>(column);
}

}  // namespace

Result<shuffler::PartitionMap> load_precomputed_partitions(shuffler::BatchResultStream& stream,
                                                           std::size_t capacity) {
  shuffler::PartitionMap map;
  // The capacity is only a reservation: a stream with more rows still loads in full.
  map.reserve(capacity);
  while (auto item = stream.next()) {
    if (!*item) return std::unexpected(std::move(*item).error());
    const auto& batch = ***item;
    VRELL_ASSIGN_OR_RETURN(const auto row_ids, column_of<arrow::UInt64Array>(
                                                   batch, "row_id", arrow::Type::UINT64, "UInt64"));
    VRELL_ASSIGN_OR_RETURN(
        const auto parts,
        column_of<arrow::UInt32Array>(batch, "partition", arrow::Type::UINT32, "UInt32"));
    for (std::int64_t r = 0; r < batch.num_rows(); ++r) {
      // A pair with a null on either side is skipped, so its row id gets no entry from it.
      if (row_ids->IsNull(r) || parts->IsNull(r)) continue;
      map.insert_or_assign(row_ids->Value(r), parts->Value(r));
    }
  }
  return map;
}

}  // namespace vrell_index::vector::ivf::builder
