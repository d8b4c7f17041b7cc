#pragma once
// `vrell_index::vector::hnsw::HnswLevel`: one stored graph level, a record batch of one row per
// node, "__vector_id" (UInt32) and "__neighbors" (List<UInt32>), rows in ascending node id and
// each list in the array order of the node's neighbour heap at the end of the build.
//
// A level read from a file is checked when it is wrapped: both columns of the right types, no
// null id, list offsets that start inside the child values and never decrease, and every id and
// neighbour below the storage's length. A damaged level is an Index error, never a search fault.
//
// Ownership: the batch and its arrays are shared; the level keeps them alive.
// Thread-safety: immutable; concurrent searches may share a level.

#include <arrow/array.h>
#include <arrow/record_batch.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_file/reader.hpp"
#include "vrell_index/vector/graph/builder.hpp"
#include "vrell_index/vector/graph/graph.hpp"
#include "vrell_index/vector/ivf/storage.hpp"

namespace vrell_index::vector::hnsw {

/// The "__vector_id" field of a stored level: UInt32, nullable.
const std::shared_ptr<arrow::Field>& VECTOR_ID_FIELD();
/// [VECTOR_ID_FIELD, NEIGHBORS_FIELD], no metadata.
std::shared_ptr<arrow::Schema> level_schema();

class HnswLevel final : public graph::Graph {
 public:
  /// Wraps a level batch (columns taken by name). Errors: Index "HNSW level has no <name>
  /// column", "HNSW level column <name> is <type>, expected <type>", "HNSW level has a null
  /// node id", "HNSW level has damaged neighbour lists", "HNSW level node <v> is out of range:
  /// the storage has <n> vectors", "HNSW level neighbour <v> of node <u> is out of range: the
  /// storage has <n> vectors".
  [[nodiscard]] static vrell_core::Result<HnswLevel> make(
      std::shared_ptr<arrow::RecordBatch> batch,
      std::shared_ptr<const graph::storage::VectorStorage> storage);
  /// The level batch of a builder level (node ids ascending, heaps in array order), wrapped.
  /// Errors: Arrow errors of the batch; make's.
  [[nodiscard]] static vrell_core::Result<HnswLevel> from_builder(
      const graph::builder::GraphBuilder& level,
      std::shared_ptr<const graph::storage::VectorStorage> storage);
  /// Rows [range.first, range.second) of the file (all its columns), wrapped. Errors: the
  /// reader's; make's.
  [[nodiscard]] static vrell_core::Result<HnswLevel> load(
      const vrell_file::reader::FileReader& reader, ivf::storage::RowRange range,
      std::shared_ptr<const graph::storage::VectorStorage> storage);

  std::size_t len() const override { return static_cast<std::size_t>(batch_->num_rows()); }
  bool neighbors(std::uint32_t id, std::vector<std::uint32_t>& out) const override;
  std::shared_ptr<const graph::storage::VectorStorage> storage() const override { return storage_; }

  const std::shared_ptr<arrow::RecordBatch>& batch() const { return batch_; }

 private:
  HnswLevel() = default;

  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFU;

  std::shared_ptr<arrow::RecordBatch> batch_;
  // Row of each node id (a later row with the same id wins); ids are below the storage length.
  std::vector<std::uint32_t> row_of_;
  std::shared_ptr<arrow::ListArray> neighbors_;
  const std::int32_t* offsets_ = nullptr;
  const std::uint32_t* values_ = nullptr;
  std::shared_ptr<const graph::storage::VectorStorage> storage_;
};

}  // namespace vrell_index::vector::hnsw
