#pragma once
// Batches in the application's table shape for tests, benchmarks and the test writer: id
// (int64), source_id (int64 = id / 10) and vector (fixed-size list of `dim` float32, item field
// "item" nullable), the vector of row id filled from a fixed hash so every process makes the same.

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vrelldb::testing {

std::shared_ptr<::arrow::Schema> vector_schema(std::int32_t dim);
/// The vector of row `id`: values in [-1, 1).
std::vector<float> vector_of(std::int64_t id, std::int32_t dim);
/// Rows first_id .. first_id + rows - 1.
std::shared_ptr<::arrow::RecordBatch> vector_batch(std::int64_t first_id, std::int64_t rows,
                                                   std::int32_t dim);

}  // namespace vrelldb::testing
