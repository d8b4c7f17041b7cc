#pragma once
// The two interfaces the B-tree (`vrell_index::scalar::btree`) is written against:
// - `BTreeSubIndex`: what one page of the page-data file is and how it is trained, searched and
//   remapped (the flat page, vrell_index/scalar/flat.hpp, is the one implementation);
// - `BtreeTrainingSource`: where training takes its sorted (value, row id) chunks from (the
//   dataset's training request, and the merge of an update, btree_update.hpp).
//
// Slots, in order: BTreeSubIndex: debug, train, load_subindex, retrieve_data, schema,
// remap_subindex; BtreeTrainingSource: scan_ordered_chunks.
//
// Thread-safety: a sub-index is immutable and shared by every page of one index; a training
// source is used by one caller, once.

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/query/stream.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/scalar.hpp"

namespace vrell_index::scalar::btree {

using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

/// The number of rows of every page but the last; fixed, part of the file layout.
inline constexpr std::uint32_t kBTreePageSize = 4096;

class BTreeSubIndex {
 public:
  virtual ~BTreeSubIndex() = default;

  virtual std::string debug() const = 0;
  /// The page stored for one sorted chunk (values in column 0, row ids in column 1).
  [[nodiscard]] virtual vrell_core::Result<BatchPtr> train(const BatchPtr& chunk) const = 0;
  /// A searchable index over one stored page. Requires: `page` has schema().
  [[nodiscard]] virtual vrell_core::Result<std::shared_ptr<ScalarIndex>> load_subindex(
      BatchPtr page) const = 0;
  /// The (value, row id) data of a stored page.
  [[nodiscard]] virtual vrell_core::Result<BatchPtr> retrieve_data(BatchPtr page) const = 0;
  /// The schema of every stored page.
  virtual const std::shared_ptr<arrow::Schema>& schema() const = 0;
  /// The page with its row ids mapped: removed rows drop out, the rest keep their order.
  [[nodiscard]] virtual vrell_core::Result<BatchPtr> remap_subindex(
      const BatchPtr& page, const RowIdMapping& mapping) const = 0;
};

class BtreeTrainingSource {
 public:
  virtual ~BtreeTrainingSource() = default;

  /// The source's rows as one stream: column 0 the values, column 1 the row ids (UInt64),
  /// ascending by value with nulls first across the stream, every batch `chunk_size` rows but the
  /// last. Consumes the source: it is called at most once.
  [[nodiscard]] virtual vrell_core::Result<platform::query::BoxedStream> scan_ordered_chunks(
      std::uint32_t chunk_size) = 0;
};

}  // namespace vrell_index::scalar::btree
