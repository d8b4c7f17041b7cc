/*
 * Stores index files as data files in one directory of an object store and copies them between
 * stores. The store resolves a file name to a path below its directory, then hands out a writer or
 * reader that wraps the engine's own. A writer takes batches one after another and must be
 * finished at the end; a reader fetches batches by number. Copying picks the cheapest route the
 * two stores allow: a copy inside the object store, a transfer of bytes in pieces, or reading and
 * rewriting batches through the generic interfaces. Errors from a step end the operation and go
 * back to the caller.
 */
#include "vrell_index/scalar/vrell_format.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vrell_io/object_writer.hpp"
#include "vrell_table/format/self_describing.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell_index::scalar::vrell_format {

using vrell_core::Error;
using vrell_core::Result;
using vrell_core::datatypes::schema::Schema;

namespace {

// Converts the object client's error type into the engine's Error, so that shutdown can end a
// function returning Result.
Result<void> io_result(std::expected<void, vrell_io::client::IoError> r) {
  if (!r) return std::unexpected(Error::io_from(r.error()));
  return {};
}

}  // namespace

Result<std::uint64_t> FileIndexWriter::write_record_batch(
    const std::shared_ptr<arrow::RecordBatch>& batch) {
  // The position has to be taken before the write; afterwards it would no longer be where this
  // batch begins. The one-element span passes the caller's batch pointer without building a
  // vector.
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t position, writer_.tell());
  VRELL_TRY(writer_.write(std::span(&batch, 1)));
  return position;
}

Result<void> FileIndexWriter::finish() {
  VRELL_TRY(writer_.finish());
  return {};
}

Result<std::shared_ptr<arrow::RecordBatch>> FileIndexReader::read_record_batch(
    std::uint32_t batch_number) const {
  // The check comes before the cast to a signed number. num_batches() never exceeds the int32
  // maximum, so a number that passes fits the cast. In a file of 3 batches, 0 to 2 pass and 3 is
  // an error.
  if (batch_number >= num_batches()) {
    return std::unexpected(Error::io(fmt::format("batch {} does not exist: the file has {} batches",
                                                 batch_number, num_batches())));
  }
  return reader_.read_batch(static_cast<std::int32_t>(batch_number),
                            vrell_io::ReadBatchParams::full(), reader_.schema());
}

std::uint32_t FileIndexReader::num_batches() const {
  // A negative count is raised to 0 before the cast. Cast directly, -1 would become 4294967295 and
  // let nearly any batch number through the range check.
  return static_cast<std::uint32_t>(std::max(reader_.num_batches(), 0));
}

std::string VrellIndexStore::debug() const {
  return fmt::format("VrellIndexStore {{ object_store: {}, index_dir: {} }}", object_store_.debug(),
                     index_dir_.debug());
}

Result<std::unique_ptr<FileIndexWriter>> VrellIndexStore::new_file_writer(
    std::string_view name, const std::shared_ptr<arrow::Schema>& schema) const {
  // The name and the schema are checked before the object is created, so a bad name or an
  // unsupported type fails without starting a file.
  VRELL_ASSIGN_OR_RETURN(const auto path, index_dir_.child(name));
  VRELL_ASSIGN_OR_RETURN(Schema engine_schema, Schema::from_arrow(*schema));
  VRELL_ASSIGN_OR_RETURN(auto object_writer, object_store_.create(path));
  VRELL_ASSIGN_OR_RETURN(auto writer,
                         vrell_file::writer::FileWriter::with_object_writer(
                             std::move(object_writer), std::move(engine_schema), {},
                             std::make_unique<vrell_table::io::manifest::ManifestDescribing>()));
  return std::make_unique<FileIndexWriter>(std::move(writer));
}

Result<std::unique_ptr<IndexWriter>> VrellIndexStore::new_index_file(
    std::string_view name, const std::shared_ptr<arrow::Schema>& schema) const {
  // Shares new_file_writer with callers that need the concrete type; only the pointer is widened
  // to the interface here.
  VRELL_ASSIGN_OR_RETURN(auto writer, new_file_writer(name, schema));
  return std::unique_ptr<IndexWriter>(std::move(writer));
}

