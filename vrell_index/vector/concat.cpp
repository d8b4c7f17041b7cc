// Joining per-batch results: float-vector columns by their flat values, the rest with Arrow's
// concatenation.

#include <arrow/array/concatenate.h>

#include "vrell_arrow/arrays.hpp"
#include "vrell_arrow/record_batch.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_index/vector/flat.hpp"
#include "vrell_linalg/vectors.hpp"

namespace vrell_index::vector::flat {

vrell_core::Result<std::shared_ptr<arrow::FixedSizeListArray>> concat_fsl(
    const arrow::ArrayVector& arrays, std::int32_t list_size) {
  arrow::ArrayVector values;
  values.reserve(arrays.size());
  for (const auto& array : arrays) {
    const auto& list = static_cast<const arrow::FixedSizeListArray&>(*array);
    // values() ignores the array's own slicing, so the row window is applied by hand: with
    // list_size 4, a slice of 3 rows starting at row 2 contributes values 8 to 19.
    values.push_back(list.values()->Slice(list.value_offset(0), list.length() * list_size));
  }
  // Arrow refuses to concatenate zero arrays, so at least one input is required; concat_batches
  // returns early when it has none.
  VRELL_ARROW_ASSIGN_OR_RETURN(auto joined, arrow::Concatenate(values));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto list,
                               vrell_arrow::try_new_fixed_size_list_array(joined, list_size));
  // A null vector stays null: another vector column of a result may hold nulls.
  VRELL_ARROW_ASSIGN_OR_RETURN(auto validity, vrell_arrow::concat_validity(arrays));
  if (validity.first == nullptr) return list;
  return vrell_arrow::with_validity(*list, std::move(validity.first), validity.second);
}

vrell_core::Result<std::shared_ptr<arrow::RecordBatch>> concat_batches(
    const std::shared_ptr<arrow::Schema>& schema,
    const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) {
  // Without this return, parts.front() below would be read from an empty vector.
  if (batches.empty()) {
    VRELL_ARROW_ASSIGN_OR_RETURN(auto empty, arrow::RecordBatch::MakeEmpty(schema));
    return empty;
  }
  arrow::ArrayVector columns;
  for (int i = 0; i < schema->num_fields(); ++i) {
    arrow::ArrayVector parts;
    parts.reserve(batches.size());
    // Columns are paired by position, not by name, so every batch must have its columns in the
    // order of the schema.
    for (const auto& batch : batches) parts.push_back(batch->column(i));
    // The first batch alone decides the path and the list size. concat_fsl casts the other parts
    // unchecked, so they must have the same type.
    if (vrell_linalg::vectors::is_float_vector_type(*parts.front()->type())) {
      const auto list_size =
          static_cast<const arrow::FixedSizeListArray&>(*parts.front()).list_type()->list_size();
      VRELL_ASSIGN_OR_RETURN(auto joined, concat_fsl(parts, list_size));
      columns.push_back(std::move(joined));
    } else {
      VRELL_ARROW_ASSIGN_OR_RETURN(auto joined, arrow::Concatenate(parts));
      columns.push_back(std::move(joined));
    }
  }
  VRELL_ARROW_ASSIGN_OR_RETURN(auto batch, vrell_arrow::make_record_batch(schema, columns));
  return batch;
}

}  // namespace vrell_index::vector::flat
