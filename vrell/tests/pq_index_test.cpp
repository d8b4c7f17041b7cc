// The PQ sub-index: loading a partition from an index file, searching with limits and the
// prefilter, remapping, and its template's refusals.

#include "vrell/index/vector/pq/pq_index.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/testing/assert.hpp"
#include "vrell/tests/ivf_fixtures.hpp"

namespace vrell::index::vector::pq {
namespace {

using vrell_core::error::ErrorKind;
namespace tivf = testing::ivf;

// Ten rows; row r has every code r (decoding to r / 8) and row id 100 + r, written at byte 0.
class PQIndexTest : public ::testing::Test {
 protected:
  // Row r takes code positions 4r to 4r + 3, so row 3 holds positions 12 to 15, and five filler
  // bytes come before the partition. Tests that want these rows must therefore load from offset 5.
  void SetUp() override {
    tivf::Rows rows;
    for (std::uint8_t r = 0; r < 10; ++r) {
      rows.codes.insert(rows.codes.end(), 4, r);
      rows.row_ids.push_back(100 + r);
    }
    vrell_file::testing::MemoryWriter sink;
    sink.bytes.assign(5, 0xEE);  // the partition does not start the file
    index::vector::ivf::Ivf model(tivf::spaced_centroids(1, 8));
    tivf::write_partitions(sink, {rows}, 4, model);
    reader_ = std::make_shared<vrell_file::testing::MemoryReader>(sink.bytes);
  }

  // The check does not stop the test, so a failed load is recorded and nullptr comes back. The
  // error text is built only on failure, when there is an error to read.
  std::unique_ptr<traits::VectorIndex> load(std::uint64_t offset, std::uint64_t rows) {
    auto loaded = template_.load(reader_, offset, rows);
    EXPECT_TRUE(loaded.has_value()) << loaded.error().to_string();
    return loaded ? std::move(*loaded) : nullptr;
  }

  // The all-zero key makes a row's L2 distance simply its own squared length, so expected
  // distances follow from the row number alone.
  static Query query(std::size_t k, std::optional<std::uint32_t> refine = std::nullopt) {
    Query q;
    q.column = "vector";
    q.key = tivf::floats(std::vector<float>(8, 0.0f));
    q.k = k;
    q.refine_factor = refine;
    q.metric_type = DistanceType::Dot;  // not consulted: the index measures with its own type
    return q;
  }

  // Distances are in column 0 and row ids in column 1. The cast is unchecked, so the batch must
  // have the search result schema; the ids are copied out and outlive it.
  static std::vector<std::uint64_t> ids_of(const BatchPtr& batch) {
    const auto& ids = static_cast<const arrow::UInt64Array&>(*batch->column(1));
    return {ids.raw_values(), ids.raw_values() + ids.length()};
  }

