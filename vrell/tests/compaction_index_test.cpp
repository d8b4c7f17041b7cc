// Compacting a dataset with deletions whose fragments a vector index (IVF_PQ or IVF_HNSW, on the
// vectors) and a B-tree (on the ids) cover: nearest-neighbour and range queries answer the same
// rows after it, both indexes continue under new ids over the new fragments, and a fragment no
// candidate stays as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset/optimize/compaction.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/index/scalar.hpp"
#include "vrell/index/vector/params.hpp"
#include "vrell/tests/maintenance_fixtures.hpp"
#include "vrell/tests/scanner_fixtures.hpp"
#include "vrell/tests/vector_build_fixtures.hpp"

namespace vrell::testing {
namespace {

namespace opt = dataset::optimize;
namespace vb = vector_build;
using dataset::Dataset;
using vrell_linalg::distance::DistanceType;

constexpr std::int32_t kDim = 16;
constexpr std::size_t kPartitions = 8;

enum class VectorKind { kIvfPq, kIvfHnsw };

std::vector<float> spread_values(std::size_t rows) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> spread(-1.0F, 1.0F);
  std::vector<float> out(rows * kDim);
  for (auto& v : out) v = spread(gen);
  return out;
}

index::vector::VectorIndexParams vector_params(VectorKind kind) {
  auto ivf_pq =
      index::vector::VectorIndexParams::ivf_pq(kPartitions, 8, 4, false, DistanceType::L2, 10);
  if (kind == VectorKind::kIvfPq) return ivf_pq;
  return testing::vector_build::with_small_graphs(ivf_pq, DistanceType::L2);
}

class CompactionIndexes : public ::testing::TestWithParam<VectorKind> {
 protected:
  void SetUp() override {
    // Tight groups far apart for the IVF_PQ index; evenly spread vectors for the graphs, whose
    // neighbour lists could not reach from one group into another placed in the same partition.
    values_ = GetParam() == VectorKind::kIvfPq ? vb::clustered_values(1200, kDim, 12)
                                               : spread_values(1200);
    // Six fragments of 200 rows, then one of 1,200 rows that no index covers and no target of
    // 1,000 makes a candidate.
    ds_ = vb::write_vectors(dir_.path().string() + "/t", vb::float_lists(values_, kDim), 200);
    ASSERT_OK(ds_.delete_rows("id % 10 = 3"));
    const std::vector<std::string> vec = {"vec"};
    ASSERT_OK(ds_.create_index(vec, vrell_index::IndexType::Vector, std::nullopt,
                               vector_params(GetParam()), false));
    const std::vector<std::string> id = {"id"};
    ASSERT_OK(ds_.create_index(id, vrell_index::IndexType::Scalar, std::nullopt,
                               index::scalar::ScalarIndexParams(), false));
    auto big = vb::vector_batch(1200, vb::float_lists(values_, kDim));
    dataset::write::WriteParams params;
    params.mode = dataset::write::WriteMode::Append;
    ASSERT_OK_AND_ASSIGN(
        ds_, Dataset::write(arrow::RecordBatchReader::Make({big}, big->schema()).ValueOrDie(),
                            dir_.path().string() + "/t", params));
    ASSERT_OK(ds_.delete_rows("id % 10 = 7 AND id < 1200"));
  }

  /// Of the 10 rows found nearest to each of a few stored vectors (every partition probed), how
  /// many are live rows among the exact 10 nearest (by distance: the vectors come twice).
  std::size_t exact_hits(const Dataset& ds) const {
    std::size_t hits = 0;
    for (std::size_t q = 0; q < 1200; q += 150) {
      const float* key = values_.data() + q * kDim;
      std::vector<float> live;
      for (std::int64_t id = 0; id < 2400; ++id) {
        if (deleted(id)) continue;
        live.push_back(distance(key, static_cast<std::size_t>(id % 1200)));
      }
      std::nth_element(live.begin(), live.begin() + 9, live.end());
      const float tenth = live[9];
      const auto found = vb::nearest_batches(
          std::make_shared<const Dataset>(ds), ivf::floats(std::vector<float>(key, key + kDim)),
          10, kPartitions, std::nullopt, DistanceType::L2, std::nullopt);
      for (const auto& batch : found) {
        const auto& ids = static_cast<const arrow::Int64Array&>(*batch->GetColumnByName("id"));
        for (std::int64_t i = 0; i < ids.length(); ++i) {
          const std::int64_t id = ids.Value(i);
          EXPECT_FALSE(deleted(id)) << "deleted row " << id;
          hits += distance(key, static_cast<std::size_t>(id % 1200)) <= tenth;
        }
      }
    }
    return hits;
  }

