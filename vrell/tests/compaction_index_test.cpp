// Compacting a dataset with deletions whose fragments an IVF_PQ index (on the vectors) and a
// B-tree (on the ids) cover: nearest-neighbour and range queries answer the same rows after it,
// both indexes continue under new ids over the new fragments, and a fragment no candidate stays
// as it was.

#include <gtest/gtest.h>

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

class CompactionIndexes : public ::testing::Test {
 protected:
  void SetUp() override {
    values_ = vb::clustered_values(1200, kDim, 12);
    // Six fragments of 200 rows, then one of 1,200 rows that no index covers and no target of
    // 1,000 makes a candidate.
    ds_ = vb::write_vectors(dir_.path().string() + "/t", vb::float_lists(values_, kDim), 200);
    ASSERT_OK(ds_.delete_rows("id % 10 = 3"));
    const std::vector<std::string> vec = {"vec"};
    ASSERT_OK(ds_.create_index(
        vec, vrell_index::IndexType::Vector, std::nullopt,
        index::vector::VectorIndexParams::ivf_pq(kPartitions, 8, 4, false, DistanceType::L2, 10),
        false));
    const std::vector<std::string> id = {"id"};
    ASSERT_OK(ds_.create_index(id, vrell_index::IndexType::Scalar, std::nullopt,
                               index::scalar::ScalarIndexParams(), false));
    auto big = vb::vector_batch(1200, vb::float_lists(vb::clustered_values(1200, kDim, 12), kDim));
    dataset::write::WriteParams params;
    params.mode = dataset::write::WriteMode::Append;
    ASSERT_OK_AND_ASSIGN(
        ds_, Dataset::write(arrow::RecordBatchReader::Make({big}, big->schema()).ValueOrDie(),
                            dir_.path().string() + "/t", params));
    ASSERT_OK(ds_.delete_rows("id % 10 = 7 AND id < 1200"));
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

TEST_F(CompactionIndexes, QueriesAnswerTheSameRowsThroughIndexesUnderNewIds) {
  ASSERT_OK_AND_ASSIGN(const auto old_entries, ds_.load_indices());
  ASSERT_EQ(old_entries->size(), 2u);
  const auto before_nearest = nearest(ds_);
  ASSERT_OK_AND_ASSIGN(const auto before_range, btree_search(ds_, "id_idx", "id", 100, 900));
  const Fragment big = ds_.manifest->fragments->back();  // the highest id

  auto options = opt::CompactionOptions::defaults();
  options.target_rows_per_fragment = 1000;
  ASSERT_OK_AND_ASSIGN(const auto stats, opt::compact_files(ds_, options));
  EXPECT_EQ(stats.fragments_removed, 6u);

  EXPECT_EQ(nearest(ds_), before_nearest);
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

}  // namespace
}  // namespace vrell::testing
