/*
 * Presents a flat float array as a matrix, usually taken without copying from a fixed-size list
 * array. Storage stays in rows of num_columns_ values; transpose_ only swaps the reported shape,
 * and data() builds the reordered copy when asked for it. normalize returns a new view with the
 * same shape and flag, and into_fixed_size_list hands the stored array on.
 */
#include "vrell_linalg/matrix.hpp"

#include <arrow/buffer.h>
#include <fmt/format.h>

#include <cassert>
#include <cmath>
#include <vector>

#include "vrell_arrow/arrays.hpp"
#include "vrell_io/type_text.hpp"
#include "vrell_linalg/vectors.hpp"

namespace vrell_linalg::matrix {

namespace {

// Rust-like debug text of one value: shortest round trip, integers with ".0".
template <FloatArrowType T>
std::string value_text(Native<T> v) {
  const double x = ElementOps<T>::widen(v);
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Formatting at the element's own precision keeps the text short: a 32-bit 0.1 prints as 0.1,
  // where its widened value would print as 0.10000000149011612.
  std::string text = std::same_as<T, arrow::DoubleType> ? fmt::format("{}", x)
                                                        : fmt::format("{}", static_cast<float>(x));
  // 3 becomes 3.0, while 1.5 and 1e+20 already read as floating point and stay as they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string type_name(const arrow::DataType& type) { return vrell_io::type_text(type); }

}  // namespace

template <FloatArrowType T>
MatrixView<T>::MatrixView(std::shared_ptr<FloatArray<T>> data, std::size_t num_columns,
                          bool transpose)
    : data_(std::move(data)), num_columns_(num_columns), transpose_(transpose) {
  // num_columns_ divides the length in num_rows and num_columns, so 0 must not get in.
  assert(num_columns_ >= 1 && "a matrix view has at least one column");
}

template <FloatArrowType T>
ArrowResult<MatrixView<T>> MatrixView<T>::try_from(const arrow::FixedSizeListArray& vectors) {
  const auto& value_type = *vectors.value_type();
  if (!value_type.Equals(*data_type_of<T>())) {
    return std::unexpected(ArrowError::cast("Can not convert from " + type_name(value_type)));
  }
  // Looks at the child array itself, not the list's declared type, because the static_pointer_cast
  // below does not check.
  if (vectors.values()->type_id() != T::type_id) {
    return std::unexpected(
        ArrowError::cast(fmt::format("Can not cast {} to {}", type_name(value_type),
                                     vrell_arrow::floats::to_string(float_type_of<T>()))));
  }
  VRELL_ASSIGN_OR_RETURN(auto values, vectors::row_values<T>(vectors));
  // value_offset(0) accounts for a sliced list: one of list size 4 that starts at row 3 begins at
  // value 12. Slice shares the buffers, so no values are copied.
  auto stored = std::static_pointer_cast<FloatArray<T>>(
      vectors.values()->Slice(vectors.value_offset(0), static_cast<std::int64_t>(values.size())));
  return MatrixView(std::move(stored), static_cast<std::size_t>(vectors.list_type()->list_size()));
}

template <FloatArrowType T>
std::size_t MatrixView<T>::num_rows() const {
  // Six stored values with num_columns_ 3 are 2 rows of 3, or 3 rows of 2 when transposed.
  return transpose_ ? num_columns_ : static_cast<std::size_t>(data_->length()) / num_columns_;
}

template <FloatArrowType T>
std::size_t MatrixView<T>::num_columns() const {
  return transpose_ ? static_cast<std::size_t>(data_->length()) / num_columns_ : num_columns_;
}

template <FloatArrowType T>
auto MatrixView<T>::row(std::size_t i) const -> std::optional<std::span<const N>> {
  // Only stored rows lie side by side in memory; a row of the transposed matrix could not be
  // returned as one span.
  assert(!transpose_ && "Centroid is not defined for transposed matrix.");
  if (i >= num_rows()) return std::nullopt;
  // The span borrows the array, so it is valid only while the view or another owner keeps that
  // array alive.
  return std::span<const N>(data_->raw_values() + i * num_columns_, num_columns_);
}

template <FloatArrowType T>
std::shared_ptr<FloatArray<T>> MatrixView<T>::data() const {
  if (!transpose_) return data_;
  const std::size_t n = static_cast<std::size_t>(data_->length());
  const std::size_t c = num_columns_;
  const std::size_t r = n / c;
  std::vector<N> out(n, ElementOps<T>::zero());
  const N* stored = data_->raw_values();
  for (std::size_t i = 0; i < c; ++i) {
    // Stored rows 1 2 3 and 4 5 6 (r = 2, c = 3) come out as 1 4 2 5 3 6.
    for (std::size_t row = 0; row < r; ++row) out[i * r + row] = stored[row * c + i];
  }
  return vectors::array_from<T>(std::move(out));
}

template <FloatArrowType T>
MatrixView<T> MatrixView<T>::normalize() const {
  const std::size_t n = static_cast<std::size_t>(data_->length());
  const N* stored = data_->raw_values();
  std::vector<N> out(n);
  // Walks the stored rows whatever transpose_ says, so a transposed view has its columns
  // normalised.
  for (std::size_t start = 0; start < n; start += num_columns_) {
    // Keeps a last, shorter row within the array.
    const std::size_t end = std::min(n, start + num_columns_);
    normalize_row<T>(std::span<const N>(stored + start, end - start),
                     std::span<N>(out.data() + start, end - start));
  }
  return MatrixView(vectors::array_from<T>(std::move(out)), num_columns_, transpose_);
}

// Callable only on an rvalue because it gives data_ away; the view is not to be used afterwards.
template <FloatArrowType T>
ArrowResult<std::shared_ptr<arrow::FixedSizeListArray>> MatrixView<T>::into_fixed_size_list() && {
  auto list = vrell_arrow::try_new_fixed_size_list_array(std::move(data_),
                                                         static_cast<std::int32_t>(num_columns_));
  if (!list.ok()) return std::unexpected(ArrowError::from_status(list.status()));
  return std::move(list).MoveValueUnsafe();
}

template <FloatArrowType T>
std::string MatrixView<T>::debug() const {
  const std::int64_t n = data_->length();
  std::string values;
  const auto line = [&](std::int64_t i) {
    values += "  " + value_text<T>(data_->Value(i)) + ",\n";
  };
  // Up to 20 values are printed in full; 25 print as the first 10, a line for 5 left out, and the
  // last 10. They appear in stored order, with transpose shown only as a flag.
  if (n > 20) {
    for (std::int64_t i = 0; i < 10; ++i) line(i);
    values += fmt::format("  ...{} elements...,\n", n - 20);
    for (std::int64_t i = n - 10; i < n; ++i) line(i);
  } else {
    for (std::int64_t i = 0; i < n; ++i) line(i);
  }
  return fmt::format(
      "MatrixView {{ data: PrimitiveArray<{}>\n[\n{}], num_columns: {}, transpose: {} }}",
      type_name(*data_type_of<T>()), values, num_columns_, transpose_);
}

template class MatrixView<arrow::HalfFloatType>;
template class MatrixView<arrow::FloatType>;
template class MatrixView<arrow::DoubleType>;

}  // namespace vrell_linalg::matrix
