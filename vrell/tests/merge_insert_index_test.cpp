// Merge-insert on a key column with a B-tree: the index-assisted join gives the rows the
// full-table join gives, over covered and uncovered fragments and deleted rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/assert.hpp"
#include "vrell/dataset/write_merge_insert.hpp"
#include "vrell/index/cache.hpp"
#include "vrell/tests/index_fixtures.hpp"

namespace vrell::testing {
namespace {

namespace mi = vrell::dataset::write::merge_insert;
namespace pq = platform::query;

using Rows = std::vector<std::pair<std::int64_t, std::string>>;

// The lists must stay equally long, as the batch takes its row count from `rows`. Repeated ids are
// kept in the order given, so {7, "s7a"} and {7, "s7b"} become two rows.
RecordBatchPtr rows_batch(const Rows& rows) {
  arrow::Int64Builder ids;
  arrow::StringBuilder names;
  for (const auto& [id, name] : rows) {
    EXPECT_TRUE(ids.Append(id).ok());
    EXPECT_TRUE(names.Append(name).ok());
  }
  return arrow::RecordBatch::Make(id_name_schema(), static_cast<std::int64_t>(rows.size()),
                                  {ids.Finish().ValueOrDie(), names.Finish().ValueOrDie()});
}

// Reads the whole table back and sorts by id, then name, so that two merges compare equal whatever
// order their fragments are scanned in.
Rows all_rows(const dataset::Dataset& ds) {
  Rows out;
  auto stream = ds.scan().try_into_stream();
  EXPECT_TRUE(stream.has_value());
  while (auto item = (*stream)->next()) {
    const auto& batch = **item;
    const auto& ids = static_cast<const arrow::Int64Array&>(*batch->GetColumnByName("id"));
    const auto& names = static_cast<const arrow::StringArray&>(*batch->GetColumnByName("name"));
    for (std::int64_t i = 0; i < batch->num_rows(); ++i) {
      out.emplace_back(ids.Value(i), names.GetString(i));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Ids 0..29 in three fragments (rows 12 and 13 deleted), then ids 30..39 appended; the indexed
// table has a B-tree on id built before the append.
dataset::Dataset make_target(IndexedTable& table, bool indexed) {
  // The index is built while rows 12 and 13 are still live, so both keys are deleted only after
  // the B-tree has seen them.
  dataset::Dataset ds = table.write({id_name_batch(0, 30)}, /*rows_per_file=*/10);
  if (indexed) IndexedTable::btree(ds, "id");
  EXPECT_OK(ds.delete_rows("id = 12 OR id = 13"));
  table.write({id_name_batch(30, 10)});
  // `ds` was taken before the append, so the table is opened again to return a version that holds
  // ids 30..39 too.
  return table.open();
}

struct JoinCase {
  const char* name;
  bool update_all;
  bool insert_unmatched;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class IndexedMergeInsertTest : public ::testing::TestWithParam<JoinCase> {
 protected:
  // Runs one merge of `source` into `target` under the current case's rules and returns the merged
  // table's rows. A failed execute is reported and gives no rows.
  Rows merge(const dataset::Dataset& target, const Rows& source) {
    auto shared = std::make_shared<const dataset::Dataset>(target);
    auto builder = mi::MergeInsertBuilder::try_new(shared, {"id"});
    EXPECT_TRUE(builder.has_value());
    // InsertOnly makes no when_matched call and so runs on the builder's default for matched rows.
    if (GetParam().update_all) builder->when_matched(mi::WhenMatched::update_all());
    builder->when_not_matched(GetParam().insert_unmatched);
    auto job = builder->try_build();
    EXPECT_TRUE(job.has_value()) << platform::testing::describe_result(job);
    auto merged = std::move(*job).execute(
        pq::memory_stream(id_name_schema(), std::vector<pq::BatchPtr>{rows_batch(source)}));
    EXPECT_TRUE(merged.has_value()) << platform::testing::describe_result(merged);
    return merged ? all_rows(**merged) : Rows{};
  }
};

TEST_P(IndexedMergeInsertTest, GivesTheFullTableJoinsRows) {
  IndexedTable with_index;
  IndexedTable without_index;
  const dataset::Dataset indexed = make_target(with_index, true);
  const dataset::Dataset plain = make_target(without_index, false);
  // 5 covered, 12 deleted, 35 uncovered, 50 new, 7 twice in one batch.
  const Rows source{{5, "s5"}, {12, "s12"}, {35, "s35"}, {50, "s50"}, {7, "s7a"}, {7, "s7b"}};
  const Rows got = merge(indexed, source);
  EXPECT_EQ(got, merge(plain, source));
  // The join went through the index: the session opened it.
  ASSERT_OK_AND_ASSIGN(auto entries, indexed.load_indices());
  // The merge worked on a copy of `indexed`, so this lookup relies on the copy sharing its
  // session. A null result would mean that equal rows came from a join that never opened the
  // index.
  EXPECT_NE(vrell::index::cache::IndexCache(*indexed.session)
                .get_scalar(entries->front().uuid.to_string()),
            nullptr);
  // Id 35 lies in the fragment appended after the index was built. Equality with the plain table
  // would also hold if both merges had left it alone, so the new name is checked by itself.
  if (GetParam().update_all) {
    EXPECT_TRUE(std::find(got.begin(), got.end(),
                          std::pair<std::int64_t, std::string>{35, "s35"}) != got.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, IndexedMergeInsertTest,
                         ::testing::Values(JoinCase{"Upsert", true, true},
                                           JoinCase{"InsertOnly", false, true},
                                           JoinCase{"UpdateOnly", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell::testing
