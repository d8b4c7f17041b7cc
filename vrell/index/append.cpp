// The merge of one index group: open its entries, work out what the new index covers, and write
// the new index (scalar here, vector in append_vector.cpp).

#include "vrell/index/append.hpp"

#include <fmt/format.h>

#include "vrell/dataset/scanner.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/index/open.hpp"

namespace vrell::index::append {

using vrell_core::Error;
using vrell_core::Result;
using vrell_core::utils::roaring::Bitmap;

namespace {

// The dotted path of the field with `id`, or none.
std::optional<std::string> column_path(const vrell_core::datatypes::schema::Schema& schema,
                                       std::int32_t id) {
  // The chain is joined in the order the schema returns it, so fields a and b give "a.b". An id
  // the schema does not know gives no path.
  const auto chain = schema.field_ancestry_by_id(id);
  if (!chain) return std::nullopt;
  std::string path;
  for (const auto* field : *chain) path += (path.empty() ? "" : ".") + field->name;
  return path;
}

// Used only to name the entries in the error for mixed index kinds.
std::string debug_list(const std::vector<dataset::Index>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += (i == 0 ? "" : ", ") + entries[i].debug();
  }
  return out + "]";
}

// The order of the checks matters: the list must be non-empty and each entry must list a field
// before front() can be called on either. Only the first entry's first field is looked up in the
// schema, as that is the column the whole group is merged on.
Result<void> check_entries(const dataset::Dataset& dataset,
                           const std::vector<dataset::Index>& entries) {
  if (entries.empty()) {
    return std::unexpected(Error::index("Append index: no prevoius index found"));
  }
  for (const auto& entry : entries) {
    if (entry.fields.empty()) {
      return std::unexpected(Error::index(
          fmt::format("Append index: index {} lists no fields", entry.uuid.to_string())));
    }
  }
  if (dataset.manifest->schema.field_by_id(entries.front().fields.front()) == nullptr) {
    return std::unexpected(Error::index(
        fmt::format("Append index: column {} does not exist", entries.front().fields.front())));
  }
  return {};
}

// A scan of `column` and "_rowid" over `fragments` (none: no rows), sorted when `sorted`.
Result<vrell_io::stream::BoxedRecordBatchStream> new_rows(
    const std::shared_ptr<const dataset::Dataset>& dataset, const std::string& column,
    std::vector<dataset::Fragment> fragments, bool sorted) {
  dataset::scanner::Scanner scanner(dataset);
  // Limits the scan to the given fragments, so rows of the others are not read again.
  scanner.with_fragments(std::move(fragments));
  scanner.with_row_id();
  // The scalar merge asks for order, with nulls before all values. The vector merge passes false
  // and is spared the cost of the sort.
  if (sorted) {
    VRELL_TRY(
        scanner.order_by(std::vector{dataset::scanner::ColumnOrdering::asc_nulls_first(column)}));
  }
  const std::vector<std::string> columns{column};
  VRELL_TRY(scanner.project(columns));
  VRELL_ASSIGN_OR_RETURN(auto stream, scanner.try_into_stream());
  return vrell_io::stream::BoxedRecordBatchStream(std::move(stream));
}

// The scalar index's update of `newest` (the entry the merge replaces) with the unindexed rows.
Result<vrell_table::format::uuid::Uuid> merge_scalar(
    const std::shared_ptr<const dataset::Dataset>& dataset, const std::string& column,
    const dataset::Index& newest, std::vector<dataset::Fragment> unindexed) {
  // The existing index is opened before the new id is drawn, so a failure to open it leaves no new
  // directory behind.
  VRELL_ASSIGN_OR_RETURN(auto index, dataset->open_scalar_index(column, newest.uuid.to_string()));
  VRELL_ASSIGN_OR_RETURN(auto stream, new_rows(dataset, column, std::move(unindexed), true));
  // The update writes into a store under this fresh id, which leaves the directory of the old
  // index as it was for versions that still name it. With no unindexed fragments the stream has no
  // rows and the index is still rewritten.
  const auto uuid = dataset::transaction::fresh_uuid();
  VRELL_ASSIGN_OR_RETURN(auto store, index_store(*dataset, uuid.to_string()));
  VRELL_TRY(index->update(std::move(stream), *store));
  return uuid;
}

}  // namespace

Result<MergeResult> merge_indices(const std::shared_ptr<const dataset::Dataset>& dataset,
                                  const std::vector<dataset::Index>& entries,
                                  const OptimizeOptions& options) {
  VRELL_TRY(check_entries(*dataset, entries));
  // Dereferencing is allowed because check_entries has just found this field in the schema.
  // Without that check a dropped column would mean reading an empty optional.
  const std::string column =
      *column_path(dataset->manifest->schema, entries.front().fields.front());
  std::vector<std::shared_ptr<const vrell_index::Index>> opened;
  for (const auto& entry : entries) {
    VRELL_ASSIGN_OR_RETURN(auto index, dataset->open_generic_index(column, entry.uuid.to_string()));
    // Comparing each index with the one before it is enough to prove that the whole group has one
    // kind, so the branch below need only look at the first.
    if (!opened.empty() && opened.back()->index_type() != index->index_type()) {
      return std::unexpected(
          Error::index("Append index: invalid index deltas: " + debug_list(entries)));
    }
    opened.push_back(std::move(index));
  }
  // Must run before the bitmaps are dereferenced below, since this call is what refuses an entry
  // without one.
  VRELL_ASSIGN_OR_RETURN(auto unindexed, dataset->unindexed_fragments(entries.front().name));
  MergeResult result;
  for (const auto& entry : entries) result.fragment_bitmap |= *entry.fragment_bitmap;
  // The ids are read here because the fragment list is moved into the scan further down. The
  // bitmap holds 32-bit values, so fragment ids must fit in 32 bits.
  for (const auto& f : unindexed) result.fragment_bitmap.add(static_cast<std::uint32_t>(f.id));

  // The scalar branch replaces exactly one entry, and the vector branch overwrites this with the
  // number it merged.
  std::size_t merged = 1;
  if (opened.front()->index_type() == vrell_index::IndexType::Scalar) {
    // The last entry is the one updated, which matches the tail of length one taken as merged at
    // the end.
    VRELL_ASSIGN_OR_RETURN(result.new_uuid,
                           merge_scalar(dataset, column, entries.back(), std::move(unindexed)));
  } else {
    // Stays empty when nothing was appended, so the vector merge can tell that there are no new
    // rows without starting a scan.
    std::optional<vrell_io::stream::BoxedRecordBatchStream> rows;
    if (!unindexed.empty()) {
      VRELL_ASSIGN_OR_RETURN(rows, new_rows(dataset, column, std::move(unindexed), false));
    }
    VRELL_ASSIGN_OR_RETURN(auto written, vector::ivf::optimize_vector_indices(
                                             *dataset, std::move(rows), column, opened, options));
    result.new_uuid = written.first;
    merged = written.second;
  }
  // Takes the tail of the group, in order: with four entries and merged at 2, the third and fourth
  // are listed and the first two stay in use. The count must not exceed the number of entries, or
  // the range would begin before the vector.
  result.merged.assign(entries.end() - static_cast<std::ptrdiff_t>(merged), entries.end());
  return result;
}

}  // namespace vrell::index::append
