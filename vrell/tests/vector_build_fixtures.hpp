#pragma once
// Vector datasets for the index build tests: an "id" column (int64, the row's number in write
// order) and a "vec" column of fixed-size lists of floats drawn around a few well separated
// centres, written to a temporary directory in fragments of a chosen size.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/dataset/write_params.hpp"
#include "vrell/index/vector/params.hpp"
#include "vrell/tests/ivf_fixtures.hpp"
#include "vrell/tests/scanner_fixtures.hpp"
#include "vrell_linalg/distance.hpp"

namespace vrell::testing::vector_build {

using ivf::float_lists;

inline std::shared_ptr<arrow::DataType> vector_type(
    std::int32_t dim, std::shared_ptr<arrow::DataType> item = arrow::float32()) {
  return arrow::fixed_size_list(arrow::field("item", std::move(item)), dim);
}

inline std::shared_ptr<arrow::Schema> vector_schema(
    std::int32_t dim, std::shared_ptr<arrow::DataType> item = arrow::float32()) {
  return arrow::schema({arrow::field("id", arrow::int64(), false),
                        arrow::field("vec", vector_type(dim, std::move(item)))});
}

/// `rows` vectors of `dim` values, row r near centre r % centres (centres far apart), from a
/// fixed seed.
inline std::vector<float> clustered_values(std::size_t rows, std::size_t dim,
                                           std::size_t centres = 8, std::uint64_t seed = 7) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> centre_values(centres * dim);
  std::uniform_real_distribution<float> spread(-4.0f, 4.0f);
  for (auto& v : centre_values) v = spread(gen);
  std::vector<float> out(rows * dim);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t c = r % centres;
    for (std::size_t d = 0; d < dim; ++d)
      out[r * dim + d] = centre_values[c * dim + d] + noise(gen);
  }
  return out;
}

/// The batch of rows [first, first + vectors.length()) of a vector dataset.
inline std::shared_ptr<arrow::RecordBatch> vector_batch(
    std::int64_t first, const std::shared_ptr<arrow::FixedSizeListArray>& vectors) {
  arrow::Int64Builder ids;
  for (std::int64_t i = 0; i < vectors->length(); ++i) EXPECT_TRUE(ids.Append(first + i).ok());
  const auto dim = static_cast<std::int32_t>(vectors->list_type()->list_size());
  return arrow::RecordBatch::Make(vector_schema(dim, vectors->value_type()), vectors->length(),
                                  {ids.Finish().ValueOrDie(), vectors});
}

/// A dataset of `vectors` at `uri`, `rows_per_file` rows per fragment.
inline vrell::dataset::Dataset write_vectors(
    const std::string& uri, const std::shared_ptr<arrow::FixedSizeListArray>& vectors,
    std::uint64_t rows_per_file) {
  const auto batch = vector_batch(0, vectors);
  auto reader = arrow::RecordBatchReader::Make({batch}, batch->schema()).ValueOrDie();
  vrell::dataset::write::WriteParams params;
  params.max_rows_per_file = rows_per_file;
  params.max_rows_per_group = rows_per_file;
  auto written = vrell::dataset::Dataset::write(reader, uri, params);
  EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().to_string());
  return std::move(written).value();
}

/// The batches of a scanner's nearest-neighbour query on "vec" projecting "id" (with its
/// "_distance"): `filter`, when given, is applied before the search.
inline std::vector<std::shared_ptr<arrow::RecordBatch>> nearest_batches(
    std::shared_ptr<const vrell::dataset::Dataset> dataset, std::shared_ptr<arrow::FloatArray> key,
    std::size_t k, std::size_t nprobes, std::optional<std::uint32_t> refine,
    vrell_linalg::distance::DistanceType metric, const std::optional<std::string>& filter) {
  vrell::dataset::scanner::Scanner s(std::move(dataset));
  const std::vector<std::string> columns{"id"};
  EXPECT_OK(s.project(columns));
  EXPECT_OK(s.nearest("vec", std::move(key), k));
  s.mutable_nearest()->nprobes = nprobes;
  s.mutable_nearest()->refine_factor = refine;
  s.mutable_nearest()->metric_type = metric;
  if (filter) {
    EXPECT_OK(s.filter(*filter));
    s.prefilter(true);
  }
  return testing::collect(s);
}

/// `ivf_pq` with the small graphs of these tests (at most 3 levels, m 8) between its IVF and PQ
/// stages: an IVF_HNSW index request.
inline index::vector::VectorIndexParams with_small_graphs(
    const index::vector::VectorIndexParams& ivf_pq, vrell_linalg::distance::DistanceType distance) {
  vrell_index::vector::hnsw::builder::HnswBuildParams hnsw;
  hnsw.max_level = 3;
  hnsw.m = 8;
  hnsw.m_max = 16;
  hnsw.ef_construction = 48;
  hnsw.log_base = 4;
  hnsw.use_select_heuristic = true;
  return index::vector::VectorIndexParams(
      {ivf_pq.stages[0], index::vector::StageParams::hnsw(hnsw), ivf_pq.stages[1]}, distance);
}

}  // namespace vrell::testing::vector_build
