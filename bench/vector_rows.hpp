#pragma once
// Rows of the application's vector-table shape for the engine benchmarks: int64 id, int64
// source_id (id / 7) and a 384-float vector of uniform values in [-1, 1), with Arrow results
// that end the program on an error.

#include <arrow/api.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

namespace bench {

inline constexpr int kVectorDim = 384;

template <typename T>
T must(arrow::Result<T> r) {
  if (!r.ok()) {
    std::fprintf(stderr, "error: %s\n", r.status().ToString().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

inline void must(const arrow::Status& s) {
  if (!s.ok()) {
    std::fprintf(stderr, "error: %s\n", s.ToString().c_str());
    std::exit(1);
  }
}

inline std::shared_ptr<arrow::Schema> vector_table_schema() {
  return arrow::schema(
      {arrow::field("id", arrow::int64(), false), arrow::field("source_id", arrow::int64(), false),
       arrow::field("vector",
                    arrow::fixed_size_list(arrow::field("item", arrow::float32()), kVectorDim))});
}

/// Rows first .. first + rows - 1, their vectors drawn from `random`.
inline std::shared_ptr<arrow::RecordBatch> vector_rows(std::int64_t first, std::int64_t rows,
                                                       std::mt19937& random) {
  std::uniform_real_distribution<float> value(-1, 1);
  arrow::Int64Builder ids;
  arrow::Int64Builder sources;
  arrow::FloatBuilder floats;
  must(ids.Reserve(rows));
  must(sources.Reserve(rows));
  must(floats.Reserve(rows * kVectorDim));
  for (std::int64_t r = 0; r < rows; ++r) {
    ids.UnsafeAppend(first + r);
    sources.UnsafeAppend((first + r) / 7);
    for (int d = 0; d < kVectorDim; ++d) floats.UnsafeAppend(value(random));
  }
  auto vectors = must(arrow::FixedSizeListArray::FromArrays(must(floats.Finish()), kVectorDim));
  return arrow::RecordBatch::Make(vector_table_schema(), rows,
                                  {must(ids.Finish()), must(sources.Finish()), vectors});
}

}  // namespace bench
