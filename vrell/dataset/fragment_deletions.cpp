// Deleting rows of a fragment: new deletion files, written once each under a new random id.

#include <arrow/builder.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/writer.h>
#include <arrow/util/compression.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>

#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/random_internal.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell_table/io/deletion.hpp"

namespace vrell::dataset::fragment {

using vrell_core::Error;
using vrell_table::format::fragment::DeletionFile;
using vrell_table::format::fragment::DeletionFileType;

namespace {

// Merges newly deleted rows into a fragment's existing deletions and stores the result as a fresh
// deletion file. Rows to delete come either from a filtered scan that yields row ids or from a
// caller's bitmap of physical offsets; both paths start from the checked current deletions and
// hand the union to write_deletions. That step compares the union with the physical row count,
// picks the encoding, stores the bytes and only then builds a fragment whose metadata names them.
// The object called on is never modified, so after an error the caller still holds the old state.
constexpr std::size_t kExamples = 5;

/// The predicate trimmed of surrounding white space and lower-cased (ASCII).
std::string normalised(std::string_view predicate) {
  // The parameter is unsigned char because isspace is undefined for negative values, which bytes
  // of non-ASCII text can be where char is signed.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!predicate.empty() && blank(predicate.front())) predicate.remove_prefix(1);
  while (!predicate.empty() && blank(predicate.back())) predicate.remove_suffix(1);
  std::string out(predicate);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

/// A Set's offsets, in its own order, as the one batch of an Arrow IPC file with ZSTD bodies.
Result<std::shared_ptr<arrow::Buffer>> arrow_deletion_file(const DeletionVector& deletions) {
  arrow::UInt32Builder builder;
  VRELL_ARROW_TRY(builder.AppendValues(deletions.offsets()));
  std::shared_ptr<arrow::Array> column;
  VRELL_ARROW_TRY(builder.Finish(&column));
  const auto schema = vrell_table::io::deletion::deletion_arrow_schema();
  const auto batch = arrow::RecordBatch::Make(schema, column->length(), {column});
  // The defaults are metadata version 5 and 64-byte alignment.
  auto options = arrow::ipc::IpcWriteOptions::Defaults();
  // The default options carry no codec, so without this the bodies would be written uncompressed.
  VRELL_ARROW_ASSIGN_OR_RETURN(options.codec, arrow::util::Codec::Create(arrow::Compression::ZSTD));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto sink, arrow::io::BufferOutputStream::Create());
  VRELL_ARROW_ASSIGN_OR_RETURN(auto writer, arrow::ipc::MakeFileWriter(sink, schema, options));
  VRELL_ARROW_TRY(writer->WriteRecordBatch(*batch));
  // Close writes the footer of the IPC file, so it has to come before the sink's bytes are taken.
  VRELL_ARROW_TRY(writer->Close());
  VRELL_ARROW_ASSIGN_OR_RETURN(auto bytes, sink->Finish());
  return bytes;
}

/// A Bitmap's portable serialisation.
Result<std::shared_ptr<arrow::Buffer>> bitmap_deletion_file(const DeletionVector& deletions) {
  // std::get throws when another alternative is held; write_deletions has already ruled out
  // NoDeletions and Set when it calls this.
  const auto& bitmap = std::get<vrell_core::utils::roaring::Bitmap>(deletions.value());
  const std::size_t size = vrell_core::utils::roaring::portable_size(bitmap);
  auto buffer = arrow::AllocateBuffer(static_cast<std::int64_t>(size));
  if (!buffer.ok()) {
    return std::unexpected(
        Error::io("failed to serialise deletion bitmap: " + buffer.status().ToString()));
  }
  // Serialises straight into the Arrow buffer, which was allocated with exactly the size computed
  // above, so no second copy is made.
  vrell_core::utils::roaring::write_portable(bitmap, {(*buffer)->mutable_data(), size});
  return std::shared_ptr<arrow::Buffer>(std::move(*buffer));
}

/// The smallest kExamples offsets at or past `rows`, ascending.
std::vector<std::uint32_t> offsets_past(const DeletionVector& deletions, std::uint64_t rows) {
  // Every match is gathered and sorted before the cut, because a Set's offsets come in no promised
  // order. With 10 rows and offsets 40, 3, 12 the result is 12, 40.
  std::vector<std::uint32_t> out;
  for (const std::uint32_t offset : deletions.offsets()) {
    if (offset >= rows) out.push_back(offset);
  }
  std::sort(out.begin(), out.end());
  if (out.size() > kExamples) out.resize(kExamples);
  return out;
}

}  // namespace

Result<std::optional<FileFragment>> FileFragment::delete_rows(std::string_view predicate) const {
  // The current deletions are read first, whatever the predicate.
  VRELL_ASSIGN_OR_RETURN(auto current, read_deletions(dataset_->base));
  scanner::Scanner scanner = scan();
  // The normalised text serves only the two comparisons below. The filter gets the predicate as
  // written, since lower-casing would change string literals inside it.
  const std::string words = normalised(predicate);
  if (words == "true") return std::optional<FileFragment>();
  if (words == "false") return std::optional<FileFragment>(*this);
  scanner.with_row_id();
  VRELL_TRY(scanner.filter(predicate));
  // An empty projection leaves only _rowid in the output, which is all the loop below reads.
  VRELL_TRY(scanner.project(std::span<const std::string>()));
  if (const auto* value = scanner.get_filter()->literal()) {
    // A literal that is not boolean, or a null boolean, takes neither shortcut and goes on to the
    // scan.
    const auto* flag = dynamic_cast<const arrow::BooleanScalar*>(value->get());
    if (flag && flag->is_valid) {
      if (flag->value) return std::optional<FileFragment>();
      return std::optional<FileFragment>(*this);
    }
  }
  DeletionVector deletions = current ? std::move(*current) : DeletionVector();
  // The vector holds each offset once, so comparing lengths tells whether the scan added anything.
  // Starting with 3 deletions and matching only those 3 leaves the length at 3, and no file is
  // written.
  const std::uint64_t before = deletions.len();
  VRELL_ASSIGN_OR_RETURN(auto stream, scanner.try_into_stream());
  while (auto item = stream->next()) {
    // A failed batch returns here, before anything is written, so a scan that breaks off halfway
    // deletes nothing.
    VRELL_ASSIGN_OR_RETURN(auto batch, std::move(*item));
    const auto ids = batch->GetColumnByName(std::string(vrell_core::kRowIdColumn));
    if (!ids || ids->type_id() != arrow::Type::UINT64) {
      return std::unexpected(Error::internal("the deletion scan returned no _rowid column"));
    }
    const auto& values = static_cast<const arrow::UInt64Array&>(*ids);
    std::vector<std::uint32_t> offsets;
    offsets.reserve(static_cast<std::size_t>(values.length()));
    for (std::int64_t i = 0; i < values.length(); ++i) {
      // The low 32 bits of a row id are the physical offset: an id of (3 << 32) + 7 gives 7. Null
      // ids name no row and are skipped.
      if (values.IsValid(i)) offsets.push_back(vrell_core::row_id_offset(values.Value(i)));
    }
    deletions.extend(offsets);
  }
  if (deletions.len() == before) return std::optional<FileFragment>(*this);
  return write_deletions(deletions);
}

Result<std::optional<FileFragment>> FileFragment::extend_deletions(
    const Bitmap& new_deletions) const {
  // Reads the existing deletions first because the new file replaces the old one in the metadata;
  // writing the new offsets alone would bring earlier deleted rows back.
  VRELL_ASSIGN_OR_RETURN(auto current, read_deletions(dataset_->base));
  DeletionVector deletions = current ? std::move(*current) : DeletionVector();
  std::vector<std::uint32_t> offsets;
  offsets.reserve(new_deletions.cardinality());
  vrell_core::utils::roaring::for_each(new_deletions,
                                       [&](std::uint32_t offset) { offsets.push_back(offset); });
  deletions.extend(offsets);
  // Offsets past the fragment's rows are not checked here; write_deletions refuses them.
  return write_deletions(deletions);
}

Result<std::optional<FileFragment>> FileFragment::write_deletions(
    const DeletionVector& deletions) const {
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t rows, physical_rows());
  const std::uint64_t deleted = deletions.len();
  // The bound on rows protects the cast: 4294967296 rows would otherwise become 0 and the test
  // would cover an empty range.
  const bool covers_range =
      rows <= UINT32_MAX && deletions.contains_range(0, static_cast<std::uint32_t>(rows));
  // Both conditions are needed. With 4 rows, offsets 0, 1, 2, 9 have the right count but miss row
  // 3, while 0, 1, 2, 3, 9 cover the rows but count 5; both go on to the error below.
  if (deleted == rows && covers_range) return std::optional<FileFragment>();
  // An offset past the rows would count as deleted while hiding nothing.
  if (deleted >= rows || !offsets_past(deletions, rows).empty()) {
    return std::unexpected(Error::invalid_input(fmt::format(
        "Deletion vector includes rows that aren't in the fragment. Num physical rows {}; "
        "Deletion vector length: {}; Examples: [{}]",
        rows, deleted, fmt::join(offsets_past(deletions, rows), ", "))));
  }
  Fragment updated = metadata_;
  if (deletions.is_none()) {
    updated.deletion_file.reset();
    return std::optional<FileFragment>(FileFragment(dataset_, std::move(updated)));
  }
  // One DeletionFile value yields both the storage path and the recorded metadata, so the two
  // cannot name different files. The recorded count is the whole union, not just the rows added
  // now.
  const DeletionFile file{dataset_->manifest->version, random_internal::next_u64(),
                          deletions.is_set() ? DeletionFileType::Array : DeletionFileType::Bitmap,
                          deleted};
  std::shared_ptr<arrow::Buffer> bytes;
  if (deletions.is_set()) {
    VRELL_ASSIGN_OR_RETURN(bytes, arrow_deletion_file(deletions));
  } else {
    VRELL_ASSIGN_OR_RETURN(bytes, bitmap_deletion_file(deletions));
  }
  const Path path =
      vrell_table::io::deletion::deletion_file_path(dataset_->base, metadata_.id, file);
  if (auto put = dataset_->object_store->inner->put(path, std::move(bytes)); !put) {
    // Named, so that a full disk says which file of the change ran out of space.
    return std::unexpected(Error::io(fmt::format(
        "writing {}: {}", dataset_->object_store->display_path(path), put.error().to_string())));
  }
  // Set only after the put has succeeded, so no returned fragment names a file whose write failed.
  updated.deletion_file = file;
  return std::optional<FileFragment>(FileFragment(dataset_, std::move(updated)));
}

}  // namespace vrell::dataset::fragment
