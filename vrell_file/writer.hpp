#pragma once
// `FileWriter`: writes one data file front to back. Each `write` call becomes one batch with one
// page per leaf field; `finish` writes the page table, the statistics pages and their page
// table, the dictionary value arrays, the schema block, the framed metadata message and the
// 16-byte footer (version 0.2, "VREL"), then completes the object.
//
// Soundness rules beyond the layout:
// - a dictionary value type that the reader cannot load is refused when the writer is made,
//   before any byte is written;
// - a batch's statistics rows are appended only once all its pages are written, and a failed
//   `write` leaves the writer unusable (later calls fail with InvalidInput naming the failure),
//   so statistics and batches never drift apart;
// - a single `write` of more than 2^31 - 1 rows, or one that takes the file past that, is refused
//   before anything is written;
// - a batch is written in the form the file gives back (writer/stored_form.hpp): a null where
//   the pages store none is refused before anything is written (the writer stays usable), a
//   nullable string column reads every zero-length value back as null, and dictionary keys are
//   translated to the column's dictionary.
//
// Thread-safety: one thread at a time. The writer owns its object writer.

#include <arrow/record_batch.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vrell_core/datatypes/schema.hpp"
#include "vrell_core/result.hpp"
#include "vrell_file/format/metadata.hpp"
#include "vrell_file/page_table.hpp"
#include "vrell_file/writer/statistics.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/traits.hpp"

namespace vrell_io::object_store {
class ObjectStore;
}

namespace vrell_file::writer {

using vrell_core::Result;
using vrell_core::datatypes::Field;
using vrell_core::datatypes::schema::Schema;
using ArrayVec = std::vector<std::shared_ptr<arrow::Array>>;

/// Writes the block that describes a file's schema and returns its position, if any.
class ManifestProvider {
 public:
  virtual ~ManifestProvider() = default;
  [[nodiscard]] virtual Result<std::optional<std::uint64_t>> store_schema(
      vrell_io::traits::Writer& writer, const Schema& schema) = 0;
};

/// The default provider: a framed schema-only manifest message (fields and schema metadata).
class SchemaOnlyManifest final : public ManifestProvider {
 public:
  Result<std::optional<std::uint64_t>> store_schema(vrell_io::traits::Writer& writer,
                                                    const Schema& schema) override;
};

struct FileWriterOptions {
  /// The fields whose pages get statistics; absent: every field; empty: none.
  std::optional<std::vector<std::int32_t>> collect_stats_for_fields;
};

class FileWriter {
 public:
  /// Creates the object through the store. Errors: the store's; those of with_object_writer.
  [[nodiscard]] static Result<FileWriter> try_new(
      const vrell_io::object_store::ObjectStore& store, const vrell_io::client::Path& path,
      Schema schema, FileWriterOptions options = {},
      std::unique_ptr<ManifestProvider> provider = nullptr);

  /// Over an open writer. A null provider means SchemaOnlyManifest. Errors: Schema "Does not
  /// support <type> as dictionary value type" for a dictionary field whose value type the reader
  /// cannot load (anything but the integer, string and binary types); check_types_read_back's
  /// Schema error for a logical type that would not read back; nothing is written.
  [[nodiscard]] static Result<FileWriter> with_object_writer(
      std::unique_ptr<vrell_io::traits::Writer> writer, Schema schema,
      FileWriterOptions options = {}, std::unique_ptr<ManifestProvider> provider = nullptr);

  FileWriter(FileWriter&&) noexcept = default;
  FileWriter& operator=(FileWriter&&) noexcept = default;

  /// Writes all batches as one file batch (an empty list does nothing). Errors: the schema
  /// conversion's or SchemaMismatch before anything is written; InvalidInput for too many rows;
  /// stored_form::to_stored_form's refusals (a null the pages cannot hold, a dictionary value
  /// the column's dictionary lacks), before anything is written;
  /// IO "FileWriter::write: Field '<name>' not found"; Schema "FileWriter::write: unsupported
  /// data type: <type>"; the encoders' and writer's errors (the writer is unusable after them).
  [[nodiscard]] Result<void> write(std::span<const std::shared_ptr<arrow::RecordBatch>> batches);

  /// The position of the next byte.
  [[nodiscard]] Result<std::uint64_t> tell();

  /// Writes `message` framed (vrell_io::traits::write_protobuf) into the file's own byte stream
  /// at the current position, after the batches written so far and before later ones, and
  /// returns that position; readers find it through a position the caller records (a schema
  /// metadata entry, for instance). Errors: the writer's (the writer is unusable after them).
  template <vrell_core::proto::WireMessage M>
  [[nodiscard]] Result<std::uint64_t> write_protobuf(const M& message) {
    VRELL_TRY(usable());
    auto position = vrell_io::traits::write_protobuf(*writer_, message);
    if (!position) failed_ = position.error().to_string();
    return position;
  }

  /// Adds (or replaces) a schema metadata entry; it reaches the file through the schema block.
  void add_metadata(const std::string& key, const std::string& value);

  /// Writes the rest of the file and completes the object; returns the file's rows. Errors:
  /// InvalidInput "empty page table"; InvalidInput when the schema has no fields; the
  /// statistics collector's; IO "Vrell field <name> misses dictionary info", "Vrell field <name>
  /// is dictionary type, but misses the dictionary value array"; the writer's.
  [[nodiscard]] Result<std::uint64_t> finish();

  const Schema& schema() const { return schema_; }
  /// The id of the store's multipart upload writing the file; empty when the writer was given a
  /// sink other than an object writer.
  const std::string& multipart_id() const { return multipart_id_; }
  const format::metadata::Metadata& metadata() const { return metadata_; }
  const page_table::PageTable& page_table() const { return page_table_; }

  /// Writes the arrays of one field as its pages of batch `batch_id` into `table`.
  [[nodiscard]] static Result<void> write_array(vrell_io::traits::Writer& writer,
                                                const Field& field, const ArrayVec& arrays,
                                                std::int32_t batch_id,
                                                page_table::PageTable& table);

 private:
  FileWriter(std::unique_ptr<vrell_io::traits::Writer> writer, Schema schema,
             std::optional<statistics::StatisticsCollector> collector,
             std::unique_ptr<ManifestProvider> provider);

  Result<void> usable() const;
  Result<std::vector<std::pair<std::int32_t, statistics::StatisticsRow>>> gather_statistics(
      std::span<const std::shared_ptr<arrow::RecordBatch>> batches);
  Result<void> write_pages(std::span<const std::shared_ptr<arrow::RecordBatch>> batches);
  Result<void> write_statistics();
  Result<void> write_dictionaries();

  std::unique_ptr<vrell_io::traits::Writer> writer_;
  std::string multipart_id_;
  Schema schema_;
  std::int32_t batch_id_ = 0;
  page_table::PageTable page_table_;
  format::metadata::Metadata metadata_;
  std::optional<statistics::StatisticsCollector> collector_;
  std::unique_ptr<ManifestProvider> provider_;
  std::optional<std::string> failed_;  ///< why the writer can no longer be used
};

/// Writes the value array of every dictionary field of `schema`, in ascending field id, and
/// records its position and number of values in the field's dictionary record: numbers and
/// decimals with the plain encoder, strings and binaries with the binary encoder. Errors: IO
/// "Vrell field <name> misses dictionary info", "Vrell field <name> is dictionary type, but
/// misses the dictionary value array", "Does not support <type> as dictionary value type"; the
/// encoders' and writer's errors (what was written before stays).
[[nodiscard]] Result<void> write_dictionaries(vrell_io::traits::Writer& writer, Schema& schema);

}  // namespace vrell_file::writer
