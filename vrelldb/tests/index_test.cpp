/*
 * Checks how index parameters are derived from row counts and vector dimensions, and which
 * create-index requests are refused before the engine builds anything. The request tests share a
 * fixture that makes one small table and turns an outcome into text, either "ok" or the error
 * message, so one comparison covers both success and the exact refusal. State carries over between
 * the calls of a test, so a version checked out affects the requests after it.
 */
#include "vrelldb/index.hpp"

#include <gtest/gtest.h>

#include "platform/testing/log_capture.hpp"
#include "vrelldb/tests/fixtures.hpp"

namespace vrelldb::index {
namespace {

struct PartitionCase {
  std::uint64_t rows;
  std::uint32_t partitions;
};

class PartitionsTest : public ::testing::TestWithParam<PartitionCase> {};

TEST_P(PartitionsTest, SquareRootAtLeastOne) {
  EXPECT_EQ(derive_partitions(GetParam().rows), GetParam().partitions);
}

// The root is rounded down and then held at one or more: 10001 rows still give 100 partitions, 3
// rows give 1, and 0 rows give 1 rather than none.
INSTANTIATE_TEST_SUITE_P(Rows, PartitionsTest,
                         ::testing::Values(PartitionCase{0, 1}, PartitionCase{3, 1},
                                           PartitionCase{4, 2}, PartitionCase{10000, 100},
                                           PartitionCase{10001, 100},
                                           PartitionCase{1000000, 1000}));

TEST(SubVectorsTest, SixteenthsEighthsOrOneWithAWarning) {
  auto* capture = &platform::testing::LogCapture::instance();
  // The capture is one shared instance, so messages left by earlier tests are dropped first;
  // otherwise the empty check below could fail on them. A dimension divisible by 16 is divided by
  // 16 (384 gives 24), else by 8 (24 gives 3); 12 fits neither, so it gives 1 and warns.
  capture->take();
  EXPECT_EQ(derive_sub_vectors(384), 24U);
  EXPECT_EQ(derive_sub_vectors(24), 3U);
  EXPECT_TRUE(capture->take_messages().empty());
  EXPECT_EQ(derive_sub_vectors(12), 1U);
  EXPECT_EQ(capture->take_messages(),
            std::vector<std::string>{"The dimension of the vector is not divisible by 8 or 16, "
                                     "which may cause performance degradation in PQ"});
}

class IndexRequestTest : public testing::DatabaseTest {
 protected:
  void SetUp() override { table_ = make_table("t", 1, 16); }
  std::string outcome(std::vector<std::string> columns, IndexChoice choice) {
    auto r = table_->create_index(std::move(columns)).index(std::move(choice)).execute();
    return r ? "ok" : r.error().to_string();
  }
  std::optional<table::Table> table_;
};

TEST_F(IndexRequestTest, ChecksComeBeforeTheBuild) {
  EXPECT_EQ(outcome({"id", "source_id"}, {}),
            "Schema Error: Multi-column (composite) indices are not yet supported");
  EXPECT_TRUE(outcome({"nope"}, {}).starts_with("Arrow error: ")) << outcome({"nope"}, {});
  EXPECT_EQ(outcome({"id"}, {IvfPqOptions{}}),
            "Invalid input, An IVF PQ index cannot be created on the column `id` which has data "
            "type int64");
  EXPECT_EQ(outcome({"vector"}, {IndexChoice::BTree{}}),
            "Schema Error: A BTree index cannot be created on the field `vector` which has data "
            "type fixed_size_list<item: float>[8]");
  // Past the checks the engine builds: 16 rows are too few to train 256 codes, but enough for
  // a B-tree.
  const auto vec = outcome({"vector"}, {});
  EXPECT_NE(vec.find("KMeans: can not train 256 centroids with 16 vectors"), std::string::npos)
      << vec;
  EXPECT_EQ(outcome({"id"}, {}), "ok");
  // Pinning version 1 comes last because the handle refuses changes from then on, which would hide
  // the other outcomes.
  ASSERT_OK(table_->checkout(1));
  EXPECT_EQ(outcome({"id"}, {IndexChoice::BTree{}}),
            "Invalid input, table cannot be modified when a specific version is checked out");
}

TEST_F(IndexRequestTest, AutoRefusesTypesWithoutAnIndex) {
  auto db = open_db();
  auto schema = ::arrow::schema({::arrow::field("blob", ::arrow::binary())});
  ASSERT_OK_AND_ASSIGN(auto t, db.create_empty_table("b", schema).execute());
  auto r = t.create_index({"blob"}).execute();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(),
            "Invalid input, there are no indices supported for the field `blob` with the data "
            "type binary");
}

TEST_F(IndexRequestTest, ATableWithoutIndexesListsNone) {
  ASSERT_OK_AND_ASSIGN(auto list, table_->list_indices());
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace vrelldb::index
