#pragma once
// Reading vector columns: the checks every function over a fixed-size-list array of floats makes
// before a kernel reads a value, and the re-basing of validity bitmaps that results share.
//
// Thread-safety: pure functions over immutable arrays.

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/result.h>

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "vrell_linalg/element.hpp"
#include "vrell_linalg/error.hpp"

namespace vrell_linalg::vectors {

/// Float16, Float32 or Float64.
bool is_float_type(const arrow::DataType& type);

/// A fixed-size list whose items are Float16, Float32 or Float64.
bool is_float_vector_type(const arrow::DataType& type);

/// The values as an array of T without validity (the vector's memory is taken over).
template <FloatArrowType T>
std::shared_ptr<FloatArray<T>> array_from(std::vector<Native<T>> values) {
  const auto length = static_cast<std::int64_t>(values.size());
  return std::make_shared<FloatArray<T>>(length, arrow::Buffer::FromVector(std::move(values)));
}

/// The values of every row of `vectors`, read from its value offset (so a sliced array gives only
/// its own rows): length() × list_size() values.
/// Requires: the child values are of type T.
/// Errors: InvalidArgument "Vector dimension must be at least 1, got list size 0"; InvalidArgument
/// "FixedSizeList child holds <n> values, fewer than the <m> its rows need".
template <FloatArrowType T>
ArrowResult<std::span<const Native<T>>> row_values(const arrow::FixedSizeListArray& vectors);

/// The values of a query vector of type T with exactly `dimension` values (validity ignored).
/// Requires: the array is of type T.
/// Errors: InvalidArgument "Query vector has <n> values, but the vectors have <dimension>".
template <FloatArrowType T>
ArrowResult<std::span<const Native<T>>> query_values(const arrow::Array& query,
                                                     std::size_t dimension);

/// The validity of `array` as a bitmap starting at bit 0 of a buffer: null when the array has no
/// nulls; the array's own buffer (sliced, not copied) when its offset is a multiple of 8.
arrow::Result<std::shared_ptr<arrow::Buffer>> validity_from_zero(const arrow::Array& array);

}  // namespace vrell_linalg::vectors
