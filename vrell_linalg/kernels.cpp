/*
 * Divides vectors by their norms and picks the smallest entries of a distance array, on top of
 * Arrow arrays. The two normalising entry points check the element type at run time, then
 * visit_float_type hands a type tag to a template that works on native values. A single vector is
 * written to a fresh buffer, while a list of vectors goes through a MatrixView and gets its row
 * validity put back afterwards. No state is kept here between calls.
 */
#include "vrell_linalg/kernels.hpp"

#include <arrow/buffer.h>
#include <arrow/compute/api_vector.h>
#include <arrow/datum.h>

#include <vector>

#include "vrell_arrow/arrays.hpp"
#include "vrell_arrow/compute.hpp"
#include "vrell_io/type_text.hpp"
#include "vrell_linalg/element.hpp"
#include "vrell_linalg/matrix.hpp"
#include "vrell_linalg/vectors.hpp"

namespace vrell_linalg::kernels {

namespace {

template <FloatArrowType T>
std::shared_ptr<arrow::Array> normalized(const arrow::Array& array) {
  using N = Native<T>;
  // The cast is unchecked: T must match the array's real type, which the tag from visit_float_type
  // provides. raw_values() already includes a slice's offset, so v and n cover just this array's
  // slots.
  const auto& typed = static_cast<const FloatArray<T>&>(array);
  const N* v = typed.raw_values();
  const auto n = static_cast<std::size_t>(typed.length());
  std::vector<N> out(n);
  // For example {3, 4} has norm 5 and becomes {0.6, 0.8}.
  matrix::normalize_row<T>(std::span<const N>(v, n), std::span<N>(out));
  return vectors::array_from<T>(std::move(out));
}

template <FloatArrowType T>
ArrowResult<std::shared_ptr<arrow::FixedSizeListArray>> normalized_rows(
    const arrow::FixedSizeListArray& vectors) {
  auto view = matrix::MatrixView<T>::try_from(vectors);
  if (!view) {
    return std::unexpected(ArrowError::schema("Convert FixedSizeList to MatrixView failed: " +
                                              view.error().to_string()));
  }
  auto list = view->normalize().into_fixed_size_list();
  if (!list) {
    return std::unexpected(ArrowError::schema("Convert MatrixView to FixedSizeList failed: " +
                                              list.error().to_string()));
  }
  // A null row stays null: normalising changes values, not which rows hold a vector.
  auto validity = vrell_arrow::concat_validity({vectors.Slice(0, vectors.length())});
  if (!validity.ok()) return std::unexpected(ArrowError::from_status(validity.status()));
  // Without a bitmap to carry over, the list is returned as built.
  if (validity->first == nullptr) return std::move(*list);
  return vrell_arrow::with_validity(**list, std::move(validity->first), validity->second);
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::UInt64Array>> bottom_k_indices(const arrow::Array& values,
                                                                    std::int64_t k) {
  ARROW_RETURN_NOT_OK(vrell_arrow::ensure_compute_initialized());
  ARROW_ASSIGN_OR_RAISE(auto indices, arrow::compute::SelectKUnstable(
                                          arrow::Datum(values.data()),
                                          arrow::compute::SelectKOptions::BottomKDefault(k)));
  // The cast relies on select_k returning uint64 positions, not values: {3, 1, 2} with k = 2 gives
  // {1, 2}.
  return std::static_pointer_cast<arrow::UInt64Array>(indices);
}

ArrowResult<std::shared_ptr<arrow::Array>> normalize_arrow(const arrow::Array& array) {
  if (!vectors::is_float_type(*array.type())) {
    return std::unexpected(ArrowError::schema("Normalize only supports float array, got: " +
                                              vrell_io::type_text(*array.type())));
  }
  // The type check above must accept no type that visit_float_type doesn't handle, or the fallback
  // would yield a successful result holding a null pointer.
  return visit_float_type(
      *array.type(), [&](auto tag) { return normalized<decltype(tag)>(array); },
      [] { return std::shared_ptr<arrow::Array>(); });
}

ArrowResult<std::shared_ptr<arrow::FixedSizeListArray>> normalize_fsl(
    const arrow::FixedSizeListArray& vectors) {
  const auto& value_type = *vectors.value_type();
  if (!vectors::is_float_type(value_type)) {
    return std::unexpected(ArrowError::schema("Normalize only supports float array, got: " +
                                              vrell_io::type_text(value_type)));
  }
  return visit_float_type(
      value_type, [&](auto tag) { return normalized_rows<decltype(tag)>(vectors); },
      []() -> ArrowResult<std::shared_ptr<arrow::FixedSizeListArray>> {
        return std::unexpected(ArrowError::schema("unreachable"));
      });
}

}  // namespace vrell_linalg::kernels
