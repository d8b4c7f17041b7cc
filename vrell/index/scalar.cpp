// Training a B-tree index from a sorted scan of a dataset column.

#include "vrell/index/scalar.hpp"

#include <arrow/type.h>
#include <fmt/format.h>

#include "vrell/dataset/scanner.hpp"
#include "vrell/index/open.hpp"
#include "vrell_index/scalar/btree_train.hpp"
#include "vrell_index/scalar/flat.hpp"
#include "vrell_query/chunker.hpp"
#include "vrell_query/exec.hpp"

namespace vrell::index::scalar {

using vrell_core::Error;
using vrell_core::Result;

bool is_nested_type(const arrow::DataType& type) {
  // A dictionary is judged by what it encodes, recursively: a dictionary of strings ends in
  // `default` and is accepted, a dictionary of lists answers true.
  if (type.id() == arrow::Type::DICTIONARY) {
    return is_nested_type(*static_cast<const arrow::DictionaryType&>(type).value_type());
  }
  switch (type.id()) {
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST:
    case arrow::Type::FIXED_SIZE_LIST:
    case arrow::Type::STRUCT:
    case arrow::Type::SPARSE_UNION:
    case arrow::Type::DENSE_UNION:
    case arrow::Type::MAP:
      return true;
    default:
      return false;
  }
}

// Called back by the B-tree trainer. Errors in setting up the scan are returned here, before a
// stream exists.
Result<platform::query::BoxedStream> TrainingRequest::scan_ordered_chunks(
    std::uint32_t chunk_size) {
  dataset::scanner::Scanner scanner(dataset_);
  scanner.with_row_id();
  VRELL_TRY(
      scanner.order_by(std::vector{dataset::scanner::ColumnOrdering::asc_nulls_first(column_)}));
  // Only the value column is projected by name; the row ids come from `with_row_id` above and
  // follow it as the second column.
  const std::vector<std::string> columns{column_};
  VRELL_TRY(scanner.project(columns));
  VRELL_ASSIGN_OR_RETURN(auto plan, scanner.create_plan());
  vrell_query::exec::PlanExecutionOptions options;
  options.spill_to_disk = true;
  options.memory_pool_bytes = kTrainingSortPoolBytes;
  VRELL_ASSIGN_OR_RETURN(auto sorted, vrell_query::exec::execute_plan(plan, options));
  // The sort emits batches of its own sizes, so they are cut again: with a `chunk_size` of 4096,
  // 10000 rows arrive as 4096, 4096 and 1808.
  return vrell_query::chunker::chunk_concat_stream(std::move(sorted), chunk_size);
}

Result<void> build_scalar_index(const dataset::Dataset& dataset, std::string_view column,
                                std::string_view uuid) {
  // The constructor only stores its arguments, so making the request before the column is checked
  // reads nothing.
  TrainingRequest request(std::make_shared<const dataset::Dataset>(dataset), std::string(column));
  const auto* field = dataset.manifest->schema.field(column);
  if (field == nullptr) {
    return std::unexpected(Error::invalid_input(fmt::format("No column with name {}", column)));
  }
  const auto type = field->data_type();
  if (is_nested_type(*type)) {
    return std::unexpected(
        Error::invalid_input("A scalar index can only be created on a non-nested field."));
  }
  // The sub-index takes its type and nullability from the schema field, not from scanned data.
  const vrell_index::scalar::flat::FlatIndexMetadata sub_index(type, field->nullable);
  VRELL_ASSIGN_OR_RETURN(auto store, index_store(dataset, uuid));
  // Training pulls its rows by calling `scan_ordered_chunks` on `request`, so the scan's errors
  // also come out of this call.
  return vrell_index::scalar::btree::train_btree_index(request, sub_index, *store);
}

}  // namespace vrell::index::scalar
