// The pushdown scan of one fragment: opening, the batch reads with the filter evaluated on the
// filter's columns first, and the output shape.

#include <arrow/api.h>
#include <fmt/format.h>

#include <algorithm>

#include "platform/query/task_window.hpp"
#include "vrell/io/exec/pushdown_scan.hpp"
#include "vrell_arrow/record_batch.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell/dataset/removed_version.hpp"
#include "vrell_query/error.hpp"

namespace vrell::io::exec::pushdown_scan {

namespace pq = platform::query;
using vrell::dataset::fragment::FileFragment;
using vrell_core::Error;
using vrell_io::ReadBatchParams;

namespace {

using Reads = pq::TaskWindow<pq::BatchPtr>;

// The engine's result as the query engine's.
template <typename T>
pq::Result<T> query(vrell_core::Result<T> result) {
  return vrell_query::to_query_result(std::move(result));
}

// A read of the dataset's files: its failure decided as a read of the dataset's version.
template <typename T>
pq::Result<T> file_read(const vrell::dataset::Dataset& dataset, vrell_core::Result<T> result) {
  return vrell::dataset::read_result(dataset, std::move(result));
}

// The Arrow status becomes an engine error first and a query error second, the same last
// conversion the engine's own errors go through.
pq::Result<pq::BatchPtr> arrow_result(arrow::Result<pq::BatchPtr> result) {
  if (result.ok()) return std::move(*result);
  return std::unexpected(vrell_query::to_query_error(vrell_arrow::to_error(result.status())));
}

// The rows of the filter batch that pass: a true filter value and a valid "_rowid".
struct Selection {
  // Ascending row offsets within the batch. They count deleted rows too, because the filter batch
  // keeps those as nulls, so the same offsets can address the rows in a second read of the batch.
  std::vector<std::uint32_t> positions;
  bool every_row = false;  // every row of the batch, none of them deleted
};

// The filter may evaluate to one scalar for the whole batch or to an array with a value per row;
// both end in the same list of live positions. A null filter value counts as not passing, as in
// SQL.
pq::Result<Selection> select(const arrow::Datum& value, const arrow::UInt64Array& row_ids) {
  Selection out;
  const auto live = [&](std::int64_t r) { return row_ids.IsValid(r); };
  if (value.is_scalar()) {
    const auto& s = *value.scalar();
    if (s.type->id() != arrow::Type::BOOL && s.type->id() != arrow::Type::NA) {
      return std::unexpected(pq::Error::internal(
          fmt::format("Unexpected result from predicate evaluation: {}", s.ToString())));
    }
    // The validity test must come first: a scalar of the null type is never valid, so it returns
    // here before the cast to a boolean scalar could be applied to it.
    if (!s.is_valid || !static_cast<const arrow::BooleanScalar&>(s).value) return out;
    for (std::int64_t r = 0; r < row_ids.length(); ++r) {
      if (live(r)) out.positions.push_back(static_cast<std::uint32_t>(r));
    }
  } else {
    const auto array = value.make_array();
    if (array->type_id() != arrow::Type::BOOL) {
      return std::unexpected(pq::Error::internal(fmt::format(
          "Unexpected result from predicate evaluation: {}", array->type()->ToString())));
    }
    const auto& passes = static_cast<const arrow::BooleanArray&>(*array);
    for (std::int64_t r = 0; r < passes.length(); ++r) {
      // With filter values [true, null, true, false] and row ids [10, 11, null, 13], only position
      // 0 passes: row 1 has a null result, row 2 is deleted and row 3 is false.
      if (passes.IsValid(r) && passes.Value(r) && live(r)) {
        out.positions.push_back(static_cast<std::uint32_t>(r));
      }
    }
  }
  // An empty batch also counts as every row (0 == 0), so callers test for empty positions before
  // they use this flag.
  out.every_row = static_cast<std::int64_t>(out.positions.size()) == row_ids.length();
  return out;
}

// A fragment's batches: the reads of the batches whose pruned filter is not the literal false,
// without the reads that matched nothing.
class FragmentStream final : public pq::RecordBatchStream {
 public:
  FragmentStream(pq::SchemaPtr schema, std::unique_ptr<Reads> reads)
      : schema_(std::move(schema)), reads_(std::move(reads)) {}

  pq::SchemaPtr schema() const override { return schema_; }
  std::optional<pq::Result<pq::BatchPtr>> next() override {
    while (auto item = reads_->next()) {
      // Errors and real batches are passed on. A null batch is read_batch()'s sign that nothing
      // matched; returning it would hand the consumer a null pointer as data.
      if (!item->has_value() || **item) return item;
    }
    return std::nullopt;
  }

