// Maintenance through the table: pruning old versions (the removal counts, the versions still
// readable, the refusals of a table checked out at a fixed version and of an unrepresentable
// age), and compaction of an indexed table, whose index answers the same rows after it.

#include <gtest/gtest.h>

#include <limits>

#include "vrell/tests/maintenance_fixtures.hpp"
#include "vrelldb/table/native_table.hpp"
#include "vrelldb/tests/fixtures.hpp"

namespace vrelldb::table {
namespace {

class TableMaintenance : public testing::DatabaseTest {
 protected:
  static OptimizeAction prune(std::chrono::seconds age, std::optional<bool> unverified = {}) {
    return OptimizeAction{OptimizeAction::Prune{age, unverified}};
  }
};

TEST_F(TableMaintenance, RemovesTheVersionsBeforeTheLatestAndKeepsItsRows) {
  auto t = make_table("t", 3, 10);  // versions 1 (empty) to 4
  ASSERT_OK(t.delete_rows("id < 5"));
  ASSERT_OK_AND_ASSIGN(auto kept, t.optimize(prune(std::chrono::seconds(604'800))));
  ASSERT_TRUE(kept.pruning.has_value());
  EXPECT_EQ(kept.pruning->old_versions, 0U);
  EXPECT_FALSE(kept.compaction.has_value());

  ASSERT_OK_AND_ASSIGN(auto outcome, t.optimize(prune(std::chrono::seconds(0))));
  ASSERT_TRUE(outcome.pruning.has_value());
  EXPECT_EQ(outcome.pruning->old_versions, 4U);
  EXPECT_GT(outcome.pruning->bytes_removed, 0U);
  EXPECT_EQ(t.version(), 5U);
  EXPECT_EQ(t.count_rows(), 25U);
  EXPECT_FALSE(t.checkout(4).has_value());
}

// A reader pinned to a version that a compaction and a prune of age 0 then remove: its reads say
// the version was removed, not that a file is missing.
TEST_F(TableMaintenance, AReaderOfAPrunedVersionIsToldItWasRemoved) {
  auto t = make_table("t", 3, 10);  // versions 1 (empty) to 4
  ASSERT_OK_AND_ASSIGN(auto reader, open_db().open_table("t").execute());
  ASSERT_OK(reader.checkout(4));
  OptimizeAction::Compact compact;
  compact.options.target_rows_per_fragment = 100;
  ASSERT_OK(t.optimize(OptimizeAction{compact}));
  ASSERT_OK(t.optimize(prune(std::chrono::seconds(0))));
  const std::string removed =
      "version 4 was removed by a cleanup while it was read; open the table again";
  const auto engine_message = [](const error::Error& e) {
    return e.engine() != nullptr ? e.engine()->message() : e.to_string();
  };
  ASSERT_OK_AND_ASSIGN(auto stream, reader.query().execute());
  auto batches = arrow::collect(*stream);
  ASSERT_FALSE(batches.has_value()) << "read a pruned version";
  EXPECT_EQ(engine_message(batches.error()), removed) << batches.error().to_string();
  auto counted = reader.count_rows("id >= 5");
  ASSERT_FALSE(counted.has_value());
  EXPECT_EQ(engine_message(counted.error()), removed) << counted.error().to_string();
  EXPECT_EQ(t.count_rows(), 30U);
}

TEST_F(TableMaintenance, RefusalsDeleteNothing) {
  auto t = make_table("t", 2, 10);
  const auto huge =
      t.optimize(prune(std::chrono::seconds(std::numeric_limits<std::int64_t>::max())));
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().kind(), error::ErrorKind::Vrell);
  ASSERT_OK(t.checkout(2));
  const auto pinned = t.optimize(prune(std::chrono::seconds(0)));
  ASSERT_FALSE(pinned.has_value());
  EXPECT_EQ(pinned.error().kind(), error::ErrorKind::InvalidInput);
  ASSERT_OK(t.checkout_latest());
  for (std::uint64_t v = 1; v <= 3; ++v) EXPECT_OK(t.checkout(v));
}

TEST_F(TableMaintenance, CompactionOfAnIndexedTableRemapsItsIndex) {
  auto t = make_table("t", 4, 10);
  ASSERT_OK(t.delete_rows("id % 4 = 1"));
  vrell::dataset::Dataset ds = [&] {
    auto guard = t.internal()->as_native()->consistency().get();
    EXPECT_TRUE(guard.has_value());
    return **guard;
  }();
  ASSERT_OK_AND_ASSIGN(const auto btree, vrell::testing::commit_btree(ds, "id", "id_idx"));
  ASSERT_OK(t.checkout_latest());
  ASSERT_OK_AND_ASSIGN(const auto before, vrell::testing::btree_search(ds, "id_idx", "id", 0, 40));
  EXPECT_EQ(before.size(), 30U);

  OptimizeAction::Compact compact;
  compact.options.target_rows_per_fragment = 100;
  ASSERT_OK_AND_ASSIGN(auto outcome, t.optimize(OptimizeAction{compact}));
  EXPECT_EQ(outcome.compaction->fragments_removed, 4U);
  auto guard = t.internal()->as_native()->consistency().get();
  ASSERT_TRUE(guard.has_value());
  ASSERT_OK_AND_ASSIGN(const auto after,
                       vrell::testing::btree_search(**guard, "id_idx", "id", 0, 40));
  EXPECT_EQ(after, before);
  ASSERT_OK_AND_ASSIGN(const auto entries, (*guard)->load_indices_by_name("id_idx"));
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_NE(entries[0].uuid, btree.uuid);
}

}  // namespace
}  // namespace vrelldb::table
