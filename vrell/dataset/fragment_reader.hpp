#pragma once
// `vrell::dataset::fragment::FragmentReader`: reads one fragment, whose columns may be spread
// over several data files (adding columns writes new files beside the old ones), as one table.
// Every data file of a fragment holds the same rows in the same batches; a read is made by every
// data-file reader for its share of the columns, the per-file batches are placed side by side
// (merge_batches) and put in the output schema's order. The fragment's deletion vector is applied
// by the data-file readers; `_rowid` comes from the first one.
//
// Deleted rows are removed, or, when the scan nodes set deletions-as-nulls on the data-file
// readers (set_make_deletions_null), kept with a null `_rowid`; data-file readers that produce
// no `_rowid` then return their rows unchanged, and when every row read is deleted the whole
// read is empty, so the per-file batches always line up.
//
// Made only by FileFragment::open. A copy shares the open files, their metadata and the deletion
// vector. Thread-safety: switch row ids and deletions-as-nulls on before sharing; after that,
// any number of reads may run at once from any threads (the per-file reads of one read run on
// the blocking pool through fan_out.hpp). A failed read leaves the reader unchanged.

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vrell_core/datatypes/schema.hpp"
#include "vrell_core/result.hpp"
#include "vrell_core/utils/deletion.hpp"
#include "vrell_file/reader.hpp"
#include "vrell_io/read_batch_params.hpp"

namespace vrell::dataset::fragment {

using vrell_core::Result;
using vrell_core::datatypes::schema::Schema;
using vrell_core::utils::deletion::DeletionVector;
using vrell_file::reader::FileReader;
using vrell_io::ReadBatchParams;
using RecordBatchPtr = std::shared_ptr<arrow::RecordBatch>;

/// The per-file batches side by side, in list order (struct columns of one name merged).
/// Errors: IO "Cannot merge empty batches"; Arrow "Attempt to merge two RecordBatch with
/// different sizes: <l> != <r>".
[[nodiscard]] Result<RecordBatchPtr> merge_batches(std::span<const RecordBatchPtr> batches);

class FragmentReader {
 public:
  /// One data-file reader and the part of the projection it serves (the reader schema).
  using FileRead = std::pair<FileReader, Schema>;

  /// Row ids off. Errors: IO "Cannot create FragmentReader with zero readers"; IO "Cannot create
  /// FragmentReader from data files with different number of batches".
  [[nodiscard]] static Result<FragmentReader> try_new(
      std::uint64_t fragment_id, std::shared_ptr<const DeletionVector> deletion_vec,
      std::vector<FileRead> readers, std::shared_ptr<arrow::Schema> output_schema);

  /// Row ids on: the first data-file reader produces `_rowid`, appended to the output schema.
  /// Errors: InvalidInput "Table already has a column named _rowid" (nothing changes then).
  [[nodiscard]] Result<void> with_row_id();
  /// Sets deletions-as-nulls on every data-file reader.
  void set_make_deletions_null(bool on);

  /// The batches of the first data file (all files agree).
  std::uint32_t num_batches() const;
  /// The first data file's rows in that batch, deleted rows included; 0 past the last batch.
  std::uint64_t num_rows_in_batch(std::uint32_t batch_id) const;

  /// The selected rows of one batch. Errors: the data-file readers' (IO "batch <b> does not
  /// exist" past the last batch); merge_batches'; Arrow "field <name> does not exist in the
  /// RecordBatch" when no file holds an output column.
  [[nodiscard]] Result<RecordBatchPtr> read_batch(std::uint32_t batch_id,
                                                  const ReadBatchParams& params) const;
  /// Rows [start, end) of one batch: read_batch with a range.
  [[nodiscard]] Result<RecordBatchPtr> read_row_range(std::uint32_t batch_id, std::uint64_t start,
                                                      std::uint64_t end) const;
  /// Physical offsets [start, end) of the fragment, across batches.
  [[nodiscard]] Result<RecordBatchPtr> read_range(std::uint64_t start, std::uint64_t end) const;
  /// The rows at these physical offsets, in ascending order of offset whatever the order given.
  [[nodiscard]] Result<RecordBatchPtr> take(std::span<const std::uint32_t> offsets) const;
  /// The rows of one batch for `projection` (its columns in its order, `_rowid` last when row ids
  /// are on); files holding none of its columns take no part (the first still does for row ids).
  /// Errors: IO "Cannot merge empty batches" when no file takes part; the intersections'; the
  /// reads'.
  [[nodiscard]] Result<RecordBatchPtr> read_batch_projected(std::uint32_t batch_id,
                                                            const ReadBatchParams& params,
                                                            const Schema& projection) const;
  /// The files' page statistics for the projection (every file's reader schema when none), side
  /// by side; files without statistics of its fields take no part; none when no file has any.
  [[nodiscard]] Result<std::optional<RecordBatchPtr>> read_page_stats(
      const std::optional<Schema>& projection) const;

  const std::shared_ptr<arrow::Schema>& output_schema() const { return output_schema_; }
  const std::shared_ptr<const DeletionVector>& deletion_vector() const { return deletion_vec_; }
  std::uint64_t fragment_id() const { return fragment_id_; }
  bool row_ids_on() const { return with_row_id_; }
  const std::vector<FileRead>& readers() const { return readers_; }

 private:
  FragmentReader() = default;

  // One file's share of a read: its position among the readers and the schema it reads.
  struct Part {
    std::size_t file;
    const Schema* schema;
  };
  std::vector<Part> every_file() const;
  // Runs read(file reader, schema, deletion vector) for every part at once and returns the
  // batches in part order.
  template <typename Read>
  Result<std::vector<RecordBatchPtr>> read_parts(const std::vector<Part>& parts, Read&& read) const;
  // The deletion vector a data-file reader is given.
  const DeletionVector* deletions_for(const FileReader& reader) const;
  // With deletions as nulls: when the row-id batch came back empty (every row deleted), the
  // other files' batches become empty too.
  void align_deleted(const std::vector<Part>& parts, std::vector<RecordBatchPtr>& batches) const;
  // merge_batches, then the columns of `schema` in its order.
  Result<RecordBatchPtr> merge_and_project(const std::vector<RecordBatchPtr>& batches,
                                           const arrow::Schema& schema) const;

  std::vector<FileRead> readers_;
  std::shared_ptr<arrow::Schema> output_schema_;
  std::shared_ptr<const DeletionVector> deletion_vec_;
  std::uint64_t fragment_id_ = 0;
  bool with_row_id_ = false;
};

}  // namespace vrell::dataset::fragment
