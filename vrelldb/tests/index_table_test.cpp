// The application's table with an IVF_PQ index on its vectors and a B-tree on its ids, through
// the table interface: appends and deletes, index optimisation, queries and a merge-insert.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/query/plan.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrelldb/arrow.hpp"
#include "vrelldb/index.hpp"
#include "vrelldb/table/native_table.hpp"
#include "vrelldb/tests/fixtures.hpp"

namespace vrelldb::table {
namespace {

// Wider than the fixture's `kDim` of 8, so it has to be passed to each helper that builds rows or
// vectors.
constexpr std::int32_t kAppDim = 384;

class IndexedTableTest : public testing::DatabaseTest {
 protected:
  /// 400 rows in two fragments, indexed automatically on "vector" and on "id".
  void SetUp() override {
    table_.emplace(make_table("docs", 2, 200, kAppDim));
    ASSERT_OK(table_->create_index({"vector"}).execute());
    ASSERT_OK(table_->create_index({"id"}).execute());
  }
  // Opens the table anew from its location, past the table handle. The result is a snapshot: after
  // a change to the table it has to be called again.
  vrell::dataset::Dataset dataset() const {
    auto ds =
        vrell::dataset::builder::DatasetBuilder::from_uri(table_->internal()->as_native()->uri())
            .load();
    EXPECT_TRUE(ds.has_value());
    return std::move(*ds);
  }
  std::string plan_of(vrell::dataset::scanner::Scanner& scanner) const {
    auto plan = scanner.create_plan();
    EXPECT_TRUE(plan.has_value()) << plan.error().to_string();
    return plan ? platform::query::display_tree(**plan) : "";
  }
  // Drains the stream and keeps the rows in the order they arrive, so for a nearest query the
  // nearest id comes first. A failed query is reported and gives an empty list.
  std::vector<std::int64_t> ids(Result<arrow::BoxedRecordBatchStream> stream) const {
    std::vector<std::int64_t> out;
    EXPECT_TRUE(stream.has_value()) << stream.error().to_string();
    if (!stream) return out;
    while (auto item = (*stream)->next()) {
      EXPECT_TRUE(item->has_value());
      const auto& col = static_cast<const ::arrow::Int64Array&>(*(**item)->GetColumnByName("id"));
      for (std::int64_t i = 0; i < col.length(); ++i) out.push_back(col.Value(i));
    }
    return out;
  }
  // The index is built with 20 partitions, so `nprobes(20)` searches them all and no neighbour is
  // lost to a partition that was not probed.
  std::vector<std::int64_t> nearest_ids(std::int64_t to, std::uint32_t k) const {
    const auto v = testing::vector_of(to, kAppDim);
    auto q = table_->query().nearest_to(v);
    EXPECT_TRUE(q.has_value());
    return ids(std::move(*q).limit(k).nprobes(20).refine_factor(4).execute());
  }
  // Empty until `SetUp`, which makes the table once the fixture's folder exists.
  std::optional<Table> table_;
};

TEST_F(IndexedTableTest, BuildsIvfPqWithDerivedParametersAndABTree) {
  ASSERT_OK_AND_ASSIGN(auto summaries, table_->list_indices());
  ASSERT_EQ(summaries.size(), 2u);
  // The summaries come in the order of creation in `SetUp`: the vector index first, then the one
  // on `id`.
  EXPECT_EQ(summaries[0].index_type, index::IndexKind::IvfPq);
  EXPECT_EQ(summaries[0].columns, std::vector<std::string>{"vector"});
  EXPECT_EQ(summaries[1].index_type, index::IndexKind::BTree);
  const auto ds = dataset();
  ASSERT_OK_AND_ASSIGN(auto entries, ds.load_indices());
  EXPECT_EQ((*entries)[0].name, "vector_idx");
  ASSERT_OK_AND_ASSIGN(auto opened,
                       ds.open_generic_index("vector", (*entries)[0].uuid.to_string()));
  const auto stats = opened->statistics();
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ((*stats)["num_partitions"], 20) << stats->dump();  // sqrt(400)
  // 384 floats in 24 sub-vectors make 16 floats each.
  EXPECT_EQ((*stats)["sub_index"]["num_sub_vectors"], 24) << stats->dump();
}

TEST_F(IndexedTableTest, AppendsAreSearchedThenFoldedInByOptimisation) {
  append(*table_, 400, 100, kAppDim);
  // One deleted row on each side of the index: 5 lies in the indexed rows 0..399, 410 in the
  // appended rows 400..499. Both search paths have to leave deleted rows out.
  ASSERT_OK(table_->delete_rows("id = 5 OR id = 410"));
  auto ds = dataset();
  ASSERT_OK_AND_ASSIGN(auto missing, ds.unindexed_fragments("vector_idx"));
  // The append made one new fragment, and neither index has been updated for it; the delete adds
  // no fragment.
  EXPECT_EQ(missing.size(), 1u);
  // The appended rows are found by brute force beside the index, deleted rows never.
  EXPECT_EQ(nearest_ids(450, 1), std::vector<std::int64_t>{450});
  // The query is the deleted row's own vector. Were the row still visible, it would be at distance
  // 0 and lead the list.
  for (const auto gone : {5, 410}) {
    const auto near = nearest_ids(gone, 10);
    EXPECT_EQ(std::count(near.begin(), near.end(), gone), 0) << gone;
  }
  ASSERT_OK(table_->optimize(OptimizeAction{OptimizeAction::Index{}}));
  // The old snapshot would still report the appended fragment as missing from the index.
  ds = dataset();
  for (const auto* name : {"vector_idx", "id_idx"}) {
    ASSERT_OK_AND_ASSIGN(missing, ds.unindexed_fragments(name));
    EXPECT_TRUE(missing.empty()) << name;
  }
  // The same questions as before the optimisation, now answered through the index: 450 was
  // appended, 7 was there from the start, and 410 must not come back by being folded in.
  EXPECT_EQ(nearest_ids(450, 1), std::vector<std::int64_t>{450});
  EXPECT_EQ(nearest_ids(7, 1), std::vector<std::int64_t>{7});
  const auto near = nearest_ids(410, 10);
  EXPECT_EQ(std::count(near.begin(), near.end(), 410), 0);
  EXPECT_EQ(ids(table_->query().filter("id = 420 OR id = 5").execute()),
            std::vector<std::int64_t>{420});

  // Both kinds of query plan through the indexes, with nothing left to scan beside them.
  auto shared = std::make_shared<const vrell::dataset::Dataset>(ds);
  vrell::dataset::scanner::Scanner by_id(shared);
  ASSERT_OK(by_id.filter("id = 420"));
  const std::string id_plan = plan_of(by_id);
  EXPECT_NE(id_plan.find("MaterializeIndex"), std::string::npos) << id_plan;
  // A union would mean that some fragments are scanned beside the index. None are left after the
  // optimisation.
  EXPECT_EQ(id_plan.find("UnionExec"), std::string::npos) << id_plan;
  vrell::dataset::scanner::Scanner by_vector(shared);
  const auto v = testing::vector_of(1, kAppDim);
  // `Buffer::Wrap` does not copy: the array reads the memory of `v`, so `v` has to outlive the
  // query and the scanner that uses it.
  auto query = std::make_shared<::arrow::FloatArray>(
      static_cast<std::int64_t>(v.size()),
      ::arrow::Buffer::Wrap(v.data(), static_cast<std::int64_t>(v.size())));
  ASSERT_OK(by_vector.nearest("vector", query, 5));
  const std::string vector_plan = plan_of(by_vector);
  EXPECT_NE(vector_plan.find("KNNIndex"), std::string::npos) << vector_plan;
}

TEST_F(IndexedTableTest, MergeInsertOnTheIndexedKeyReplacesAndInserts) {
  append(*table_, 400, 50, kAppDim);                            // not covered by the B-tree
  // 395..399 are in the B-tree and 400..404 only in the appended fragment, so the match has to
  // combine the index with a scan of the rest.
  const auto source = testing::vector_batch(395, 10, kAppDim);  // 395..404: both sides of it
  ASSERT_OK(table_->merge_insert({"id"})
                .when_matched_update_all(std::nullopt)
                .when_not_matched_insert_all()
                .execute(arrow::reader_of(source->schema(), {source})));
  auto all = ids(table_->query().execute());
  // Replaced rows need not come back in their old place, so the ids are sorted before the
  // comparison.
  std::sort(all.begin(), all.end());
  std::vector<std::int64_t> expected(450);
  for (std::int64_t i = 0; i < 450; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(all, expected);  // each key once: replaced, not duplicated
  ASSERT_OK_AND_ASSIGN(const std::uint64_t rows, table_->count_rows());
  // All ten source keys exist already, so the count stays 400 + 50. If the match missed the
  // appended fragment, 400..404 would be inserted a second time and the count would be 455.
  EXPECT_EQ(rows, 450u);
}

}  // namespace
}  // namespace vrelldb::table
