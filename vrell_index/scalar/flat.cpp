/*
 * Searches, remaps and trains one index page, a record batch with values in column 0 and row ids
 * in column 1. A search turns the query into a Boolean column with Arrow's compute kernels and
 * filters the row ids by it, so matches come out in page order. remap_batch rebuilds a page under
 * changed row ids, and FlatIndex applies both to the batch it holds. FlatIndexMetadata cuts a
 * training chunk down to the page layout and wraps a loaded page as an index. Columns are found by
 * position, and column 1 must be UInt64, as it is cast unchecked.
 */
#include "vrell_index/scalar/flat.hpp"

#include <arrow/array/builder_base.h>
#include <arrow/array/builder_primitive.h>
#include <arrow/compute/api.h>
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "vrell_arrow/compute.hpp"
#include "vrell_arrow/status.hpp"

namespace vrell_index::scalar::flat {

namespace cp = arrow::compute;
using vrell_core::Error;
using vrell_core::Result;

namespace {

constexpr const char* kNoBounds = "Scalar range query received with no upper or lower bound";

// An untyped null becomes a null of the page's type, so that every kernel sees one type.
ScalarPtr typed(const ScalarPtr& value, const std::shared_ptr<arrow::DataType>& type) {
  if (value->type->id() == arrow::Type::NA) return arrow::MakeNullScalar(type);
  return value;
}

Result<arrow::Datum> call(const char* function, std::vector<arrow::Datum> args,
                          const cp::FunctionOptions* options = nullptr) {
  // CallFunction looks kernels up by name in Arrow's registry, so they must be set up first. Null
  // options stand for the function's defaults.
  VRELL_ARROW_TRY(vrell_arrow::ensure_compute_initialized());
  VRELL_ARROW_ASSIGN_OR_RETURN(auto out, cp::CallFunction(function, args, options));
  return out;
}

// The values of an IN list as one array of the page's type; nulls (typed or not) stay nulls.
Result<std::shared_ptr<arrow::Array>> value_set(const std::vector<ScalarPtr>& values,
                                                const std::shared_ptr<arrow::DataType>& type) {
  std::unique_ptr<arrow::ArrayBuilder> builder;
  auto to_io = [](const arrow::Status& s) {
    return std::unexpected(vrell_arrow::query_error_to_error(s));
  };
  if (auto s = arrow::MakeBuilder(arrow::default_memory_pool(), type, &builder); !s.ok()) {
    return to_io(s);
  }
  for (const auto& v : values) {
    // An untyped null does not have the builder's type, so AppendScalar would refuse it. On an
    // Int32 page the list (1, NULL) becomes the array [1, null].
    const bool null = v->type->id() == arrow::Type::NA || !v->is_valid;
    const arrow::Status s = null ? builder->AppendNull() : builder->AppendScalar(*v);
    if (!s.ok()) return to_io(s);
  }
  auto out = builder->Finish();
  if (!out.ok()) return to_io(out.status());
  return *std::move(out);
}

// Compares the values with one end of a range: an excluded lower bound of 5 calls "greater", an
// included upper one "less_equal". The bound must not be unbounded, because its value is read.
Result<arrow::Datum> bound_comparison(const arrow::Datum& values, const Bound& bound, bool lower,
                                      const std::shared_ptr<arrow::DataType>& type) {
  const bool included = bound.kind == Bound::Kind::kIncluded;
  const char* function =
      lower ? (included ? "greater_equal" : "greater") : (included ? "less_equal" : "less");
  return call(function, {values, arrow::Datum(typed(bound.value, type))});
}

Result<arrow::Datum> range_predicate(const arrow::Datum& values, const ScalarQuery::Range& r,
                                     const std::shared_ptr<arrow::DataType>& type) {
  // A range open at both ends is an error here, not a match of all rows.
  if (r.lower.is_unbounded() && r.upper.is_unbounded()) {
    return std::unexpected(Error::invalid_input(kNoBounds));
  }
  if (r.upper.is_unbounded()) return bound_comparison(values, r.lower, /*lower=*/true, type);
  if (r.lower.is_unbounded()) return bound_comparison(values, r.upper, /*lower=*/false, type);
  // From 2 included to 5 excluded, the values [1, 2, 5, null] give low [false, true, true, null]
  // and high [true, true, false, null]; together they keep just the 2.
  VRELL_ASSIGN_OR_RETURN(auto low, bound_comparison(values, r.lower, /*lower=*/true, type));
  VRELL_ASSIGN_OR_RETURN(auto high, bound_comparison(values, r.upper, /*lower=*/false, type));
  // Not the Kleene form: a null on either side is null, and null rows are dropped below.
  return call("and", {low, high});
}

// Gives one Boolean per row of the page, or null where the comparison is unknown. search_page
// treats null like false.
Result<arrow::Datum> predicate(const arrow::Datum& values, const ScalarQuery& query,
                               const std::shared_ptr<arrow::DataType>& type) {
  if (const auto* q = query.as<ScalarQuery::Equals>()) {
    // Comparing with a null scalar gives null on each row, so `= NULL` finds nothing.
    return call("equal", {values, arrow::Datum(typed(q->value, type))});
  }
  // The kernel's defaults apply, so a floating-point NaN does not count as null.
  if (query.as<ScalarQuery::IsNull>()) return call("is_null", {values});
  if (const auto* q = query.as<ScalarQuery::IsIn>()) {
    VRELL_ASSIGN_OR_RETURN(auto set, value_set(q->values, type));
    // INCONCLUSIVE, not MATCH: a null in the list must not match the page's null values.
    const cp::SetLookupOptions options(set, cp::SetLookupOptions::INCONCLUSIVE);
    return call("is_in", {values}, &options);
  }
  // Range is the one kind left, and the dereference relies on it: a new kind of query needs its
  // own branch above.
  return range_predicate(values, *query.as<ScalarQuery::Range>(), type);
}

}  // namespace

std::shared_ptr<arrow::Schema> page_schema(std::shared_ptr<arrow::DataType> value_type,
                                           bool values_nullable) {
  return arrow::schema({arrow::field("values", std::move(value_type), values_nullable),
                        arrow::field("row_ids", arrow::uint64(), /*nullable=*/true)});
}

Result<std::shared_ptr<arrow::UInt64Array>> search_page(const arrow::RecordBatch& page,
                                                        const ScalarQuery& query) {
  const auto& values = page.column(0);
  VRELL_ASSIGN_OR_RETURN(const arrow::Datum keep, predicate(values, query, values->type()));
  // DROP leaves out rows whose predicate is null; emitting nulls instead would put null row ids
  // into the result.
  const cp::FilterOptions drop_nulls(cp::FilterOptions::DROP);
  VRELL_ASSIGN_OR_RETURN(const arrow::Datum ids,
                         call("filter", {page.column(1), keep}, &drop_nulls));
  return std::static_pointer_cast<arrow::UInt64Array>(ids.make_array());
}

// A row id missing from the mapping stays as it is, one mapped to a new id is replaced, and one
// mapped to none loses its row. For ids [7, 8, 9] with 7 mapped to 20 and 8 to none, the new ids
// are [20, 9] and the kept positions [0, 2].
Result<BatchPtr> remap_batch(const BatchPtr& page, const RowIdMapping& mapping) {
  const auto& ids = static_cast<const arrow::UInt64Array&>(*page->column(1));
  arrow::UInt64Builder new_ids;
  arrow::UInt64Builder positions;
  // Room for all rows is reserved up front because UnsafeAppend does not check capacity; the loop
  // appends at most once per row to each builder.
  VRELL_ARROW_TRY(new_ids.Reserve(ids.length()));
  VRELL_ARROW_TRY(positions.Reserve(ids.length()));
  for (std::int64_t i = 0; i < ids.length(); ++i) {
    const std::uint64_t id = ids.Value(i);
    const auto found = mapping.find(id);
    if (found != mapping.end() && !found->second) continue;  // the row was deleted
    new_ids.UnsafeAppend(found == mapping.end() ? id : *found->second);
    positions.UnsafeAppend(static_cast<std::uint64_t>(i));
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(auto kept_ids, new_ids.Finish());
  VRELL_ARROW_ASSIGN_OR_RETURN(auto kept_positions, positions.Finish());
  VRELL_ARROW_TRY(vrell_arrow::ensure_compute_initialized());
  // Taking the values at the kept positions keeps them lined up with the new ids and leaves their
  // order unchanged.
  VRELL_ARROW_ASSIGN_OR_RETURN(auto values, cp::Take(page->column(0), kept_positions));
  // Read before the call below moves kept_ids away.
  const std::int64_t rows = kept_ids->length();
  auto out =
      arrow::RecordBatch::Make(page->schema(), rows, {values.make_array(), std::move(kept_ids)});
  VRELL_ARROW_TRY(out->Validate());
  return out;
}

std::string FlatIndex::debug() const {
  return fmt::format("FlatIndex {{ data: {} }}", data_->ToString());
}

Result<nlohmann::ordered_json> FlatIndex::statistics() const {
  // Counts rows, so null values are included.
  return nlohmann::ordered_json{{"num_values", static_cast<std::uint64_t>(data_->num_rows())}};
}

Result<vrell_core::utils::roaring::Bitmap> FlatIndex::calculate_included_frags() const {
  const auto& ids = static_cast<const arrow::UInt64Array&>(*data_->column(1));
  std::vector<std::uint32_t> fragments(static_cast<std::size_t>(ids.length()));
  for (std::int64_t i = 0; i < ids.length(); ++i) {
    // The fragment is the upper half of the row id: 4294967299 is 2^32 + 3 and gives fragment 1.
    fragments[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(ids.Value(i) >> 32);
  }
  // unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(fragments.begin(), fragments.end());
  fragments.erase(std::unique(fragments.begin(), fragments.end()), fragments.end());
  vrell_core::utils::roaring::Bitmap out;
  out.addMany(fragments.size(), fragments.data());
  return out;
}

Result<std::shared_ptr<arrow::UInt64Array>> FlatIndex::search(const ScalarQuery& query) const {
  return search_page(*data_, query);
}

Result<void> FlatIndex::remap(const RowIdMapping& mapping, const IndexStore& destination) const {
  // The new batch shares the page's column arrays, so no values are copied.
  const BatchPtr shared =
      arrow::RecordBatch::Make(data_->schema(), data_->num_rows(), data_->columns());
  VRELL_ASSIGN_OR_RETURN(const BatchPtr remapped, remap_batch(shared, mapping));
  VRELL_ASSIGN_OR_RETURN(auto writer, destination.new_index_file("data.vrell", remapped->schema()));
  VRELL_TRY(writer->write_record_batch(remapped));
  // Reached only after the batch was written; an error in finishing the file is returned to the
  // caller.
  return writer->finish();
}

// Fails whatever the arguments, and reads neither.
Result<void> FlatIndex::update(vrell_io::stream::BoxedRecordBatchStream /*new_data*/,
                               const IndexStore& /*destination*/) const {
  return std::unexpected(Error::not_supported("A flat index page cannot be updated"));
}

std::string FlatIndexMetadata::debug() const {
  return fmt::format("FlatIndexMetadata {{ schema: {} }}", schema_->ToString());
}

Result<BatchPtr> FlatIndexMetadata::train(const BatchPtr& chunk) const {
  // Checked before columns 0 and 1 are accessed below. Further columns are allowed and dropped.
  if (chunk->num_columns() < 2) {
    return std::unexpected(Error::arrow(fmt::format(
        "Invalid argument error: a training chunk needs 2 columns, got {}", chunk->num_columns())));
  }
  auto page =
      arrow::RecordBatch::Make(schema_, chunk->num_rows(), {chunk->column(0), chunk->column(1)});
  // Make does not compare the columns with schema_; Validate does, so a chunk with another value
  // type or with row ids that are not UInt64 fails here and not in a later search.
  VRELL_ARROW_TRY(page->Validate());
  return page;
}

Result<std::shared_ptr<ScalarIndex>> FlatIndexMetadata::load_subindex(BatchPtr page) const {
  return std::static_pointer_cast<ScalarIndex>(std::make_shared<FlatIndex>(std::move(page)));
}

}  // namespace vrell_index::scalar::flat
