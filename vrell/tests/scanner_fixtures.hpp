#pragma once
// Datasets of the application's shape for the scanner's tests: id (Int64, not null), source_id
// (Utf8) and vector (FixedSizeList<Float32, kDim>), written with the data-file writer and
// committed through DatasetMaker, with fragments of several file batches and deletion files.
// Row values are recognisable: the row at physical offset o of fragment f has id f * 1000 + o,
// source_id "s<id % 7>" and a vector drawn from a generator seeded with its id. The fixture
// keeps the live rows so that tests can compute the reference answer.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vrell/dataset/scanner.hpp"
#include "vrell/tests/fixtures.hpp"

namespace vrell::testing {

inline constexpr int kDim = 8;

inline std::shared_ptr<arrow::Schema> vector_table_schema() {
  return arrow::schema({arrow::field("id", arrow::int64(), /*nullable=*/false),
                        arrow::field("source_id", arrow::utf8()),
                        arrow::field("vector", arrow::fixed_size_list(arrow::float32(), kDim))});
}

inline std::vector<float> vector_of(std::int64_t id) {
  std::mt19937 gen(static_cast<std::uint32_t>(id * 7919 + 17));
  std::uniform_real_distribution<float> dist(-1.0F, 1.0F);
  std::vector<float> v(kDim);
  for (auto& x : v) x = dist(gen);
  return v;
}

inline std::string source_of(std::int64_t id) { return "s" + std::to_string(id % 7); }

inline std::shared_ptr<arrow::FloatArray> float_array(const std::vector<float>& values) {
  arrow::FloatBuilder b;
  EXPECT_TRUE(b.AppendValues(values).ok());
  return std::static_pointer_cast<arrow::FloatArray>(b.Finish().ValueOrDie());
}

/// Rows [start, start + n) of fragment `f`.
inline RecordBatchPtr vector_rows(std::uint64_t f, std::uint32_t start, std::uint32_t n) {
  arrow::Int64Builder ids;
  arrow::StringBuilder sources;
  std::vector<float> flat;
  for (std::uint32_t o = start; o < start + n; ++o) {
    const auto id = static_cast<std::int64_t>(f * 1000 + o);
    EXPECT_TRUE(ids.Append(id).ok());
    EXPECT_TRUE(sources.Append(source_of(id)).ok());
    const auto v = vector_of(id);
    flat.insert(flat.end(), v.begin(), v.end());
  }
  auto values = float_array(flat);
  auto vectors = arrow::FixedSizeListArray::FromArrays(values, kDim).ValueOrDie();
  return arrow::RecordBatch::Make(
      vector_table_schema(), n,
      {ids.Finish().ValueOrDie(), sources.Finish().ValueOrDie(), vectors});
}

class VectorDataset {
 public:
  explicit VectorDataset(Backend backend = Backend::kMemory) : maker_(backend) {
    maker_.schema() = engine_schema(*vector_table_schema());
  }

  DatasetMaker& maker() { return maker_; }

  /// A fragment of one data file with one file batch per entry of `batch_rows`.
  Fragment fragment(std::uint64_t id, const std::vector<std::uint32_t>& batch_rows) {
    const std::string name = "v" + std::to_string(id) + "-" + std::to_string(files_++) + ".vrell";
    auto writer = vrell_file::writer::FileWriter::try_new(
        *maker_.store(), maker_.base().known_child("data").known_child(name), maker_.schema(), {},
        std::make_unique<vrell_table::io::manifest::ManifestDescribing>());
    EXPECT_TRUE(writer.has_value()) << platform::testing::describe_result(writer);
    std::uint32_t start = 0;
    for (const std::uint32_t n : batch_rows) {
      EXPECT_OK(writer->write(std::vector{vector_rows(id, start, n)}));
      for (std::uint32_t o = start; o < start + n; ++o)
        live_.insert(static_cast<std::int64_t>(id * 1000 + o));
      start += n;
    }
    EXPECT_OK(writer->finish());
    Fragment f(id);
    vrell_table::format::fragment::DataFile file;
    file.path = name;
    file.fields = maker_.schema().field_ids();
    f.files.push_back(file);
    f.physical_rows = start;
    return f;
  }

  void commit(std::vector<Fragment> fragments,
              std::optional<std::vector<vrell_table::format::index::Index>> indices = {}) {
    maker_.commit(std::move(fragments), std::move(indices));
  }
  void delete_rows(std::uint64_t fragment, const std::vector<std::uint32_t>& offsets) {
    maker_.delete_rows(fragment, offsets);
    for (const auto o : offsets) live_.erase(static_cast<std::int64_t>(fragment * 1000 + o));
  }
  std::shared_ptr<const dataset::Dataset> open() const {
    return std::make_shared<const dataset::Dataset>(maker_.open());
  }

  /// The ids of the live rows, ascending.
  const std::set<std::int64_t>& live() const { return live_; }

  /// The ids of the k live rows nearest to `query` (squared L2), nearest first, among those
  /// `keep` accepts.
  template <typename Keep>
  std::vector<std::int64_t> nearest(const std::vector<float>& query, std::size_t k,
                                    Keep keep) const {
    std::vector<std::pair<float, std::int64_t>> scored;
    for (const auto id : live_) {
      if (!keep(id)) continue;
      const auto v = vector_of(id);
      float d = 0;
      for (int i = 0; i < kDim; ++i) d += (v[i] - query[i]) * (v[i] - query[i]);
      scored.emplace_back(d, id);
    }
    std::sort(scored.begin(), scored.end());
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < scored.size() && i < k; ++i) out.push_back(scored[i].second);
    return out;
  }

 private:
  DatasetMaker maker_;
  std::set<std::int64_t> live_;
  int files_ = 0;
};

/// Every batch of the scanner's stream; a test failure on an error.
inline std::vector<RecordBatchPtr> collect(const dataset::scanner::Scanner& scanner) {
  std::vector<RecordBatchPtr> out;
  auto stream = scanner.try_into_stream();
  EXPECT_TRUE(stream.has_value()) << platform::testing::describe_result(stream);
  if (!stream) return out;
  while (auto item = (*stream)->next()) {
    EXPECT_TRUE(item->has_value()) << platform::testing::describe_result(*item);
    if (item->has_value()) out.push_back(**item);
  }
  return out;
}

/// Column `name` of every batch, as int64 values in order.
inline std::vector<std::int64_t> ids_of(const std::vector<RecordBatchPtr>& batches,
                                        const std::string& name = "id") {
  std::vector<std::int64_t> out;
  for (const auto& b : batches) {
    const auto more = int64s(b, name);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

}  // namespace vrell::testing
