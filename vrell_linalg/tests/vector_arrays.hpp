#pragma once
// Builders of small vector arrays for the tests.

#include <arrow/api.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vrell_linalg/element.hpp"

namespace vrell_linalg::testing {

/// The values, with `valid` (one flag per value) as validity; a null slot keeps its value.
template <FloatArrowType T>
std::shared_ptr<FloatArray<T>> float_array(const std::vector<Native<T>>& values,
                                           const std::vector<bool>& valid = {}) {
  const auto n = static_cast<std::int64_t>(values.size());
  std::shared_ptr<arrow::Buffer> bitmap;
  std::int64_t nulls = 0;
  if (!valid.empty()) {
    bitmap = *arrow::AllocateEmptyBitmap(n);
    for (std::int64_t i = 0; i < n; ++i) {
      if (valid[i]) {
        arrow::bit_util::SetBit(bitmap->mutable_data(), i);
      } else {
        ++nulls;
      }
    }
  }
  return std::make_shared<FloatArray<T>>(n, arrow::Buffer::FromVector(values), bitmap, nulls);
}

/// A fixed-size list of `dim` over `values`; `valid` (one flag per row) gives it a validity.
template <FloatArrowType T>
std::shared_ptr<arrow::FixedSizeListArray> vector_array(const std::vector<Native<T>>& values,
                                                        std::int32_t dim,
                                                        const std::vector<bool>& row_valid = {}) {
  auto child = float_array<T>(values);
  std::shared_ptr<arrow::Buffer> bitmap;
  std::int64_t nulls = 0;
  const std::int64_t rows = dim == 0 ? 0 : static_cast<std::int64_t>(values.size()) / dim;
  if (!row_valid.empty()) {
    bitmap = *arrow::AllocateEmptyBitmap(rows);
    for (std::int64_t r = 0; r < rows; ++r) {
      if (row_valid[r]) {
        arrow::bit_util::SetBit(bitmap->mutable_data(), r);
      } else {
        ++nulls;
      }
    }
  }
  auto type = arrow::fixed_size_list(arrow::field("item", data_type_of<T>()), dim);
  auto data = arrow::ArrayData::Make(type, rows, {bitmap}, {child->data()}, nulls, 0);
  return std::make_shared<arrow::FixedSizeListArray>(data);
}

}  // namespace vrell_linalg::testing
