/*
 * Drives one table handle through checkout, restore, filtered counts and display texts, checking
 * the versions and row counts it reports. Tables come from make_table, whose numbers fix the
 * expected values: 2 appends of 5 rows after an empty version 1 end at version 3 with 10 rows.
 * Engine errors are checked by kind, the interface's own refusals by their full text.
 */
#include <gtest/gtest.h>

#include "vrelldb/table/native_table.hpp"
#include "vrelldb/tests/fixtures.hpp"

namespace vrelldb::table {
namespace {

class TableTest : public testing::DatabaseTest {};

const std::string kPinned =
    "Invalid input, table cannot be modified when a specific version is checked out";

TEST_F(TableTest, CheckoutPinsReadsAndRefusesChanges) {
  auto t = make_table("t", 2, 5);  // versions 1 (empty), 2, 3
  ASSERT_OK(t.checkout(2));
  EXPECT_EQ(t.version(), 2U);
  EXPECT_EQ(t.count_rows(), 5U);
  const auto batch = testing::vector_batch(0, 1, kDim);
  // All four changes are attempted, in the order listed, while the vector is built, so the checks
  // below follow the last of them. A pinned read stays at 5 rows even if something was committed;
  // version 3 after checkout_latest is what shows that nothing was.
  const auto refusals = std::vector<Result<void>>{
      t.add(arrow::reader_of(batch->schema(), {batch})).execute(), t.delete_rows("id > 1"),
      t.drop_columns({"source_id"}), t.update().column("id", "1").execute()};
  for (const auto& r : refusals) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), kPinned);
  }
  EXPECT_EQ(t.count_rows(), 5U);
  ASSERT_OK(t.checkout_latest());
  EXPECT_EQ(t.version(), 3U);
  EXPECT_EQ(t.count_rows(), 10U);
}

TEST_F(TableTest, RestoreCommitsThePinnedContentAsTheNewest) {
  auto t = make_table("t", 2, 5);
  const auto unpinned = t.restore();
  ASSERT_FALSE(unpinned.has_value());
  EXPECT_EQ(unpinned.error().to_string(),
            "Invalid input, you must run checkout before running restore");
  ASSERT_OK(t.checkout(2));
  ASSERT_OK(t.restore());
  // Restore adds version 4 on top of version 3 instead of moving back to 2; the append then makes
  // version 5 with 5 + 2 = 7 rows.
  EXPECT_EQ(t.version(), 4U);
  EXPECT_EQ(t.count_rows(), 5U);
  append(t, 50, 2);  // follows the latest version again
  EXPECT_EQ(t.version(), 5U);
  EXPECT_EQ(t.count_rows(), 7U);
}

TEST_F(TableTest, ACheckoutOfAMissingVersionLeavesTheTable) {
  auto t = make_table("t", 1, 5);
  const auto missing = t.checkout(9);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Vrell);
  // A pinned table refuses appends, so this one also shows that the failed checkout left no pin.
  append(t, 5, 1);
  EXPECT_EQ(t.count_rows(), 6U);
}

struct CountCase {
  std::string label;
  std::optional<std::string> filter;
  std::uint64_t expected;
};

class CountTest : public TableTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountTest, CountsMatchingRows) {
  auto t = make_table("t", 3, 4);
  EXPECT_EQ(t.count_rows(GetParam().filter), GetParam().expected);
  auto empty = make_table("e", 0, 0);
  EXPECT_EQ(empty.count_rows(GetParam().filter), 0U);
}

// The table holds 3 * 4 = 12 rows. With ids 0 to 11, "id > 5" keeps 6 to 11, which is six rows,
// and an absent filter counts them all.
INSTANTIATE_TEST_SUITE_P(Filters, CountTest,
                         ::testing::Values(CountCase{"All", std::nullopt, 12},
                                           CountCase{"IdAboveFive", "id > 5", 6},
                                           CountCase{"None", "id > 100", 0},
                                           CountCase{"Source", "source_id = 0", 10}),
                         [](const auto& info) { return info.param.label; });

TEST_F(TableTest, ABadFilterIsAnEngineError) {
  auto t = make_table("t", 1, 4);
  const auto bad = t.count_rows("id >");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), error::ErrorKind::Vrell);
}

TEST_F(TableTest, DisplayAndSchema) {
  auto t = make_table("t", 0, 0);
  EXPECT_EQ(t.display(),
            "NativeTable(t, uri=" + folder() + "/t.vrell, read_consistency_interval=None)");
  ASSERT_OK_AND_ASSIGN(
      auto db,
      connection::connect(folder()).read_consistency(std::chrono::milliseconds(250)).execute());
  ASSERT_OK_AND_ASSIGN(auto again, db.open_table("t").execute());
  EXPECT_TRUE(again.display().ends_with("read_consistency_interval=0.25s)"));
  ASSERT_OK_AND_ASSIGN(auto schema, t.schema());
  EXPECT_TRUE(schema->Equals(*testing::vector_schema(kDim)));
  EXPECT_NE(t.internal()->as_native(), nullptr);
  EXPECT_TRUE(t.internal()->debug().starts_with("NativeTable { name: \"t\""));
}

}  // namespace
}  // namespace vrelldb::table
