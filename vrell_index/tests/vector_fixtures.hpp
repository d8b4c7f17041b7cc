#pragma once
// Small record batches and vector arrays for the tests of the vector index models.

#include <arrow/api.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vrell_linalg/tests/vector_arrays.hpp"

namespace vrell_index::testing {

using vrell_linalg::testing::float_array;
using vrell_linalg::testing::vector_array;

/// A batch of the named columns, every field nullable.
inline std::shared_ptr<arrow::RecordBatch> batch_of(
    std::vector<std::pair<std::string, std::shared_ptr<arrow::Array>>> columns) {
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  for (auto& [name, array] : columns) {
    fields.push_back(arrow::field(name, array->type()));
    arrays.push_back(std::move(array));
  }
  const std::int64_t rows = arrays.empty() ? 0 : arrays.front()->length();
  return arrow::RecordBatch::Make(arrow::schema(fields), rows, arrays);
}

/// 0, 1, ... n - 1 as UInt64 row ids.
inline std::shared_ptr<arrow::Array> row_ids(std::int64_t n) {
  std::vector<std::uint64_t> ids(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i)
    ids[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(i);
  return std::make_shared<arrow::UInt64Array>(n, arrow::Buffer::FromVector(std::move(ids)));
}

/// The values of a UInt64 column.
inline std::vector<std::uint64_t> u64_values(const arrow::Array& array) {
  const auto& typed = static_cast<const arrow::UInt64Array&>(array);
  return {typed.raw_values(), typed.raw_values() + typed.length()};
}

/// The values of a float vector column of type T, from its offset.
template <typename T>
std::vector<typename T::c_type> flat_values(const arrow::Array& array) {
  const auto& list = static_cast<const arrow::FixedSizeListArray&>(array);
  const auto& child = static_cast<const arrow::NumericArray<T>&>(*list.values());
  const auto* start = child.raw_values() + list.value_offset(0);
  return {start, start + list.length() * list.list_type()->list_size()};
}

/// A UInt32 array; `valid` (one flag per value) gives it a validity.
inline std::shared_ptr<arrow::UInt32Array> u32_array(const std::vector<std::uint32_t>& values,
                                                     const std::vector<bool>& valid = {}) {
  const auto n = static_cast<std::int64_t>(values.size());
  std::shared_ptr<arrow::Buffer> bitmap;
  std::int64_t nulls = 0;
  if (!valid.empty()) {
    bitmap = *arrow::AllocateEmptyBitmap(n);
    for (std::int64_t i = 0; i < n; ++i) {
      if (valid[static_cast<std::size_t>(i)]) {
        arrow::bit_util::SetBit(bitmap->mutable_data(), i);
      } else {
        ++nulls;
      }
    }
  }
  return std::make_shared<arrow::UInt32Array>(n, arrow::Buffer::FromVector(values), bitmap, nulls);
}

/// The values of a UInt32 array; a null as the value stored under it.
inline std::vector<std::uint32_t> u32_values(const arrow::Array& array) {
  const auto& typed = static_cast<const arrow::UInt32Array&>(array);
  return {typed.raw_values(), typed.raw_values() + typed.length()};
}

}  // namespace vrell_index::testing
