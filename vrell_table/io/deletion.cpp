#include "vrell_table/io/deletion.hpp"

#include <arrow/array.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>
#include <arrow/memory_pool.h>
#include <arrow/record_batch.h>
#include <fmt/format.h>

#include <vector>

#include "vrell_arrow/status.hpp"
#include "vrell_core/utils/roaring.hpp"

namespace vrell_table::io::deletion {

using format::fragment::DeletionFileType;
using vrell_core::Error;
using vrell_core::error::BoxedError;
using vrell_io::client::Path;

namespace {

/// `shown`: the file as its store names it (a local file by its file-system path).
Error corrupt(const std::string& shown, std::string message) {
  return Error::corrupt_file(shown, std::move(message));
}

/// What reading one deletion file may allocate. A compressed buffer announces its own
/// decompressed length, so a damaged or hostile file could otherwise ask for any amount; real
/// files decompress to a small multiple of their size.
std::int64_t allocation_budget(const arrow::Buffer& bytes) {
  constexpr std::int64_t kBase = 64 << 20;
  return kBase + 64 * bytes.size();
}

/// Every batch of the IPC file, each read and fully validated; allocations go through `pool`,
/// which must outlive the batches.
Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> read_batches(
    const std::string& shown, const std::shared_ptr<arrow::Buffer>& bytes,
    arrow::MemoryPool* pool) {
  auto input = std::make_shared<arrow::io::BufferReader>(bytes);
  auto options = arrow::ipc::IpcReadOptions::Defaults();
  options.memory_pool = pool;
  VRELL_ARROW_ASSIGN_OR_RETURN(auto file, arrow::ipc::RecordBatchFileReader::Open(input, options));
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  for (int i = 0; i < file->num_record_batches(); ++i) {
    auto batch = file->ReadRecordBatch(i);
    if (!batch.ok()) {
      return std::unexpected(
          Error::corrupt_file(shown, BoxedError::from(batch.status())));
    }
    // Offsets, lengths and dictionary indices of an untrusted file are checked before any value
    // is read.
    if (auto valid = (*batch)->ValidateFull(); !valid.ok()) {
      return std::unexpected(Error::corrupt_file(shown, BoxedError::from(valid)));
    }
    batches.push_back(std::move(*batch));
  }
  return batches;
}

Result<DeletionVector> read_array_file(const std::string& shown,
                                       const std::shared_ptr<arrow::Buffer>& bytes) {
  // Declared before every Arrow object of the read, so that it outlives them.
  arrow::ProxyMemoryPool counted(arrow::default_memory_pool());
  arrow::CappedMemoryPool pool(&counted, allocation_budget(*bytes));
  VRELL_ASSIGN_OR_RETURN(auto batches, read_batches(shown, bytes, &pool));
  if (batches.size() != 1) {
    return std::unexpected(corrupt(
        shown, fmt::format("Expected exactly one batch in deletion file, got {}", batches.size())));
  }
  const auto& batch = batches.front();
  const auto expected = deletion_arrow_schema();
  if (!batch->schema()->Equals(*expected, /*check_metadata=*/true)) {
    return std::unexpected(
        corrupt(shown, fmt::format("Expected schema {} in deletion file, got {}",
                                  expected->ToString(/*show_metadata=*/true),
                                  batch->schema()->ToString(/*show_metadata=*/true))));
  }
  const auto& column = static_cast<const arrow::UInt32Array&>(*batch->column(0));
  vrell_core::utils::deletion::OffsetSet offsets;
  offsets.reserve(static_cast<std::size_t>(column.length()));
  for (std::int64_t i = 0; i < column.length(); ++i) {
    if (column.IsNull(i)) {
      return std::unexpected(corrupt(shown, "Null values are not allowed in deletion files"));
    }
    offsets.insert(column.Value(i));
  }
  return DeletionVector(std::move(offsets));
}

Result<DeletionVector> read_bitmap_file(const std::string& shown, const arrow::Buffer& bytes) {
  auto bitmap = vrell_core::utils::roaring::read_portable_exact(
      {bytes.data(), static_cast<std::size_t>(bytes.size())});
  if (!bitmap) return std::unexpected(corrupt(shown, bitmap.error().message()));
  return DeletionVector(std::move(*bitmap));
}

}  // namespace

Path deletion_file_path(const Path& base, std::uint64_t fragment_id,
                        const format::fragment::DeletionFile& deletion_file) {
  return base.known_child("_deletions")
      .known_child(fmt::format("{}-{}-{}.{}", fragment_id, deletion_file.read_version,
                               deletion_file.id,
                               format::fragment::deletion_file_extension(deletion_file.file_type)));
}

std::shared_ptr<arrow::Schema> deletion_arrow_schema() {
  return arrow::schema({arrow::field("row_id", arrow::uint32(), /*nullable=*/false)});
}

Result<std::optional<DeletionVector>> read_deletion_file(
    const Path& base, const format::fragment::Fragment& fragment,
    const vrell_io::object_store::ObjectStore& store) {
  if (!fragment.deletion_file) return std::nullopt;
  const Path path = deletion_file_path(base, fragment.id, *fragment.deletion_file);
  auto got = store.inner->get(path);
  if (!got) return std::unexpected(Error::io_from(got.error()));
  auto bytes = got->bytes ? std::move(got->bytes) : std::make_shared<arrow::Buffer>(nullptr, 0);
  const std::string shown = store.display_path(path);
  DeletionVector vector;
  if (fragment.deletion_file->file_type == DeletionFileType::Array) {
    VRELL_ASSIGN_OR_RETURN(vector, read_array_file(shown, bytes));
  } else {
    VRELL_ASSIGN_OR_RETURN(vector, read_bitmap_file(shown, *bytes));
  }
  // Row counts and scans would disagree: counts take the manifest's number, scans the file.
  const auto& recorded = fragment.deletion_file->num_deleted_rows;
  if (recorded && *recorded != vector.len()) {
    return std::unexpected(corrupt(
        shown, fmt::format("the deletion file holds {} deleted rows where the manifest records {}",
                          vector.len(), *recorded)));
  }
  return vector;
}

}  // namespace vrell_table::io::deletion
