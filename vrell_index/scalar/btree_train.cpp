/*
 * Builds both index files from sorted chunks. Each chunk is analysed, turned into a stored page by
 * the sub-index and written at once, while its statistics are kept in memory until the stream
 * ends. Only after the page-data file is finished are the collected statistics turned into one
 * batch and written as the lookup file. The first error leaves the chain through the returned
 * result, so a later step can rely on the earlier ones having succeeded.
 */
#include "vrell_index/scalar/btree_train.hpp"

#include <arrow/array/builder_base.h>
#include <arrow/array/builder_primitive.h>
#include <fmt/format.h>

#include <cmath>

#include "vrell_arrow/status.hpp"
#include "vrell_index/scalar/btree.hpp"
#include "vrell_index/scalar/btree_key_internal.hpp"
#include "vrell_query/error.hpp"

namespace vrell_index::scalar::btree {

using vrell_core::Error;
using vrell_core::Result;

namespace {

constexpr const char* kNaNMessage =
    "Scalar indices cannot currently be created on columns with NaN values";

// Row numbers instead of values, so scalars are made for the two final rows only. Both fields are
// set together or both stay -1.
struct Extremes {
  std::int64_t min = -1;  ///< row of the smallest non-null value, -1 without one
  std::int64_t max = -1;
};

// The extremes in the key order, which puts a NaN at one end (so check_for_nan sees every NaN)
// and -0.0 before +0.0, as the lookup orders its keys.
Extremes find_extremes(const arrow::Array& values) {
  const internal::RowComparator compare(*values.type());
  Extremes out;
  for (std::int64_t i = 0; i < values.length(); ++i) {
    // A null compares below every value and would otherwise become the minimum.
    if (values.IsNull(i)) continue;
    if (out.min < 0) {
      out.min = out.max = i;
      continue;
    }
    // Strict comparisons keep the first of equal rows: for null, 3, 3, 8 the result is rows 1 and
    // 3.
    if (compare(values, i, values, out.min) < 0) out.min = i;
    if (compare(values, i, values, out.max) > 0) out.max = i;
  }
  return out;
}

Result<std::shared_ptr<arrow::Scalar>> value_at(const arrow::Array& values, std::int64_t row) {
  // The null still carries the column type, which scalars_to_array reads from the first page.
  if (row < 0) return arrow::MakeNullScalar(values.type());
  auto scalar = values.GetScalar(row);
  if (!scalar.ok()) return std::unexpected(vrell_arrow::query_error_to_error(scalar.status()));
  return *std::move(scalar);
}

// Requires a non-empty list, which btree_stats_as_batch ensures before calling.
Result<std::shared_ptr<arrow::Array>> scalars_to_array(const std::vector<EncodedBatch>& pages,
                                                       bool max, const char* column) {
  const auto& type = (max ? pages.front().stats.max : pages.front().stats.min)->type;
  std::unique_ptr<arrow::ArrayBuilder> builder;
  VRELL_ARROW_TRY(arrow::MakeBuilder(arrow::default_memory_pool(), type, &builder));
  for (const EncodedBatch& page : pages) {
    const auto& value = max ? page.stats.max : page.stats.min;
    // An all-null page gets through analysis and is written; training stops on it here, once the
    // page data is finished.
    if (!value->is_valid) {
      return std::unexpected(Error::arrow(fmt::format(
          "Invalid argument error: Column '{}' is declared as non-nullable but contains null "
          "values",
          column)));
    }
    VRELL_ARROW_TRY(builder->AppendScalar(*value));
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(auto array, builder->Finish());
  return array;
}

Result<void> write_lookup(const std::vector<EncodedBatch>& pages, const IndexStore& store) {
  // Built before the file is created, so a refused null extreme leaves no lookup file behind.
  VRELL_ASSIGN_OR_RETURN(const BatchPtr lookup, btree_stats_as_batch(pages));
  VRELL_ASSIGN_OR_RETURN(auto writer, store.new_index_file(kPageLookupFile, lookup->schema()));
  VRELL_TRY(writer->write_record_batch(lookup));
  return writer->finish();
}

}  // namespace

Result<std::shared_ptr<arrow::Scalar>> check_for_nan(std::shared_ptr<arrow::Scalar> value) {
  // The value of a null scalar means nothing, so a null passes without a look at it.
  if (value->is_valid) {
    const bool nan = (value->type->id() == arrow::Type::FLOAT &&
                      std::isnan(static_cast<const arrow::FloatScalar&>(*value).value)) ||
                     (value->type->id() == arrow::Type::DOUBLE &&
                      std::isnan(static_cast<const arrow::DoubleScalar&>(*value).value));
    if (nan) return std::unexpected(Error::not_supported(kNaNMessage));
  }
  return value;
}

Result<BatchStats> analyze_batch(const arrow::RecordBatch& chunk) {
  if (chunk.num_columns() < 1) {
    return std::unexpected(Error::index("a training chunk has no value column"));
  }
  const arrow::Array& values = *chunk.column(0);
  // find_extremes builds a RowComparator, which dereferences the type's representation, so other
  // types must be turned away first.
  if (!is_orderable(*values.type())) {
    return std::unexpected(Error::index(fmt::format(
        "Values of type {} cannot be ordered for a B-tree index", values.type()->ToString())));
  }
  const Extremes at = find_extremes(values);
  BatchStats stats;
  VRELL_ASSIGN_OR_RETURN(auto min, value_at(values, at.min));
  VRELL_ASSIGN_OR_RETURN(stats.min, check_for_nan(std::move(min)));
  VRELL_ASSIGN_OR_RETURN(auto max, value_at(values, at.max));
  VRELL_ASSIGN_OR_RETURN(stats.max, check_for_nan(std::move(max)));
  // Narrowed from 64 bits; a page of up to 4096 rows is far inside the range.
  stats.null_count = static_cast<std::uint32_t>(values.null_count());
  return stats;
}

Result<BatchPtr> btree_stats_as_batch(const std::vector<EncodedBatch>& pages) {
  if (pages.empty()) {
    return std::unexpected(
        Error::io("Internal error: Empty iterator passed to the conversion of page statistics"));
  }
  VRELL_ASSIGN_OR_RETURN(auto mins, scalars_to_array(pages, /*max=*/false, "min"));
  VRELL_ASSIGN_OR_RETURN(auto maxs, scalars_to_array(pages, /*max=*/true, "max"));
  arrow::UInt32Builder nulls;
  arrow::UInt32Builder numbers;
  for (const EncodedBatch& page : pages) {
    VRELL_ARROW_TRY(nulls.Append(page.stats.null_count));
    VRELL_ARROW_TRY(numbers.Append(page.page_number));
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(auto null_counts, nulls.Finish());
  VRELL_ARROW_ASSIGN_OR_RETURN(auto page_idx, numbers.Finish());
  // from_batch finds these columns by position, so their order is part of the file layout.
  auto schema = arrow::schema({arrow::field("min", mins->type(), /*nullable=*/false),
                               arrow::field("max", maxs->type(), /*nullable=*/false),
                               arrow::field("null_count", arrow::uint32(), /*nullable=*/false),
                               arrow::field("page_idx", arrow::uint32(), /*nullable=*/false)});
  auto batch = arrow::RecordBatch::Make(std::move(schema), mins->length(),
                                        {mins, maxs, null_counts, page_idx});
  // Make does not check the columns against the schema or the row count.
  VRELL_ARROW_TRY(batch->Validate());
  return batch;
}

Result<EncodedBatch> train_btree_page(const BatchPtr& chunk, std::uint32_t page_number,
                                      const BTreeSubIndex& sub_index, IndexWriter& writer) {
  VRELL_ASSIGN_OR_RETURN(BatchStats stats, analyze_batch(*chunk));
  VRELL_ASSIGN_OR_RETURN(const BatchPtr page, sub_index.train(chunk));
  VRELL_TRY(writer.write_record_batch(page));
  // The number is recorded but not passed to the writer, so pages must be written in number order.
  return EncodedBatch{std::move(stats), page_number};
}

Result<void> train_btree_index(BtreeTrainingSource& source, const BTreeSubIndex& sub_index,
                               const IndexStore& store) {
  VRELL_ASSIGN_OR_RETURN(auto writer, store.new_index_file(kPageDataFile, sub_index.schema()));
  VRELL_ASSIGN_OR_RETURN(auto chunks, source.scan_ordered_chunks(kBTreePageSize));
  std::vector<EncodedBatch> pages;
  std::uint32_t page_number = 0;
  while (auto item = chunks->next()) {
    if (!item->has_value()) {
      return std::unexpected(vrell_query::from_query_error(item->error()));
    }
    VRELL_ASSIGN_OR_RETURN(auto page, train_btree_page(**item, page_number, sub_index, *writer));
    pages.push_back(std::move(page));
    // Counts written pages, so it equals the page's index in `pages`: 9000 rows give pages 0, 1
    // and 2 with 4096, 4096 and 808 rows.
    ++page_number;
  }
  VRELL_TRY(writer->finish());
  return write_lookup(pages, store);
}

}  // namespace vrell_index::scalar::btree