 private:
  pq::SchemaPtr schema_;
  std::unique_ptr<Reads> reads_;
};

}  // namespace

pq::Result<std::shared_ptr<const FragmentScanner>> FragmentScanner::open(
    const Fragment& fragment, const VrellPushdownScanExec& node) {
  const FileFragment file_fragment(node.dataset(), fragment);
  const auto& dataset = *node.dataset();
  ZORV_ASSIGN_OR_RETURN(auto reader, file_read(dataset, file_fragment.open(dataset.manifest->schema,
                                                                      /*with_row_id=*/false)));
  // Set before the reader is shared, so each copy made later starts with it. It shapes the reads
  // of batches whose filter is literally true; the filter-column read turns the setting on for
  // itself in any case.
  if (node.config().make_deletions_null) reader.set_make_deletions_null(true);
  // Statistics are read before the reader is moved into the scanner, and only for the predicate's
  // fields, since pruning looks at nothing else.
  ZORV_ASSIGN_OR_RETURN(auto stats,
                        file_read(dataset, reader.read_page_stats(*node.predicate_projection())));
  return std::make_shared<const FragmentScanner>(node, std::move(reader), std::move(stats));
}

pq::BoxedStream FragmentScanner::scan(std::vector<pq::PhysicalExpr> pruned,
                                      std::shared_ptr<pq::Executor> executor) const {
  // The source and each read task hold this reference, so the scanner lives as long as any of
  // them. It requires the scanner to be owned by a shared_ptr, as open() arranges.
  auto self = shared_from_this();
  // Walks the batch numbers once. Pruned filters [false, x > 5, false, true] give tasks for
  // batches 1 and 3 and then the end.
  auto source = [self, pruned = std::move(pruned),
                 b = std::uint32_t{0}]() mutable -> std::optional<Reads::Task> {
    // Batches the statistics rule out are never read.
    while (b < pruned.size() && pruned[b].is_literal_false()) ++b;
    if (b == pruned.size()) return std::nullopt;
    const std::uint32_t batch = b++;
    // The task gets its own copy of the filter and batch number, because the source's counter has
    // moved on by the time it runs.
    return Reads::Task([self, batch, filter = pruned[batch]] {
      return self->read_batch(batch, filter);
    });
  };
  auto reads = std::make_unique<Reads>(
      std::move(executor), config_.batch_readahead,
      config_.ordered_output ? pq::WindowOrder::kInOrder : pq::WindowOrder::kAsCompleted,
      std::move(source));
  return std::make_unique<FragmentStream>(pushdown_schema(*projection_, config_.with_row_id),
                                          std::move(reads));
}

// Reads in two steps: the filter's columns for all rows, then the remaining projected columns for
// the matching rows only. A null result means no row matched and is not an error.
pq::Result<pq::BatchPtr> FragmentScanner::read_batch(std::uint32_t batch,
                                                     const pq::PhysicalExpr& filter) const {
  if (filter.is_literal_false()) return nullptr;
  if (filter.is_literal_true()) {
    // reader_ is shared by reads that may run at the same time, so row ids are switched on in a
    // private copy.
    FragmentReader reader = reader_;
    if (config_.with_row_id) {
      ZORV_TRY(query(reader.with_row_id()));
    }
    ZORV_ASSIGN_OR_RETURN(auto rows, file_read(*dataset_, reader.read_batch_projected(
                                                         batch, ReadBatchParams::full(),
                                                         *projection_)));
    return final_projection(rows);
  }
  Schema read;
  ZORV_ASSIGN_OR_RETURN(auto filter_batch, read_filter_columns(batch, filter, read));
  // The filter was bound to the predicate projection, but this batch may hold fewer columns and
  // also has "_rowid". Column positions can differ, so the filter is bound again to the schema
  // actually read.
  ZORV_ASSIGN_OR_RETURN(auto bound, filter.rebind(filter_batch->schema()));
  ZORV_ASSIGN_OR_RETURN(auto value, bound.evaluate(*filter_batch));
  // Relies on read_filter_columns() having switched row ids on whatever the configuration says;
  // the column is dereferenced without a check.
  const auto& row_ids = static_cast<const arrow::UInt64Array&>(
      *filter_batch->GetColumnByName(std::string(vrell_core::kRowIdColumn)));
  ZORV_ASSIGN_OR_RETURN(Selection selection, select(value, row_ids));
  // Leaves before the second read, so a batch without a match costs only its filter columns.
  if (selection.positions.empty()) return nullptr;
  pq::BatchPtr kept = filter_batch;
  const auto params = ReadBatchParams::of_positions(selection.positions);
  // Cuts the filter batch down to the matching rows; when every row matches, the copy is spared
  // and the batch is used as it is.
  if (!selection.every_row) {
    ZORV_ASSIGN_OR_RETURN(kept, arrow_result(vrell_arrow::take(*filter_batch, *params.indices)));
  }
  // With a projection of [a, c] and a filter on a, only c is left to read. If the filter's columns
  // cover the projection, there is no second read.
  const Schema rest = remaining_fields(read);
  if (!rest.fields.empty()) {
    // Deleted rows are never among the positions, so the reader's own deletion setting picks
    // exactly the kept rows.
    ZORV_ASSIGN_OR_RETURN(auto others,
                          file_read(*dataset_, reader_.read_batch_projected(
                                              batch,
                                              selection.every_row ? ReadBatchParams::full() : params,
                                              rest)));
    // Both sides must have the same rows in the same order. For positions [2, 5], the filter batch
    // was cut to those two rows and the second read fetched the same two.
    ZORV_ASSIGN_OR_RETURN(kept, arrow_result(vrell_arrow::merge(*kept, *others)));
  }
  return final_projection(kept);
}

// Besides the batch, this fills read with the fields fetched, without "_rowid", so that the caller
// can work out what is still missing.
pq::Result<pq::BatchPtr> FragmentScanner::read_filter_columns(std::uint32_t batch,
                                                              const pq::PhysicalExpr& filter,
                                                              Schema& read) const {
  const auto paths = filter.column_paths();
  if (paths) {
    // Pruning may have replaced parts of the predicate by literals, so the filter can need fewer
    // columns than the full predicate projection, which serves as the fallback when no paths are
    // available.
    ZORV_ASSIGN_OR_RETURN(read, query(dataset_->manifest->schema.project(*paths)));
  } else {
    read = *predicate_projection_;
  }
  FragmentReader reader = reader_;
  // Keeping deleted rows as nulls preserves the row offsets and leaves a null "_rowid" for
  // select() to recognise them by. Dropping them here would shift the positions used in the second
  // read.
  reader.set_make_deletions_null(true);
  ZORV_TRY(query(reader.with_row_id()));
  return vrell::dataset::read_result(*dataset_,
                                     reader.read_batch_projected(batch, ReadBatchParams::full(), read));
}

// Compares field ids and keeps the projection's order: projected ids [1, 3, 5] with 3 already read
// leave [1, 5].
Schema FragmentScanner::remaining_fields(const Schema& read) const {
  const std::vector<std::int32_t> read_ids = read.field_ids();
  std::vector<std::int32_t> rest;
  for (const std::int32_t id : projection_->field_ids()) {
    if (std::find(read_ids.begin(), read_ids.end(), id) == read_ids.end()) rest.push_back(id);
  }
  return projection_->project_by_ids(rest);
}

pq::Result<pq::BatchPtr> FragmentScanner::final_projection(const pq::BatchPtr& batch) const {
  const auto row_id = batch->GetColumnByName(std::string(vrell_core::kRowIdColumn));
  if (row_id && projection_->fields.empty()) {
    return arrow::RecordBatch::Make(arrow::schema({vrell_core::row_id_field()}), batch->num_rows(),
                                    {row_id});
  }
  const auto target = projection_->to_arrow();
  // Picks by the target schema, which drops columns read only for the filter and restores the
  // projection's order after the merge.
  auto picked = vrell_arrow::project_by_schema(*batch, *target);
  if (!picked.ok()) {
    const Error error = Error::internal(fmt::format(
        "Failed to to select schema {} from batch with schema {}\nInner error: {}",
        target->ToString(), batch->schema()->ToString(), picked.status().ToString()));
    return std::unexpected(vrell_query::to_query_error(error));
  }
  if (!config_.with_row_id) return std::move(*picked);
  if (!row_id) return std::unexpected(pq::Error::internal("the batch read has no _rowid column"));
  // Position 0 matches pushdown_schema(), which puts "_rowid" ahead of the projected fields.
  return arrow_result(
      vrell_arrow::try_with_column_at(**picked, 0, vrell_core::row_id_field(), row_id));
}

}  // namespace vrell::io::exec::pushdown_scan
