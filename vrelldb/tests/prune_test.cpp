// Pruning old versions through the table: the removal counts, the versions still readable, and
// the refusals of a table checked out at a fixed version and of an unrepresentable age.

#include <gtest/gtest.h>

#include <limits>

#include "vrelldb/table/native_table.hpp"
#include "vrelldb/tests/fixtures.hpp"

namespace vrelldb::table {
namespace {

class PruneTest : public testing::DatabaseTest {
 protected:
  static OptimizeAction prune(std::chrono::seconds age, std::optional<bool> unverified = {}) {
    return OptimizeAction{OptimizeAction::Prune{age, unverified}};
  }
};

TEST_F(PruneTest, RemovesTheVersionsBeforeTheLatestAndKeepsItsRows) {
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

TEST_F(PruneTest, RefusalsDeleteNothing) {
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

}  // namespace
}  // namespace vrelldb::table