  // Holds the quantizer, four sub-vectors over eight dimensions, but no rows. Searchable
  // partitions come from its load().
  PQIndex template_{tivf::ramp_quantizer(4, 8), DistanceType::L2};
  std::shared_ptr<vrell_file::testing::MemoryReader> reader_;
};

TEST_F(PQIndexTest, SearchKeepsTheNearestUpToTheLimit) {
  const auto partition = load(5, 10);
  struct Case {
    std::size_t k;
    std::optional<std::uint32_t> refine;
    std::vector<std::uint64_t> ids;
  };
  // The limit is k times the refine factor, or k alone without one. 2 * 2 keeps four rows, while 3
  // * 5 = 15 exceeds the partition and returns all ten.
  for (const Case& c : {Case{3, std::nullopt, {100, 101, 102}},
                        Case{3, 5, {100, 101, 102, 103, 104, 105, 106, 107, 108, 109}},
                        Case{2, 2, {100, 101, 102, 103}}}) {
    ASSERT_OK_AND_ASSIGN(auto batch, partition->search(query(c.k, c.refine), nullptr));
    EXPECT_TRUE(batch->schema()->Equals(*traits::search_result_schema()));
    EXPECT_EQ(ids_of(batch), c.ids);
    // Squared L2 of r / 8 in eight values: r² / 8, ascending.
    const auto& d = static_cast<const arrow::FloatArray&>(*batch->column(0));
    // The index doubles as the row number because ids come back ascending from 100: row 4 gives 16
    // / 8 = 2.
    for (std::int64_t i = 0; i < d.length(); ++i) EXPECT_FLOAT_EQ(d.Value(i), i * i / 8.0f);
  }
}

TEST_F(PQIndexTest, AnEmptyPartitionAnswersAnEmptyBatch) {
  // Offset 45 is 40 bytes into the partition, the size of ten rows of codes. Zero rows load
  // without error, and the search still answers with the full schema.
  const auto partition = load(45, 0);
  ASSERT_OK_AND_ASSIGN(auto batch, partition->search(query(5), nullptr));
  EXPECT_EQ(batch->num_rows(), 0);
  EXPECT_TRUE(batch->schema()->Equals(*traits::search_result_schema()));
}

TEST_F(PQIndexTest, ThePrefilterDecidesWhichRowsAreScored) {
  const auto partition = load(5, 10);
  // Id 5 is allowed but not in the partition, so it adds nothing. Results follow distance, not the
  // order of the allow list, so 102 precedes 107.
  ASSERT_OK_AND_ASSIGN(auto batch, partition->search(query(10), tivf::allow_only({107, 102, 5})));
  EXPECT_EQ(ids_of(batch), (std::vector<std::uint64_t>{102, 107}));
  const auto& d = static_cast<const arrow::FloatArray&>(*batch->column(0));
  EXPECT_FLOAT_EQ(d.Value(0), 4 / 8.0f);
  EXPECT_FLOAT_EQ(d.Value(1), 49 / 8.0f);
  // A prefilter whose computation failed fails the search with its text.
  vrell_table::format::index::Index entry;
  // The bitmap is present but empty, so the entry covers no fragment; leaving it unset would mean
  // every fragment. The failure can then come only from the loader.
  entry.fragment_bitmap = vrell_core::utils::roaring::Bitmap();
  auto failing = prefilter::PreFilter::create(
      tivf::bare_dataset(), std::span(&entry, 1),
      std::make_unique<tivf::FixedLoader>(std::unexpected(vrell_core::Error::io("no rows"))));
  EXPECT_ERROR_CODE(partition->search(query(3), failing), ErrorKind::PrerequisiteFailed);
}

TEST_F(PQIndexTest, RemapMovesAndDropsRowsWithTheirCodes) {
  auto partition = load(5, 10);
  ASSERT_OK(partition->remap({}));  // an empty map changes nothing
  // Points at the object that partition still owns, so later reads through it see the effect of
  // remap. The arrays are fetched again after each remap.
  auto* pq = const_cast<PQIndex*>(partition->as_any().downcast<PQIndex>());
  ASSERT_NE(pq, nullptr);
  EXPECT_EQ(pq->row_ids()->length(), 10);
  // A mapped value renames the row, nullopt drops it, and a key the partition lacks, such as 999,
  // is ignored.
  ASSERT_OK(partition->remap({{101, std::nullopt}, {103, 7}, {999, 1}}));
  const std::vector<std::uint64_t> ids(pq->row_ids()->raw_values(),
                                       pq->row_ids()->raw_values() + pq->row_ids()->length());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{100, 102, 7, 104, 105, 106, 107, 108, 109}));
  ASSERT_EQ(pq->code()->length(), 9 * 4);
  // Position 4 starts the second row. With 101 gone that is 102, whose codes are 2; position 8
  // starts the renamed row 7, which keeps code 3 from its time as 103.
  EXPECT_EQ(pq->code()->Value(4), 2);  // row 102's codes follow row 100's
  EXPECT_EQ(pq->code()->Value(8), 3);
  ASSERT_OK_AND_ASSIGN(auto batch, partition->search(query(2), nullptr));
  EXPECT_EQ(ids_of(batch), (std::vector<std::uint64_t>{100, 102}));
}

