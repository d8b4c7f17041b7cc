#pragma once
// `FileReader`: reads one data file. Construction loads the metadata (from the footer), the page
// table of the columns and the statistics page table, through the session's file-metadata cache
// when one is given; a self-described file also has its schema block and dictionaries read.
// Reads return Arrow record batches for a projection: one batch (read_batch), a row range that
// may span batches (read_range) or rows at given positions (take), with the `_rowid` column when
// asked and the fragment's deleted rows removed or, with make_deletions_null, kept with a null
// row id.
//
// Everything read from the file is checked before use: the footer's magic and version (0.2, the
// only layout there is), batch offsets start at 0 and never decrease, the page tables fit the
// file, framed messages fit the file, a schema-block position of 0 means the file has no schema
// block. A damaged file gives an IO error, never a crash.
//
// Concurrency: reads only read the reader; any number may run at once. Parallel parts run on the
// runtime's blocking pool (vrell_core/utils/fan_out.hpp) with the calling thread taking part, so
// nested reads never start threads or wait on work queued behind them. A per-batch read decodes
// at most 4 x P columns at a time, a range read at most P batches, a take at most 4 x P batches
// (P = runtime::processor_count()); results keep request order and the first failure in that
// order wins.

#include <arrow/array.h>
#include <arrow/record_batch.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vrell_core/cache.hpp"
#include "vrell_core/datatypes/schema.hpp"
#include "vrell_core/result.hpp"
#include "vrell_core/utils/deletion.hpp"
#include "vrell_file/format/metadata.hpp"
#include "vrell_file/page_table.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/read_batch_params.hpp"
#include "vrell_io/traits.hpp"

namespace vrell_io::object_store {
class ObjectStore;
}

namespace vrell_file::reader {

using format::metadata::Metadata;
using page_table::PageTable;
using vrell_core::Result;
using vrell_core::cache::FileMetadataCache;
using vrell_core::datatypes::Field;
using vrell_core::datatypes::schema::Schema;
using vrell_core::utils::deletion::DeletionVector;
using vrell_io::ReadBatchParams;

class FileReader {
 public:
  /// The file's metadata, via the cache under the reader's path. Errors (<path>: the reader's
  /// display_path): IO for a file shorter than 16 bytes; IO "Invalid format: <path> is not a data
  /// file: magic number does not match"; IO "Invalid format: <path> is damaged or is a data file
  /// of a version this reader does not know (its footer says version <major>.<minor>; this reader
  /// reads version 0.2)"; IO for a metadata position past the end, a cut-short or undecodable
  /// message, or batch offsets that do not start at 0 or decrease; the reader's errors.
  [[nodiscard]] static Result<std::shared_ptr<const Metadata>> read_metadata(
      const vrell_io::traits::Reader& reader, const FileMetadataCache* cache);
  /// The statistics page table or its absence, cached under "<path>/stats".
  [[nodiscard]] static Result<std::shared_ptr<const std::optional<PageTable>>>
  read_stats_page_table(const vrell_io::traits::Reader& reader, const FileMetadataCache* cache);

  /// Opens a fragment's data file; the page table covers field ids field_id_offset ..
  /// field_id_offset + num_fields - 1.
  [[nodiscard]] static Result<FileReader> try_new_with_fragment_id(
      const vrell_io::object_store::ObjectStore& store, const vrell_io::client::Path& path,
      Schema schema, std::uint32_t fragment_id, std::int32_t field_id_offset,
      std::int32_t num_fields, const FileMetadataCache* cache);
  /// Over an open reader; `path` is the page table's cache key.
  [[nodiscard]] static Result<FileReader> try_new_from_reader(
      const vrell_io::client::Path& path, std::shared_ptr<const vrell_io::traits::Reader> reader,
      std::shared_ptr<const Metadata> metadata, Schema schema, std::uint32_t fragment_id,
      std::int32_t field_id_offset, std::int32_t num_fields, const FileMetadataCache* cache);
  /// A file that carries its schema. Errors: Internal "Attempt to open file at <path> as
  /// self-describing but it did not contain a manifest" when the metadata records no schema
  /// block (position absent or 0); IO for a damaged block; the dictionary loader's errors.
  [[nodiscard]] static Result<FileReader> try_new_self_described_from_reader(
      std::shared_ptr<const vrell_io::traits::Reader> reader, const FileMetadataCache* cache);
  [[nodiscard]] static Result<FileReader> try_new_self_described(
      const vrell_io::object_store::ObjectStore& store, const vrell_io::client::Path& path,
      const FileMetadataCache* cache);
  /// Over an open reader of a file whose own schema (read from its schema block) is `schema`:
  /// loads the dictionaries and opens the page table of all its fields. Errors: the dictionary
  /// loader's; try_new_from_reader's.
  [[nodiscard]] static Result<FileReader> try_new_with_file_schema(
      std::shared_ptr<const vrell_io::traits::Reader> reader,
      std::shared_ptr<const Metadata> metadata, Schema schema, const FileMetadataCache* cache);

