/*
 * Extends Arrow's casts to fixed-size lists by recursing into their items. When both sides are
 * lists of equal size, the child values are cast and rewrapped with the source's validity and
 * offset; other pairs go to Arrow's own kernels. The compute layer is initialised before those
 * kernels are consulted.
 */
#include "vrell_arrow/cast.hpp"

#include <arrow/compute/api_scalar.h>

#include "vrell_arrow/compute.hpp"

namespace vrell_arrow::cast {

namespace {

const arrow::FixedSizeListType* as_fsl(const arrow::DataType& type) {
  return type.id() == arrow::Type::FIXED_SIZE_LIST
             ? static_cast<const arrow::FixedSizeListType*>(&type)
             : nullptr;
}

// A null value of the items must sit inside a null list when the target item is not nullable.
arrow::Status check_masked_nulls(const arrow::FixedSizeListArray& source,
                                 const arrow::Array& values, const arrow::Field& item) {
  // Without nulls among all the child values, the scan over the lists can be skipped.
  if (item.nullable() || values.null_count() == 0) return arrow::Status::OK();
  const std::int64_t size = source.value_length();
  for (std::int64_t list = 0; list < source.length(); ++list) {
    // Items under a null list are never visible, so nulls there are allowed.
    if (source.IsNull(list)) continue;
    // The child is not sliced along with the list, so the offset is added by hand: with offset 1
    // and size 4, list 0 covers values 4 to 7.
    const std::int64_t start = (source.offset() + list) * size;
    for (std::int64_t j = start; j < start + size; ++j) {
      if (values.IsNull(j)) {
        return arrow::Status::Invalid(
            "Found unmasked nulls for non-nullable FixedSizeListArray field \"", item.name(), "\"");
      }
    }
  }
  return arrow::Status::OK();
}

}  // namespace

bool can_cast_types(const arrow::DataType& from, const arrow::DataType& to) {
  const auto* from_list = as_fsl(from);
  const auto* to_list = as_fsl(to);
  // Nested lists recurse level by level, and sizes must agree at each one.
  if (from_list != nullptr && to_list != nullptr) {
    if (from_list->list_size() != to_list->list_size()) return false;
    return can_cast_types(*from_list->value_type(), *to_list->value_type());
  }
  if (!ensure_compute_initialized().ok()) return false;
  return arrow::compute::CanCast(from, to);
}

arrow::Result<std::shared_ptr<arrow::Array>> cast_with_options(
    const std::shared_ptr<arrow::Array>& array, const std::shared_ptr<arrow::DataType>& to,
    arrow::compute::CastOptions options) {
  ARROW_RETURN_NOT_OK(ensure_compute_initialized());
  const auto* from_list = as_fsl(*array->type());
  const auto* to_list = as_fsl(*to);
  // Lists of different sizes fall through to Arrow's cast, which decides the outcome.
  if (from_list != nullptr && to_list != nullptr &&
      from_list->list_size() == to_list->list_size()) {
    const auto& source = static_cast<const arrow::FixedSizeListArray&>(*array);
    // The whole child is cast so that the source's offset and validity buffer stay valid.
    ARROW_ASSIGN_OR_RAISE(auto values,
                          cast_with_options(source.values(), to_list->value_type(), options));
    // This runs on the cast values, before they are wrapped in a type that promises non-null
    // items.
    ARROW_RETURN_NOT_OK(check_masked_nulls(source, *values, *to_list->value_field()));
    // The validity bitmap is shared and not shifted, so the source's offset has to be carried over
    // with it.
    auto data = arrow::ArrayData::Make(to, source.length(), {source.data()->buffers[0]},
                                       {values->data()}, source.null_count(), source.offset());
    return arrow::MakeArray(data);
  }
  // The target is set only here, so each recursion ends with the innermost item type.
  options.to_type = arrow::TypeHolder(to);
  return arrow::compute::Cast(*array, to, options);
}

}  // namespace vrell_arrow::cast
