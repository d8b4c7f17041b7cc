// Reads of a fragment's data files, joined side by side.

#include "vrell/dataset/fragment_reader.hpp"

#include <limits>

#include "vrell_arrow/record_batch.hpp"
#include "vrell_arrow/schema.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell_core/utils/fan_out.hpp"

namespace vrell::dataset::fragment {

using vrell_core::Error;
namespace fan_out = vrell_core::utils::fan_out;
namespace runtime = vrell_core::utils::runtime;

namespace {

// Batch ids reach the data-file readers as signed 32-bit values; larger ids name no batch.
std::int32_t file_batch_id(std::uint32_t batch_id) {
  // 2147483647 passes unchanged, while 2147483648 becomes -1 instead of wrapping to some other
  // negative number.
  return batch_id > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
             ? -1
             : static_cast<std::int32_t>(batch_id);
}

}  // namespace

// Joins batches column-wise from left to right, so columns follow the order of the files. A single
// batch is returned as it is, without a copy.
Result<RecordBatchPtr> merge_batches(std::span<const RecordBatchPtr> batches) {
  if (batches.empty()) return std::unexpected(Error::io("Cannot merge empty batches"));
  RecordBatchPtr merged = batches.front();
  for (std::size_t i = 1; i < batches.size(); ++i) {
    VRELL_ARROW_ASSIGN_OR_RETURN(merged, vrell_arrow::merge(*merged, *batches[i]));
  }
  return merged;
}

Result<FragmentReader> FragmentReader::try_new(std::uint64_t fragment_id,
                                               std::shared_ptr<const DeletionVector> deletion_vec,
                                               std::vector<FileRead> readers,
                                               std::shared_ptr<arrow::Schema> output_schema) {
  // Other methods call readers_.front() without checking, so this refusal is what keeps them
  // valid.
  if (readers.empty()) {
    return std::unexpected(Error::io("Cannot create FragmentReader with zero readers"));
  }
  // One batch id is passed to every reader, so all files must be divided into the same number of
  // batches. Only the counts are compared here, not the rows within each batch.
  const std::int32_t batches = readers.front().first.num_batches();
  for (const auto& [reader, schema] : readers) {
    if (reader.num_batches() != batches) {
      return std::unexpected(Error::io(
          "Cannot create FragmentReader from data files with different number of batches"));
    }
  }
  FragmentReader out;
  out.readers_ = std::move(readers);
  out.output_schema_ = std::move(output_schema);
  out.deletion_vec_ = std::move(deletion_vec);
  out.fragment_id_ = fragment_id;
  return out;
}

Result<void> FragmentReader::with_row_id() {
  // This also makes a second call fail, since the first one has already added _rowid to the output
  // schema.
  if (output_schema_->GetFieldIndex(std::string(vrell_core::kRowIdColumn)) >= 0) {
    return std::unexpected(Error::invalid_input("Table already has a column named _rowid"));
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(auto schema, vrell_arrow::schema::try_with_column(
                                                *output_schema_, vrell_core::row_id_field()));
  // Members change only after the new schema has been built, so a failure above leaves the reader
  // as it was.
  output_schema_ = std::move(schema);
  with_row_id_ = true;
  // Only the first file produces row ids; if each did, the merged batch would get _rowid more than
  // once. read_batch_projected relies on this choice when it keeps file 0.
  readers_.front().first.set_with_row_id(true);
  return {};
}

// Set on all readers alike, because deletions_for decides from each reader's own flag whether it
// receives the deletion vector.
void FragmentReader::set_make_deletions_null(bool on) {
  for (auto& entry : readers_) entry.first.set_make_deletions_null(on);
}

std::uint32_t FragmentReader::num_batches() const {
  // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
  // number of batches.
  return static_cast<std::uint32_t>(std::max(readers_.front().first.num_batches(), 0));
}

std::uint64_t FragmentReader::num_rows_in_batch(std::uint32_t batch_id) const {
  // The first file answers for all of them, as the files hold the same rows side by side.
  return readers_.front().first.num_rows_in_batch(file_batch_id(batch_id));
}

const DeletionVector* FragmentReader::deletions_for(const FileReader& reader) const {
  // Null tells a reader that there is nothing to drop or mark. The pointer returned otherwise is
  // borrowed from deletion_vec_ and is valid only while that is held.
  if (!deletion_vec_ || deletion_vec_->is_none()) return nullptr;
  // A reader without row ids has nothing to mark as null, so it keeps its rows unchanged; the
  // row-id reader's null marks say which of them are deleted.
  if (reader.make_deletions_null() && !reader.with_row_id()) return nullptr;
  // When deleted rows are dropped rather than marked, every file gets the same vector, so all of
  // them drop the same rows and stay aligned.
  return deletion_vec_.get();
}

// Evens out row counts when deletions are marked as null. The row-id reader has the deletion
// vector and can return an empty batch, while the other readers were given none and return all
// their rows; such batches could not be joined side by side.
void FragmentReader::align_deleted(const std::vector<Part>& parts,
                                   std::vector<RecordBatchPtr>& batches) const {
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const FileReader& reader = readers_[parts[k].file].first;
    if (!reader.with_row_id() || !reader.make_deletions_null() || !deletions_for(reader)) continue;
    // If the row-id file returned rows, the batches are left alone. If it returned 0 and another
    // file 100, all are cut to 0 rows; the slices keep their columns, so the merged schema is
    // unchanged.
    if (batches[k]->num_rows() != 0) return;
    for (auto& batch : batches) batch = batch->Slice(0, 0);
    return;
  }
}

// Each part points at the schema stored in readers_, so the list must not outlive or be kept
// across a change of that vector.
std::vector<FragmentReader::Part> FragmentReader::every_file() const {
  std::vector<Part> parts;
  parts.reserve(readers_.size());
  for (std::size_t i = 0; i < readers_.size(); ++i) parts.push_back({i, &readers_[i].second});
  return parts;
}

template <typename Read>
Result<std::vector<RecordBatchPtr>> FragmentReader::read_parts(const std::vector<Part>& parts,
                                                               Read&& read) const {
  // Results come back in the order of parts, not of completion, so batches[k] belongs to parts[k],
  // which align_deleted depends on. The callable can run on several threads at once and must not
  // change shared state.
  auto batches = fan_out::in_order(runtime::blocking_pool(), parts.size(), parts.size(),
                                   [&](std::size_t k) -> Result<RecordBatchPtr> {
                                     const FileReader& reader = readers_[parts[k].file].first;
                                     return read(reader, *parts[k].schema, deletions_for(reader));
                                   });
  if (!batches) return std::unexpected(std::move(batches).error());
  // Must run before the batches are merged, while each can still be matched to its reader.
  align_deleted(parts, *batches);
  return std::move(*batches);
}

Result<RecordBatchPtr> FragmentReader::merge_and_project(const std::vector<RecordBatchPtr>& batches,
                                                         const arrow::Schema& schema) const {
  VRELL_ASSIGN_OR_RETURN(RecordBatchPtr merged, merge_batches(batches));
  // Mostly one file holds the columns in the output's order already.
  if (merged->schema()->Equals(schema, /*check_metadata=*/false)) return merged;
  // Puts the columns into the requested order: files holding a, c and b merge to a, c, b, and a
  // schema of a, b, c reorders them.
  VRELL_ARROW_ASSIGN_OR_RETURN(auto projected, vrell_arrow::project_by_schema(*merged, schema));
  return projected;
}

Result<RecordBatchPtr> FragmentReader::read_batch(std::uint32_t batch_id,
                                                  const ReadBatchParams& params) const {
  VRELL_ASSIGN_OR_RETURN(
      auto batches, read_parts(every_file(), [&](const FileReader& reader, const Schema& schema,
                                                 const DeletionVector* deletions) {
        // All files get the same batch id and row selection, which is what lets their rows line up
        // in the merge.
        return reader.read_batch(file_batch_id(batch_id), params, schema, deletions);
      }));
  return merge_and_project(batches, *output_schema_);
}

Result<RecordBatchPtr> FragmentReader::read_row_range(std::uint32_t batch_id, std::uint64_t start,
                                                      std::uint64_t end) const {
  // Here start and end select rows inside the one batch, unlike read_range, which takes no batch
  // id.
  return read_batch(batch_id, ReadBatchParams::range(start, end));
}

Result<RecordBatchPtr> FragmentReader::read_range(std::uint64_t start, std::uint64_t end) const {
  VRELL_ASSIGN_OR_RETURN(
      auto batches, read_parts(every_file(), [&](const FileReader& reader, const Schema& schema,
                                                 const DeletionVector* deletions) {
        return reader.read_range(start, end, schema, deletions);
      }));
  return merge_and_project(batches, *output_schema_);
}

Result<RecordBatchPtr> FragmentReader::take(std::span<const std::uint32_t> offsets) const {
  VRELL_ASSIGN_OR_RETURN(
      auto batches, read_parts(every_file(), [&](const FileReader& reader, const Schema& schema,
                                                 const DeletionVector* deletions) {
        // Every file receives the same offsets, so row i of each returned batch describes the same
        // row.
        return reader.take(offsets, schema, deletions);
      }));
  return merge_and_project(batches, *output_schema_);
}

Result<RecordBatchPtr> FragmentReader::read_batch_projected(std::uint32_t batch_id,
                                                            const ReadBatchParams& params,
                                                            const Schema& projection) const {
  // The files that take part, each with its share of the projection.
  std::vector<Schema> shares;
  // Parts keep pointers into this vector, so it is filled completely by the first loop before the
  // second one takes any address; growing it afterwards could leave them dangling.
  shares.reserve(readers_.size());
  std::vector<Part> parts;
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    VRELL_ASSIGN_OR_RETURN(Schema share, readers_[i].second.intersection(projection));
    shares.push_back(std::move(share));
  }
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    // File 0 stays in even with no projected column when row ids are wanted, since it produces
    // them. With files {a, b} and {c} and a projection of c, both are read with row ids and only
    // the second without.
    if ((with_row_id_ && i == 0) || !shares[i].fields.empty()) parts.push_back({i, &shares[i]});
  }
  // The result follows the projection's order with _rowid last, not output_schema_, which
  // describes the full read.
  auto result_schema = projection.to_arrow();
  if (with_row_id_) {
    VRELL_ARROW_ASSIGN_OR_RETURN(result_schema, vrell_arrow::schema::try_with_column(
                                                    *result_schema, vrell_core::row_id_field()));
  }
  VRELL_ASSIGN_OR_RETURN(
      auto batches, read_parts(parts, [&](const FileReader& reader, const Schema& schema,
                                          const DeletionVector* deletions) {
        return reader.read_batch(file_batch_id(batch_id), params, schema, deletions);
      }));
  return merge_and_project(batches, *result_schema);
}

Result<std::optional<RecordBatchPtr>> FragmentReader::read_page_stats(
    const std::optional<Schema>& projection) const {
  std::vector<RecordBatchPtr> stats;
  for (const auto& [reader, schema] : readers_) {
    // Without a projection the file's whole schema is used, so statistics are asked for all of its
    // fields.
    Schema share = schema;
    if (projection) {
      VRELL_ASSIGN_OR_RETURN(share, schema.intersection(*projection));
    }
    VRELL_ASSIGN_OR_RETURN(auto file_stats, reader.read_page_stats(share.field_ids()));
    // A file with none of the projection's fields (one that added other columns) has no
    // statistics to give; its empty batch would not line up with the others.
    if (file_stats && (*file_stats)->num_columns() > 0) stats.push_back(std::move(*file_stats));
  }
  // None means that no file had statistics to give, which keeps merge_batches from failing on an
  // empty list. Otherwise the columns stay in file order and are not rearranged to match the
  // projection.
  if (stats.empty()) return std::optional<RecordBatchPtr>();
  VRELL_ASSIGN_OR_RETURN(RecordBatchPtr merged, merge_batches(stats));
  return std::optional<RecordBatchPtr>(std::move(merged));
}

}  // namespace vrell::dataset::fragment