  /// The selected rows of one batch for `projection`. Errors: as read_array; IO "batch <b> does
  /// not exist" (when row ids are needed); InvalidInput for an empty projection without row ids;
  /// Arrow for assembly failures ("Can not append column _rowid ...").
  [[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> read_batch(
      std::int32_t batch_id, const ReadBatchParams& params, const Schema& projection,
      const DeletionVector* deletion_vector = nullptr) const;
  /// Rows [start, end) of the file. Errors: IO "Range s..e is out of bounds n"; read_batch's.
  [[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> read_range(
      std::uint64_t start, std::uint64_t end, const Schema& projection,
      const DeletionVector* deletion_vector = nullptr) const;
  /// Rows [start, end) of the file as the per-batch results, in file order and not joined, for
  /// callers that take one batch at a time (read_range is these joined into one batch, which
  /// copies every column once more). No batch for an empty range that starts on a batch
  /// boundary. Errors: as read_range.
  [[nodiscard]] Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> read_range_batches(
      std::uint64_t start, std::uint64_t end, const Schema& projection,
      const DeletionVector* deletion_vector = nullptr) const;
  /// Rows at `indices`, in ascending order of position (repetitions read again).
  [[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> take(
      std::span<const std::uint32_t> indices, const Schema& projection,
      const DeletionVector* deletion_vector = nullptr) const;

  std::uint64_t num_rows_in_batch(std::int32_t batch_id) const;
  std::uint64_t len() const { return metadata_->num_rows(); }
  std::int32_t num_batches() const { return metadata_->num_batches(); }

  /// The statistics columns of the given field ids, or none without statistics.
  std::optional<Schema> page_stats_schema(std::span<const std::int32_t> field_ids) const;

  /// The page statistics of those fields, one row per file batch, or none without statistics.
  /// Errors: read_array's.
  [[nodiscard]] Result<std::optional<std::shared_ptr<arrow::RecordBatch>>> read_page_stats(
      std::span<const std::int32_t> field_ids) const;

  const Schema& schema() const { return schema_; }
  const Metadata& metadata() const { return *metadata_; }
  const PageTable& page_table() const { return *page_table_; }
  const std::optional<PageTable>& stats_page_table() const { return *stats_page_table_; }
  const vrell_io::traits::Reader& object_reader() const { return *object_reader_; }
  std::uint64_t fragment_id() const { return fragment_id_; }

  bool with_row_id() const { return with_row_id_; }
  void set_with_row_id(bool on) { with_row_id_ = on; }
  bool make_deletions_null() const { return make_deletions_null_; }
  void set_make_deletions_null(bool on) { make_deletions_null_ = on; }

  /// The output schema of reads of `projection` (with `_rowid` last when asked). Errors: Arrow.
  [[nodiscard]] Result<std::shared_ptr<arrow::Schema>> output_schema(
      const Schema& projection) const;

 private:
  FileReader() = default;

  Schema schema_;
  std::shared_ptr<const vrell_io::traits::Reader> object_reader_;
  std::shared_ptr<const Metadata> metadata_;
  std::shared_ptr<const PageTable> page_table_;
  std::shared_ptr<const std::optional<PageTable>> stats_page_table_;
  std::uint64_t fragment_id_ = 0;
  bool with_row_id_ = false;
  bool make_deletions_null_ = false;
};

/// The selected rows of one field's pages in one batch.
[[nodiscard]] Result<std::shared_ptr<arrow::Array>> read_array(const FileReader& reader,
                                                               const Field& field,
                                                               std::int32_t batch_id,
                                                               const PageTable& page_table,
                                                               const ReadBatchParams& params);

/// Marks deleted rows (mask false) as null in the `_rowid` column. Errors: Arrow.
[[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> apply_deletions_as_nulls(
    std::shared_ptr<arrow::RecordBatch> batch, const arrow::BooleanArray& mask);

/// Loads the dictionary value arrays of the dictionary fields in the subtree. Errors: Schema
/// "Does not support <type> as dictionary value type"; IO for a field without dictionary
/// information; the decoders' errors.
[[nodiscard]] Result<void> load_field_dictionary(Field& field,
                                                 const vrell_io::traits::Reader& reader);
[[nodiscard]] Result<void> populate_schema_dictionary(Schema& schema,
                                                      const vrell_io::traits::Reader& reader);

}  // namespace vrell_file::reader