  // The rows the fixture deleted (both deletions ran before the second 1,200 were appended).
  static bool deleted(std::int64_t id) { return id < 1200 && (id % 10 == 3 || id % 10 == 7); }

  float distance(const float* key, std::size_t row) const {
    float sum = 0;
    for (std::int32_t d = 0; d < kDim; ++d) {
      const float x = key[d] - values_[row * kDim + static_cast<std::size_t>(d)];
      sum += x * x;
    }
    return sum;
  }

  /// The 10 nearest rows to each of a few stored vectors, every partition probed.
  std::vector<Neighbours> nearest(const Dataset& ds) const {
    std::vector<Neighbours> out;
    for (std::size_t q = 0; q < 1200; q += 150) {
      std::vector<float> key(values_.begin() + q * kDim, values_.begin() + (q + 1) * kDim);
      out.push_back(nearest_rows(ds, "vec", ivf::floats(key), 10, kPartitions));
    }
    return out;
  }

  platform::testing::TempDir dir_;
  std::vector<float> values_;
  Dataset ds_;
};

TEST_P(CompactionIndexes, QueriesAnswerTheSameRowsThroughIndexesUnderNewIds) {
  ASSERT_OK_AND_ASSIGN(const auto old_entries, ds_.load_indices());
  ASSERT_EQ(old_entries->size(), 2u);
  const auto before_nearest = nearest(ds_);
  ASSERT_OK_AND_ASSIGN(const auto before_range, btree_search(ds_, "id_idx", "id", 100, 900));
  const Fragment big = ds_.manifest->fragments->back();  // the highest id

  auto options = opt::CompactionOptions::defaults();
  options.target_rows_per_fragment = 1000;
  ASSERT_OK_AND_ASSIGN(const auto stats, opt::compact_files(ds_, options));
  EXPECT_EQ(stats.fragments_removed, 6u);

  if (GetParam() == VectorKind::kIvfPq) {
    EXPECT_EQ(nearest(ds_), before_nearest);
  } else {
    // The graphs of the rewritten partitions are built again, and a graph search over codes is
    // approximate: no deleted row is found, and most of the true neighbours still are.
    EXPECT_GE(exact_hits(ds_), 64u) << "of 80";
  }
  ASSERT_OK_AND_ASSIGN(const auto after_range, btree_search(ds_, "id_idx", "id", 100, 900));
  EXPECT_EQ(after_range, before_range);
  EXPECT_EQ(after_range.size(), 640u);  // 800 ids less the 10% deleted twice
  ASSERT_OK_AND_ASSIGN(const auto entries, ds_.load_indices());
  ASSERT_EQ(entries->size(), 2u);
  std::set<std::uint64_t> rewritten;
  for (const auto& f : *ds_.manifest->fragments) {
    if (f.id != big.id) rewritten.insert(f.id);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*entries)[i].name, (*old_entries)[i].name);
    EXPECT_NE((*entries)[i].uuid, (*old_entries)[i].uuid);
    std::set<std::uint64_t> covered;
    vrell_core::utils::roaring::for_each(*(*entries)[i].fragment_bitmap,
                                         [&](std::uint32_t id) { covered.insert(id); });
    EXPECT_EQ(covered, rewritten) << (*entries)[i].name;
  }
  ASSERT_TRUE(ds_.get_fragment(big.id).has_value());
  EXPECT_EQ(ds_.get_fragment(big.id)->metadata(), big);
}

INSTANTIATE_TEST_SUITE_P(VectorIndexes, CompactionIndexes,
                         ::testing::Values(VectorKind::kIvfPq, VectorKind::kIvfHnsw),
                         [](const auto& info) {
                           return std::string(info.param == VectorKind::kIvfPq ? "IvfPq"
                                                                                : "IvfHnsw");
                         });

}  // namespace
}  // namespace vrell::testing
