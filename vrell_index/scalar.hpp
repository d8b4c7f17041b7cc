#pragma once
// The scalar-index interfaces, `vrell_index::scalar`: a loaded scalar index (`ScalarIndex`) and
// the store its files live in (`IndexStore`, with `IndexWriter` for a new file and `IndexReader`
// for an existing one). Scalar indexes are written against these interfaces only, so a store of
// another kind can stand in for an index directory; the store over data files is
// scalar/vrell_format.hpp.
//
// Slots, in order: ScalarIndex: the five Index slots (vrell_index/index.hpp), then search, remap,
// update; IndexStore: debug, as_any, new_index_file, open_index_file, copy_index_file;
// IndexWriter: write_record_batch, finish; IndexReader: read_record_batch, num_batches. Every
// scalar index type also offers a static `load(std::shared_ptr<IndexStore>)`, outside the slots.
//
// Lifetime: indexes and stores are shared (std::shared_ptr); a writer is owned by one caller; a
// reader is shared.
// Thread-safety: indexes, stores and readers may be used from any thread at once; a writer by
// one thread at a time. remap and update never change an index: they write a new one.

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vrell_core/result.hpp"
#include "vrell_index/any_ref.hpp"
#include "vrell_index/index.hpp"
#include "vrell_io/stream.hpp"

namespace vrell_index::scalar {

/// A query on the indexed column (range, in-list, equality, is-null); defined with the scalar
/// indexes that answer it.
class ScalarQuery;

class IndexWriter {
 public:
  virtual ~IndexWriter() = default;
  /// Appends `batch`, which must have the file's schema, as one batch of the file; returns the
  /// byte position the writer stood at before it (0 for the first batch). Errors: the file
  /// writer's (a batch of another schema is refused there).
  [[nodiscard]] virtual vrell_core::Result<std::uint64_t> write_record_batch(
      const std::shared_ptr<arrow::RecordBatch>& batch) = 0;
  /// Completes the file; only a finished file can be opened. Errors: the file writer's.
  [[nodiscard]] virtual vrell_core::Result<void> finish() = 0;
};

class IndexReader {
 public:
  virtual ~IndexReader() = default;
  /// Batch `batch_number` with every column and every row. Errors: the file reader's, also for a
  /// batch that does not exist.
  [[nodiscard]] virtual vrell_core::Result<std::shared_ptr<arrow::RecordBatch>> read_record_batch(
      std::uint32_t batch_number) const = 0;
  virtual std::uint32_t num_batches() const = 0;
};

class IndexStore {
 public:
  virtual ~IndexStore() = default;
  virtual std::string debug() const = 0;
  virtual AnyRef as_any() const = 0;
  /// A writer of a new file `name` with `schema`. Errors: the schema conversion's; IO "failed to
  /// create object writer for <path>: <store error>".
  [[nodiscard]] virtual vrell_core::Result<std::unique_ptr<IndexWriter>> new_index_file(
      std::string_view name, const std::shared_ptr<arrow::Schema>& schema) const = 0;
  /// A reader of the finished file `name`. Errors: the file reader's (missing file, no schema).
  [[nodiscard]] virtual vrell_core::Result<std::shared_ptr<IndexReader>> open_index_file(
      std::string_view name) const = 0;
  /// Copies file `name` into `destination` under the same name. Errors: the stores' and file
  /// readers' and writers'.
  [[nodiscard]] virtual vrell_core::Result<void> copy_index_file(
      std::string_view name, const IndexStore& destination) const = 0;
};

/// Old row id to new row id; none: the row is gone. Ids that are not keys keep their value.
using RowIdMapping = std::unordered_map<std::uint64_t, std::optional<std::uint64_t>>;

class ScalarIndex : public Index {
 public:
  IndexType index_type() const override { return IndexType::Scalar; }

  /// The row ids of the rows that match `query`.
  [[nodiscard]] virtual vrell_core::Result<std::shared_ptr<arrow::UInt64Array>> search(
      const ScalarQuery& query) const = 0;
  /// Writes a copy of the index with its row ids mapped into `destination`.
  [[nodiscard]] virtual vrell_core::Result<void> remap(const RowIdMapping& mapping,
                                                       const IndexStore& destination) const = 0;
  /// Writes into `destination` an index of the old rows and `new_data` (the indexed column and
  /// "_rowid", ordered by the column ascending with nulls first).
  [[nodiscard]] virtual vrell_core::Result<void> update(
      vrell_io::stream::BoxedRecordBatchStream new_data, const IndexStore& destination) const = 0;
};

}  // namespace vrell_index::scalar
