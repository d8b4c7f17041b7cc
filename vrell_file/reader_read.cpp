// Batch, range and take reads, with row ids and deletions.

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/compute/api_vector.h>
#include <arrow/datum.h>
#include <arrow/record_batch.h>
#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "vrell_arrow/compute.hpp"
#include "vrell_arrow/record_batch.hpp"
#include "vrell_arrow/schema.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_file/reader.hpp"

namespace vrell_file::reader {

using vrell_core::Error;
using Kind = ReadBatchParams::Kind;

namespace {

using platform::log::Level;
using platform::log::Span;
constexpr std::string_view kTarget = "vrell_file::reader";

namespace fan_out = vrell_core::utils::fan_out;
namespace runtime = vrell_core::utils::runtime;

std::size_t processors() { return runtime::processor_count(); }

// Runs task(0) .. task(count - 1) on the blocking pool, at most `limit` at once, the caller
// taking part; results in index order, the first failure in that order wins.
template <typename F>
auto run_reads(std::size_t count, std::size_t limit, F&& task) {
  return fan_out::in_order(runtime::blocking_pool(), count, limit, std::forward<F>(task));
}

std::string debug_of(const DeletionVector* dv) {
  return dv == nullptr ? "None" : "Some(" + dv->debug() + ")";
}

// The in-batch offsets a selection names, for row ids.
std::vector<std::int64_t> selected_offsets(const ReadBatchParams& params, std::uint64_t rows) {
  // Indices keep their given order, repeats included, so entry i belongs to row i of a batch read
  // with the same selection. The row count matters only for the range forms.
  std::vector<std::int64_t> out;
  if (params.kind == Kind::kIndices) {
    for (std::int64_t i = 0; i < params.indices->length(); ++i) {
      out.push_back(params.indices->Value(i));
    }
    return out;
  }
  auto [start, end] = params.to_range(rows);
  // A start at or past the batch's last row selects nothing, so the loop must not run.
  if (params.kind == Kind::kRangeFrom && start >= rows) end = start;
  for (std::uint64_t o = start; o < end; ++o) out.push_back(static_cast<std::int64_t>(o));
  return out;
}

Result<std::shared_ptr<arrow::RecordBatch>> concatenate(
    std::shared_ptr<arrow::Schema> schema,
    const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) {
  // Arrow cannot concatenate zero batches, so this case is built from schema. Otherwise schema
  // goes unused and the result takes that of the batches.
  if (batches.empty()) {
    VRELL_ARROW_ASSIGN_OR_RETURN(auto empty, arrow::RecordBatch::MakeEmpty(std::move(schema)));
    return empty;
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(auto out, arrow::ConcatenateRecordBatches(batches));
  return out;
}

}  // namespace

// Gives a result's schema without reading, which empty results need. The row-id field comes from
// the same row_id_field() that read_batch uses, so empty and filled results agree on it.
Result<std::shared_ptr<arrow::Schema>> FileReader::output_schema(const Schema& projection) const {
  auto schema = projection.to_arrow();
  if (!with_row_id_) return schema;
  VRELL_ARROW_ASSIGN_OR_RETURN(
      auto out, vrell_arrow::schema::try_with_column(*schema, vrell_core::row_id_field()));
  return out;
}

// Keeps the row count and marks a deleted row by a null in _rowid, while its other columns keep
// their values. A true mask entry means keep: ids [7, 8, 9] with [true, false, true] become [7,
// null, 9]. The exception is a batch whose rows are all deleted, which comes back with no rows.
Result<std::shared_ptr<arrow::RecordBatch>> apply_deletions_as_nulls(
    std::shared_ptr<arrow::RecordBatch> batch, const arrow::BooleanArray& mask) {
  const std::int64_t kept = mask.true_count();
  if (kept == 0) {
    VRELL_ARROW_ASSIGN_OR_RETURN(auto empty, arrow::RecordBatch::MakeEmpty(batch->schema()));
    return empty;
  }
  if (kept == mask.length()) return batch;
  arrow::ArrayVector columns = batch->columns();
  for (int i = 0; i < batch->num_columns(); ++i) {
    if (batch->schema()->field(i)->name() != "_rowid") continue;
    const auto& ids = static_cast<const arrow::UInt64Array&>(*columns[i]);
    arrow::UInt64Builder b;
    // The UnsafeAppend calls below do no capacity check, so one slot per row must be reserved
    // first.
    VRELL_ARROW_TRY(b.Reserve(ids.length()));
    for (std::int64_t r = 0; r < ids.length(); ++r) {
      // The mask is indexed by row, so it must be as long as the batch. An id that is already null
      // stays null.
      if (ids.IsValid(r) && mask.Value(r)) {
        b.UnsafeAppend(ids.Value(r));
      } else {
        b.UnsafeAppendNull();
      }
    }
    VRELL_ARROW_TRY(b.Finish(&columns[i]));
  }
  return arrow::RecordBatch::Make(batch->schema(), batch->num_rows(), columns);
}

// Reads the columns first, then derives row ids from the selection and the deletion mask from
// those ids. Deletions therefore need the ids even when the caller does not ask for them. params
// counts rows within this batch, not within the file.
Result<std::shared_ptr<arrow::RecordBatch>> FileReader::read_batch(
    std::int32_t batch_id, const ReadBatchParams& params, const Schema& projection,
    const DeletionVector* deletion_vector) const {
  const Span span(Level::kDebug, kTarget, "read_batch", [&] {
    return std::vector<platform::log::Field>{{"batch_id", std::to_string(batch_id)},
                                             {"deletion_vector", debug_of(deletion_vector)}};
  });
  // A vector that reports is_none counts as no vector, so a read without row ids can still return
  // early.
  const bool deletions = deletion_vector != nullptr && !deletion_vector->is_none();
  if (projection.fields.empty() && !with_row_id_) {
    return std::unexpected(
        Error::invalid_input("read_batch: the projection has no fields and no row ids are asked"));
  }
  std::shared_ptr<arrow::RecordBatch> batch;
  if (!projection.fields.empty()) {
    // Each top-level field is one task. Results come back in field order, which pairs each array
    // with its field in the schema below.
    VRELL_ASSIGN_OR_RETURN(
        auto arrays, run_reads(projection.fields.size(), 4 * processors(), [&](std::size_t i) {
          return read_array(*this, projection.fields[i], batch_id, *page_table_, params);
        }));
    const auto schema = projection.to_arrow();
    // RecordBatch::Make does not check its columns. The count comes from the first one, and
    // Validate then rejects a column of another length or type.
    const std::int64_t rows = arrays[0]->length();
    batch = arrow::RecordBatch::Make(schema, rows, std::move(arrays));
    VRELL_ARROW_TRY(batch->Validate());
  }
  if (!with_row_id_ && !deletions) return batch;

  // batch_offsets is indexed next, so the number must be in range. A read of row ids alone has
  // looked up no page that could have failed on it.
  if (batch_id < 0 || batch_id >= metadata_->num_batches()) {
    return std::unexpected(Error::io(fmt::format("batch {} does not exist", batch_id)));
  }
  const std::int64_t first = metadata_->batch_offsets[batch_id];
  std::vector<std::int64_t> offsets = selected_offsets(params, num_rows_in_batch(batch_id));
  // Row ids, mask and columns must have equal lengths, so the columns decide the count when data
  // was read.
  if (batch) offsets.resize(static_cast<std::size_t>(batch->num_rows()));
  std::vector<std::uint64_t> row_ids;
  row_ids.reserve(offsets.size());
  // The fragment goes above the low 32 bits, which take the row's position in the file: the
  // batch's first row plus the offset. Fragment 2, first 1000 and offset 5 give 2 * 4294967296 +
  // 1005 = 8589935597.
  for (std::int64_t o : offsets) {
    row_ids.push_back((fragment_id_ << 32) +
                      static_cast<std::uint64_t>(static_cast<std::int32_t>(first + o)));
  }
  const Span deletion_span(Level::kDebug, kTarget, "apply_deletions");
  std::shared_ptr<arrow::BooleanArray> mask;
  // The mask has an entry per row id, true for a row to keep. It stays null without deletions, and
  // the batch is then returned unfiltered.
  if (deletions) mask = deletion_vector->build_predicate(row_ids);
  if (with_row_id_) {
    arrow::UInt64Builder b;
    VRELL_ARROW_TRY(b.AppendValues(row_ids));
    std::shared_ptr<arrow::Array> ids;
    VRELL_ARROW_TRY(b.Finish(&ids));
    if (batch) {
      VRELL_ARROW_ASSIGN_OR_RETURN(
          batch, vrell_arrow::try_with_column(*batch, vrell_core::row_id_field(), ids));
    } else {
      // Only row ids were asked for, so this is the single column and its length is the row count.
      batch = arrow::RecordBatch::Make(arrow::schema({vrell_core::row_id_field()}), ids->length(),
                                       {ids});
    }
  }
  if (!mask) return batch;
  // Without a row-id column there is nothing to mark, so deleted rows are removed.
  if (make_deletions_null_ && with_row_id_) return apply_deletions_as_nulls(batch, *mask);
  // Filter is found through Arrow's registry of compute functions, so that must be set up first.
  // It drops the rows whose mask entry is false, so the result can be shorter than the selection.
  VRELL_ARROW_TRY(vrell_arrow::ensure_compute_initialized());
  VRELL_ARROW_ASSIGN_OR_RETURN(auto filtered,
                               arrow::compute::Filter(arrow::Datum(batch), arrow::Datum(mask)));
  return filtered.record_batch();
}

// Splits a range of file rows into slices with bounds relative to their batch and reads them in
// parallel. With batches of 100 rows, 150..250 becomes 50..100 of batch 1 and 0..50 of batch 2.
// Results keep the slice order, which read_range relies on when it joins them.
Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> FileReader::read_range_batches(
    std::uint64_t start, std::uint64_t end, const Schema& projection,
    const DeletionVector* deletion_vector) const {
  VRELL_ASSIGN_OR_RETURN(auto slices, metadata_->range_to_batches(start, end));
  if (slices.empty()) {
    // No read runs; the projection is still checked as every read checks it.
    VRELL_TRY(output_schema(projection));
    return std::vector<std::shared_ptr<arrow::RecordBatch>>();
  }
  // read_batch calls run_reads again for its fields, so the calls nest on one pool. Because the
  // caller takes part, an inner call can go on even when no pool thread is free.
  return run_reads(slices.size(), processors(), [&](std::size_t i) {
    const auto& p = slices[i];
    return read_batch(p.batch_id, ReadBatchParams::range(p.start, p.end), projection,
                      deletion_vector);
  });
}

Result<std::shared_ptr<arrow::RecordBatch>> FileReader::read_range(
    std::uint64_t start, std::uint64_t end, const Schema& projection,
    const DeletionVector* deletion_vector) const {
  const Span span(Level::kDebug, kTarget, "read_range", [&] {
    return std::vector<platform::log::Field>{{"range", fmt::format("{}..{}", start, end)},
                                             {"deletion_vector", debug_of(deletion_vector)}};
  });
  VRELL_ASSIGN_OR_RETURN(auto batches, read_range_batches(start, end, projection, deletion_vector));
  // An empty range still gives a batch with the projected columns, only without rows.
  if (batches.empty()) {
    VRELL_ASSIGN_OR_RETURN(auto schema, output_schema(projection));
    return concatenate(std::move(schema), {});
  }
  // A single batch is handed back as it is, without the copy that joining makes.
  if (batches.size() == 1) return batches[0];
  return concatenate(batches[0]->schema(), batches);
}

// Groups file-wide indices by batch and reads each group as a take of in-batch positions. Rows
// come back in group order and, within a group, in the order of its offsets.
Result<std::shared_ptr<arrow::RecordBatch>> FileReader::take(
    std::span<const std::uint32_t> indices, const Schema& projection,
    const DeletionVector* deletion_vector) const {
  const Span span(Level::kDebug, kTarget, "take");
  const auto groups = metadata_->group_indices_to_batches(
      std::vector<std::uint32_t>(indices.begin(), indices.end()));
  VRELL_ASSIGN_OR_RETURN(
      auto batches, run_reads(groups.size(), 4 * processors(), [&](std::size_t i) {
        return read_batch(groups[i].batch_id, ReadBatchParams::of_positions(groups[i].offsets),
                          projection, deletion_vector);
      }));
  // With no groups there is no batch to take a schema from, and this one shapes the empty result.
  VRELL_ASSIGN_OR_RETURN(auto schema, output_schema(projection));
  return concatenate(std::move(schema), batches);
}

// Statistics are stored as ordinary columns, so read_array decodes them with the statistics page
// table in place of the data one. An empty optional means that there is no statistics schema or
// table, which is not an error.
Result<std::optional<std::shared_ptr<arrow::RecordBatch>>> FileReader::read_page_stats(
    std::span<const std::int32_t> field_ids) const {
  auto stats_schema = page_stats_schema(field_ids);
  if (!stats_schema || !stats_page_table_->has_value()) {
    return std::optional<std::shared_ptr<arrow::RecordBatch>>();
  }
  const PageTable& table = **stats_page_table_;
  // Statistics pages are looked up under batch 0 and read in full, so a column is as long as its
  // page.
  VRELL_ASSIGN_OR_RETURN(
      auto columns, run_reads(stats_schema->fields.size(), processors(), [&](std::size_t i) {
        return read_array(*this, stats_schema->fields[i], 0, table, ReadBatchParams::full());
      }));
  const std::int64_t rows = columns.empty() ? 0 : columns[0]->length();
  auto batch = arrow::RecordBatch::Make(stats_schema->to_arrow(), rows, std::move(columns));
  VRELL_ARROW_TRY(batch->Validate());
  return std::optional<std::shared_ptr<arrow::RecordBatch>>(std::move(batch));
}

}  // namespace vrell_file::reader
