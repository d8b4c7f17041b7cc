#pragma once
// The IVF/PQ benchmarks' vectors as a local dataset: one column "vec" of kDim floats.

#include <arrow/api.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/ivfpq_models/bench_data.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/write_params.hpp"

namespace bench::ivfpq {

/// Rows [first, first + rows) of `data` written (or appended) to the dataset at `where`, in
/// batches of 100,000 rows and files of 250,000.
inline vrell::dataset::Dataset write_vector_rows(const std::vector<float>& data, std::size_t first,
                                                 std::size_t rows,
                                                 const std::filesystem::path& where, bool append) {
  constexpr std::size_t kWriteBatch = 100'000;
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  const auto schema = arrow::schema(
      {arrow::field("vec", arrow::fixed_size_list(arrow::field("item", arrow::float32()), kDim))});
  for (std::size_t at = first; at < first + rows; at += kWriteBatch) {
    const std::size_t n = std::min(kWriteBatch, first + rows - at);
    batches.push_back(
        arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(n), {as_list(data, at, n)}));
  }
  auto reader = arrow::RecordBatchReader::Make(batches, schema).ValueOrDie();
  vrell::dataset::write::WriteParams params;
  params.max_rows_per_file = 250'000;
  params.mode =
      append ? vrell::dataset::write::WriteMode::Append : vrell::dataset::write::WriteMode::Create;
  return must(vrell::dataset::Dataset::write(reader, where.string(), params));
}

}  // namespace bench::ivfpq