Result<std::shared_ptr<IndexReader>> VrellIndexStore::open_index_file(std::string_view name) const {
  VRELL_ASSIGN_OR_RETURN(const auto path, index_dir_.child(name));
  VRELL_ASSIGN_OR_RETURN(
      auto reader, vrell_table::format::manifest::SelfDescribingFileReader::try_new_self_described(
                       object_store_, path, /*cache=*/nullptr));
  return std::make_shared<FileIndexReader>(std::move(reader));
}

// Decides whether this store's client can reach the other store's paths, which copy_index_file
// relies on when it passes both paths to one client. The index directories play no part.
bool VrellIndexStore::shares_object_store(const VrellIndexStore& other) const {
  // Every local facade reaches the same file system, whichever client object it holds.
  return object_store_.inner == other.object_store_.inner ||
         (object_store_.is_local() && other.object_store_.is_local());
}

Result<void> VrellIndexStore::copy_index_file(std::string_view name,
                                              const IndexStore& destination) const {
  // The order of the tests matters: the object stores can be compared only once the destination is
  // known to be a VrellIndexStore. Any other kind offers just the IndexStore interface and gets
  // the batch copy.
  const auto* same_kind = destination.as_any().downcast<VrellIndexStore>();
  if (same_kind == nullptr) return copy_batches(name, destination);
  if (!shares_object_store(*same_kind)) return copy_bytes(name, *same_kind);
  VRELL_ASSIGN_OR_RETURN(const auto from, index_dir_.child(name));
  VRELL_ASSIGN_OR_RETURN(const auto to, same_kind->index_dir_.child(name));
  return object_store_.copy(from, to);
}

Result<void> VrellIndexStore::copy_bytes(std::string_view name, const VrellIndexStore& to) const {
  VRELL_ASSIGN_OR_RETURN(const auto from_path, index_dir_.child(name));
  VRELL_ASSIGN_OR_RETURN(const auto to_path, to.index_dir_.child(name));
  VRELL_ASSIGN_OR_RETURN(const auto reader, object_store_.open(from_path));
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t size, reader->size());
  VRELL_ASSIGN_OR_RETURN(auto writer, to.object_store_.create(to_path));
  // Holds one piece at a time, and min cuts the last one to the file's end. A 20 MiB file is
  // copied as 0 to 8, 8 to 16 and 16 to 20 MiB. For an empty file the loop does not run, but the
  // writer is still created and shut down.
  for (std::uint64_t at = 0; at < size; at += kCopyPieceBytes) {
    VRELL_ASSIGN_OR_RETURN(const auto piece,
                           reader->get_range(at, std::min(size, at + kCopyPieceBytes)));
    VRELL_TRY(vrell_io::traits::write_all(
        *writer, std::span(piece->data(), static_cast<std::size_t>(piece->size()))));
  }
  // The outcome of shutdown is the outcome of the copy, so a failure while completing the object
  // is reported even when every piece was written.
  return io_result(writer->shutdown());
}

Result<void> VrellIndexStore::copy_batches(std::string_view name, const IndexStore& to) const {
  VRELL_ASSIGN_OR_RETURN(const auto reader, open_index_file(name));
  const std::uint32_t count = reader->num_batches();
  // The new file's schema is taken from the first batch, so this check comes before anything is
  // created in the destination.
  if (count == 0) {
    return std::unexpected(
        Error::internal("Cannot copy an empty index file because the schema cannot be determined"));
  }
  VRELL_ASSIGN_OR_RETURN(const auto first, reader->read_record_batch(0));
  VRELL_ASSIGN_OR_RETURN(auto writer, to.new_index_file(name, first->schema()));
  // Batch 0 is already in memory for its schema, so it is written here and the loop starts at 1. A
  // file with one batch skips the loop.
  VRELL_TRY(writer->write_record_batch(first));
  for (std::uint32_t b = 1; b < count; ++b) {
    VRELL_ASSIGN_OR_RETURN(const auto batch, reader->read_record_batch(b));
    VRELL_TRY(writer->write_record_batch(batch));
  }
  // The destination file is complete only after finish, which is reached only if every batch was
  // read and written.
  return writer->finish();
}

}  // namespace vrell_index::scalar::vrell_format
