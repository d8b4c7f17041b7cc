/*
 * Lets a test state its data in one expression. The typed helpers share one template that appends
 * values and nulls to an Arrow builder and finishes it; the struct and batch helpers then attach
 * names to finished arrays. Failed appends and finishes are recorded as non-fatal test failures,
 * so the helper runs on.
 */
#pragma once
// Small Arrow arrays for tests, built from initialiser lists; std::nullopt marks a null.

#include <arrow/api.h>
#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vrell_arrow::testing {

// Passing `type` serves types that need parameters; without it, Builder must be
// default-constructible.
template <typename Builder, typename T>
std::shared_ptr<arrow::Array> build(const std::vector<std::optional<T>>& values,
                                    std::shared_ptr<arrow::DataType> type = nullptr) {
  std::unique_ptr<arrow::ArrayBuilder> raw;
  if (type) {
    EXPECT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), type, &raw).ok());
  } else {
    raw = std::make_unique<Builder>();
  }
  // The cast is unchecked: Builder must be the class that MakeBuilder creates for `type`.
  auto& builder = static_cast<Builder&>(*raw);
  for (const auto& v : values) {
    if (v) {
      EXPECT_TRUE(builder.Append(*v).ok());
    } else {
      // A null still takes a slot, so the array is as long as `values`.
      EXPECT_TRUE(builder.AppendNull().ok());
    }
  }
  std::shared_ptr<arrow::Array> out;
  EXPECT_TRUE(builder.Finish(&out).ok());
  return out;
}

inline std::shared_ptr<arrow::Array> int32s(const std::vector<std::optional<int32_t>>& v) {
  return build<arrow::Int32Builder>(v);
}
inline std::shared_ptr<arrow::Array> int64s(const std::vector<std::optional<int64_t>>& v) {
  return build<arrow::Int64Builder>(v);
}
inline std::shared_ptr<arrow::Array> uint8s(const std::vector<std::optional<uint8_t>>& v) {
  return build<arrow::UInt8Builder>(v);
}
inline std::shared_ptr<arrow::Array> uint32s(const std::vector<std::optional<uint32_t>>& v) {
  return build<arrow::UInt32Builder>(v);
}
inline std::shared_ptr<arrow::Array> floats(const std::vector<std::optional<float>>& v) {
  return build<arrow::FloatBuilder>(v);
}
inline std::shared_ptr<arrow::Array> strings(const std::vector<std::optional<std::string>>& v) {
  return build<arrow::StringBuilder>(v);
}

/// A float array of `n` values 0, 1, 2, ...
inline std::shared_ptr<arrow::FloatArray> iota_floats(int n) {
  std::vector<std::optional<float>> v;
  // Every element is set, so the result has no nulls.
  for (int i = 0; i < n; ++i) v.emplace_back(static_cast<float>(i));
  // Valid because floats() builds with FloatBuilder, whose product is a FloatArray.
  return std::static_pointer_cast<arrow::FloatArray>(floats(v));
}

/// A struct array over named columns, without validity.
inline std::shared_ptr<arrow::StructArray> struct_of(
    std::vector<std::pair<std::string, std::shared_ptr<arrow::Array>>> columns) {
  arrow::ArrayVector arrays;
  std::vector<std::string> names;
  for (auto& [name, array] : columns) {
    names.push_back(name);
    arrays.push_back(array);
  }
  // The field types are taken from the arrays. Make needs at least one column and equal lengths,
  // otherwise it returns an error.
  auto result = arrow::StructArray::Make(arrays, names);
  EXPECT_TRUE(result.ok()) << result.status().ToString();
  // Dereferencing a failed result ends the process, so the expectation above prints the reason
  // first.
  return *result;
}

/// A batch over named columns (all fields nullable), with optional schema metadata.
inline std::shared_ptr<arrow::RecordBatch> batch_of(
    std::vector<std::pair<std::string, std::shared_ptr<arrow::Array>>> columns,
    std::shared_ptr<const arrow::KeyValueMetadata> metadata = nullptr) {
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  for (auto& [name, array] : columns) {
    fields.push_back(arrow::field(name, array->type()));
    arrays.push_back(array);
  }
  // The first column sets the row count. RecordBatch::Make does not compare the lengths, so
  // callers pass columns of equal length.
  const int64_t rows = arrays.empty() ? 0 : arrays[0]->length();
  return arrow::RecordBatch::Make(arrow::schema(fields, std::move(metadata)), rows, arrays);
}

}  // namespace vrell_arrow::testing
