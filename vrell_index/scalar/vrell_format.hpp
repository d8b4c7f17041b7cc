#pragma once
// `vrell_index::scalar::vrell_format`: the index store over the engine's data files.
// `VrellIndexStore` is a directory of index files reached through an object store; every file is
// a self-describing data file (its schema stored in it, footer version 0.2), written through
// `FileIndexWriter` (the data-file writer as an IndexWriter) and read through `FileIndexReader`
// (the self-described data-file reader as an IndexReader). A file name is always one path
// component below `index_dir`.
//
// Copying a file to another store:
// - into a VrellIndexStore over the same object store (the same client, or both on the local file
//   system): one copy operation of the store, byte for byte;
// - into a VrellIndexStore over another object store: the bytes are read from this store and
//   written through the destination's, in pieces of kCopyPieceBytes;
// - into a store of any other kind: batch by batch through the destination's new_index_file, so
//   the copy has the same batches in the same order. A file of zero batches cannot be copied that
//   way: Internal "Cannot copy an empty index file because the schema cannot be determined".
//   After a failed step the destination file is left unfinished.
//
// Thread-safety: the store is immutable and may be shared; readers may be read concurrently; a
// writer is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vrell_file/reader.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_index/scalar.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/object_store.hpp"

namespace vrell_index::scalar::vrell_format {

/// The piece size of a byte copy between two object stores.
inline constexpr std::uint64_t kCopyPieceBytes = 8 << 20;

class FileIndexWriter final : public IndexWriter {
 public:
  explicit FileIndexWriter(vrell_file::writer::FileWriter writer) : writer_(std::move(writer)) {}

  /// The writer's position before the batch, then the batch written as one file batch.
  vrell_core::Result<std::uint64_t> write_record_batch(
      const std::shared_ptr<arrow::RecordBatch>& batch) override;
  /// Finishes the data file and completes the object (the row count is dropped).
  vrell_core::Result<void> finish() override;

  /// The data-file writer itself, for framed messages and schema metadata of index files.
  vrell_file::writer::FileWriter& file_writer() { return writer_; }

 private:
  vrell_file::writer::FileWriter writer_;
};

class FileIndexReader final : public IndexReader {
 public:
  explicit FileIndexReader(vrell_file::reader::FileReader reader) : reader_(std::move(reader)) {}

  /// The batch projected onto the file's whole schema, all rows, no deletions. Errors: IO
  /// "batch <n> does not exist: the file has <m> batches"; the reader's.
  vrell_core::Result<std::shared_ptr<arrow::RecordBatch>> read_record_batch(
      std::uint32_t batch_number) const override;
  std::uint32_t num_batches() const override;

  const vrell_file::reader::FileReader& file_reader() const { return reader_; }

 private:
  vrell_file::reader::FileReader reader_;
};

class VrellIndexStore final : public IndexStore {
 public:
  VrellIndexStore(vrell_io::object_store::ObjectStore object_store,
                  vrell_io::client::Path index_dir)
      : object_store_(std::move(object_store)), index_dir_(std::move(index_dir)) {}

  const vrell_io::object_store::ObjectStore& object_store() const { return object_store_; }
  const vrell_io::client::Path& index_dir() const { return index_dir_; }

  /// `VrellIndexStore { object_store: ObjectStore { ... }, index_dir: Path { raw: "..." } }`.
  std::string debug() const override;
  AnyRef as_any() const override { return AnyRef(*this); }
  /// A self-describing data-file writer with default options. Errors: InvalidInput for a name
  /// that is not one path component; the schema conversion's; the object store's.
  vrell_core::Result<std::unique_ptr<IndexWriter>> new_index_file(
      std::string_view name, const std::shared_ptr<arrow::Schema>& schema) const override;
  /// The self-described open, without a metadata cache.
  vrell_core::Result<std::shared_ptr<IndexReader>> open_index_file(
      std::string_view name) const override;
  vrell_core::Result<void> copy_index_file(std::string_view name,
                                           const IndexStore& destination) const override;

  /// A FileIndexWriter, for callers that need the data-file writer itself.
  [[nodiscard]] vrell_core::Result<std::unique_ptr<FileIndexWriter>> new_file_writer(
      std::string_view name, const std::shared_ptr<arrow::Schema>& schema) const;
  /// Whether a byte copy into `other` can be one copy operation of this store.
  bool shares_object_store(const VrellIndexStore& other) const;

 private:
  vrell_core::Result<void> copy_bytes(std::string_view name, const VrellIndexStore& to) const;
  vrell_core::Result<void> copy_batches(std::string_view name, const IndexStore& to) const;

  vrell_io::object_store::ObjectStore object_store_;
  vrell_io::client::Path index_dir_;
};

}  // namespace vrell_index::scalar::vrell_format