TEST_F(PQIndexTest, TheTemplateRefusesWhatNeedsRows) {
  auto searched = template_.search(query(3), nullptr);
  ASSERT_FALSE(searched.has_value());
  EXPECT_EQ(searched.error().message(), "PQIndex::search: PQ is not initialized");
  auto frags = template_.calculate_included_frags();
  ASSERT_FALSE(frags.has_value());
  EXPECT_EQ(frags.error().message(), "PQIndex::caclulate_included_frags: PQ is not initialized");
  // Shares the template's quantizer and likewise has no rows. Even an empty map is refused here,
  // though a loaded partition accepts it.
  PQIndex copy(template_.pq(), DistanceType::L2);
  EXPECT_ERROR_CODE(copy.remap({}), ErrorKind::Index);
  // A region past the end of the file is the reader's error, not a read outside it.
  EXPECT_FALSE(template_.load(reader_, 5, 11).has_value());
  // The codes alone need 2^64 - 4 bytes, which still fits in 64 bits, but adding eight bytes per
  // row id does not. The size is refused with an Index error.
  EXPECT_ERROR_CODE(template_.load(reader_, 0, UINT64_MAX / 4), ErrorKind::Index);
}

TEST_F(PQIndexTest, AQueryOfAnotherLengthIsInvalidInput) {
  const auto partition = load(5, 10);
  Query q = query(3);
  // Three values against the quantizer's eight dimensions.
  q.key = tivf::floats({1, 2, 3});
  EXPECT_ERROR_CODE(partition->search(q, nullptr), ErrorKind::InvalidInput);
}

TEST_F(PQIndexTest, DescribesItself) {
  EXPECT_EQ(template_.debug(), "PQ(m=4, nbits=8, l2)");
  EXPECT_TRUE(template_.is_loadable());
  // Residuals are used with L2 but not with Dot.
  EXPECT_TRUE(template_.use_residual());
  EXPECT_FALSE(
      PQIndex(tivf::ramp_quantizer(4, 8, DistanceType::Dot), DistanceType::Dot).use_residual());
  EXPECT_EQ(template_.index_type(), vrell_index::IndexType::Vector);
  ASSERT_OK_AND_ASSIGN(auto stats,
                       PQIndex(tivf::ramp_quantizer(16, 128), DistanceType::L2).statistics());
  // Comparing the dumped text also pins the key order, which is not alphabetical, so the
  // statistics must keep insertion order.
  EXPECT_EQ(stats.dump(),
            R"({"index_type":"PQ","nbits":8,"num_sub_vectors":16,"dimension":128,)"
            R"("metric_type":"l2"})");
  // The upper 32 bits of a row id are the fragment: these two rows lie in fragments 3 and 9. The
  // cast must come before the shift, since shifting a 32-bit int by 32 is undefined.
  tivf::Rows rows{{1, 1, 1, 1, 2, 2, 2, 2},
                  {(std::uint64_t{3} << 32) | 4, (std::uint64_t{9} << 32)}};
  vrell_file::testing::MemoryWriter sink;
  index::vector::ivf::Ivf model(tivf::spaced_centroids(1, 8));
  tivf::write_partitions(sink, {rows}, 4, model);
  auto loaded =
      template_.load(std::make_shared<vrell_file::testing::MemoryReader>(sink.bytes), 0, 2);
  ASSERT_OK(loaded);
  ASSERT_OK_AND_ASSIGN(auto frags, (*loaded)->calculate_included_frags());
  EXPECT_EQ(frags.cardinality(), 2u);
  EXPECT_TRUE(frags.contains(3));
  EXPECT_TRUE(frags.contains(9));
}

}  // namespace
}  // namespace vrell::index::vector::pq
