#pragma once
// `vrell_linalg::matrix::MatrixView<T>`: a row-major matrix over a shared flat array of T values
// (16-, 32- or 64-bit floats), made from a fixed-size-list vector column without copying. With
// `transpose` set the view presents the transpose of the stored matrix (no code of the engine
// sets it; num_rows, num_columns, data and the tensor conversion honour it, row does not).
//
// Ownership: the view shares its array with the column it was made from and with its copies;
// the array is never changed.
// Thread-safety: immutable; any number of threads may read a view and its array.

#include <arrow/array.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "vrell_linalg/element.hpp"
#include "vrell_linalg/error.hpp"

namespace vrell_linalg::matrix {

/// `in` divided by its Euclidean norm, into `out` (as long as `in`). The sum of squares is taken
/// one value at a time from +0 in ElementOps<T>::Wide (32-bit for 16-bit values, whose range a
/// sum of squares soon leaves), so are its root and the quotients; each quotient is rounded to T
/// once. No guard against a zero norm.
template <FloatArrowType T>
void normalize_row(std::span<const Native<T>> in, std::span<Native<T>> out) {
  using Ops = ElementOps<T>;
  using Wide = typename Ops::Wide;
  Wide sum = Wide(0);
  for (const Native<T> v : in) {
    const Wide x = Ops::widen(v);
    sum = sum + x * x;
  }
  const Wide norm = std::sqrt(sum);
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = Ops::narrow(Ops::widen(in[i]) / norm);
}

template <FloatArrowType T>
class MatrixView {
 public:
  using N = Native<T>;

  /// A view of `data` cut into rows of `num_columns` values. Requires: num_columns >= 1.
  MatrixView(std::shared_ptr<FloatArray<T>> data, std::size_t num_columns, bool transpose = false);

  /// The rows of `vectors` (read from its value offset; list validity not consulted).
  /// Errors: Cast "Can not convert from <value type>" when the items are not T; Cast "Can not cast
  /// <value type> to <float16|float32|float64>" when the child cannot be read as T; the
  /// InvalidArgument errors of vectors::row_values (list size 0, child too short).
  static ArrowResult<MatrixView> try_from(const arrow::FixedSizeListArray& vectors);

  std::size_t num_rows() const;
  std::size_t num_columns() const;
  bool transpose() const { return transpose_; }

  /// Row i as a borrowed slice of the stored values, or none past the last row.
  /// Requires: not transposed ("Centroid is not defined for transposed matrix.").
  std::optional<std::span<const N>> row(std::size_t i) const;

  /// The presented matrix in row-major order: the stored array itself, or (transposed) a new
  /// array of the transpose.
  std::shared_ptr<FloatArray<T>> data() const;

  /// The stored array and its row length, whatever the transpose flag says.
  const std::shared_ptr<FloatArray<T>>& stored() const { return data_; }
  std::size_t stored_columns() const { return num_columns_; }

  /// A new view whose stored rows are divided by their norms (normalize_row); same column count
  /// and transpose flag.
  MatrixView normalize() const;

  /// The stored values as a fixed-size list of num_columns (item field "item", nullable, no
  /// validity), sharing the array. Errors: the Arrow library's, unchanged.
  ArrowResult<std::shared_ptr<arrow::FixedSizeListArray>> into_fixed_size_list() &&;

  /// `MatrixView { data: PrimitiveArray<Float32>\n[\n  1.0,\n], num_columns: 2, transpose: false
  /// }`.
  std::string debug() const;

 private:
  std::shared_ptr<FloatArray<T>> data_;
  std::size_t num_columns_;
  bool transpose_;
};

extern template class MatrixView<arrow::HalfFloatType>;
extern template class MatrixView<arrow::FloatType>;
extern template class MatrixView<arrow::DoubleType>;

}  // namespace vrell_linalg::matrix
