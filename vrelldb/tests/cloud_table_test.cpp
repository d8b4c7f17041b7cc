// Tables of the application's shape on every store: a database on a local folder, S3, S3 with
// DynamoDB commits, Azure and GCS, reached the way a user reaches them (the location's URL, the
// store's settings in the environment), used exactly alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/testing/assert.hpp"
#include "vrell/tests/cloud_locations.hpp"
#include "vrelldb/connection.hpp"
#include "vrelldb/query.hpp"
#include "vrelldb/testing/vectors.hpp"

namespace vrelldb {
namespace {

using vrell::testing::Place;

constexpr std::int32_t kDim = 8;

class CloudTableTest : public vrell::testing::PlaceTest {
 protected:
  void SetUp() override {
    PlaceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The store's settings as a user gives them to the process: its environment.
    for (const auto& [name, value] : location_.environment()) {
      env_.push_back(std::make_unique<platform::testing::ScopedEnv>(name, value));
    }
  }
  void TearDown() override {
    PlaceTest::TearDown();
    env_.clear();
  }

  connection::Connection open_db() {
    auto db = connection::connect(location_.uri).execute();
    EXPECT_TRUE(db.has_value()) << db.error().to_string();
    return std::move(*db);
  }
  static void append(const table::Table& t, std::int64_t first, std::int64_t rows) {
    const auto batch = testing::vector_batch(first, rows, kDim);
    const auto added = t.add(arrow::reader_of(batch->schema(), {batch})).execute();
    ASSERT_TRUE(added.has_value()) << added.error().to_string();
  }
  static std::vector<std::int64_t> ids(
      const std::vector<std::shared_ptr<::arrow::RecordBatch>>& b) {
    std::vector<std::int64_t> out;
    for (const auto& batch : b) {
      const auto& column = static_cast<const ::arrow::Int64Array&>(*batch->GetColumnByName("id"));
      for (std::int64_t i = 0; i < column.length(); ++i) out.push_back(column.Value(i));
    }
    return out;
  }

  std::vector<std::unique_ptr<platform::testing::ScopedEnv>> env_;
};

TEST_P(CloudTableTest, CreateAddQueryChangeAndDrop) {
  auto db = open_db();
  ASSERT_OK_AND_ASSIGN(auto t,
                       db.create_empty_table("docs", testing::vector_schema(kDim)).execute());
  append(t, 0, 60);
  append(t, 60, 40);
  EXPECT_EQ(t.count_rows(), 100U);
  EXPECT_EQ(t.count_rows("id >= 90"), 10U);

  // A second connection sees the table and its rows.
  auto other = open_db();
  ASSERT_OK_AND_ASSIGN(auto names, other.table_names().execute());
  EXPECT_EQ(names, std::vector<std::string>{"docs"});
  ASSERT_OK_AND_ASSIGN(auto again, other.open_table("docs").execute());
  EXPECT_EQ(again.count_rows(), 100U);

  // The nearest row to a row's own vector is that row.
  ASSERT_OK_AND_ASSIGN(auto nearest,
                       again.query().limit(3).nearest_to(testing::vector_of(42, kDim)));
  ASSERT_OK_AND_ASSIGN(auto stream, nearest.execute());
  ASSERT_OK_AND_ASSIGN(auto found, arrow::collect(*stream));
  const auto top = ids(found);
  ASSERT_EQ(top.size(), 3U);
  EXPECT_EQ(top[0], 42);
  // A filtered plain query.
  ASSERT_OK_AND_ASSIGN(auto filtered, again.query().filter("id < 5").execute());
  ASSERT_OK_AND_ASSIGN(auto small, arrow::collect(*filtered));
  auto small_ids = ids(small);
  std::sort(small_ids.begin(), small_ids.end());
  EXPECT_EQ(small_ids, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));

  ASSERT_OK(t.delete_rows("id < 50"));
  ASSERT_OK(t.update().only_if("id >= 95").column("source_id", "0").execute());
  EXPECT_EQ(t.count_rows(), 50U);
  EXPECT_EQ(t.count_rows("source_id = 0"), 5U);
  ASSERT_OK(t.checkout(2));
  EXPECT_EQ(t.count_rows(), 60U);
  ASSERT_OK(t.checkout_latest());

  ASSERT_OK(db.drop_table("docs"));
  ASSERT_OK_AND_ASSIGN(auto none, db.table_names().execute());
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(db.open_table("docs").execute().has_value());
}

INSTANTIATE_TEST_SUITE_P(Places, CloudTableTest, VRELL_ALL_PLACES);

// Plain S3 commits let the last writer of a version win, so they are left out here.
class CloudTableWritersTest : public CloudTableTest {};

TEST_P(CloudTableWritersTest, AddsFromSeveralConnectionsAllLand) {
  {
    auto db = open_db();
    ASSERT_OK(db.create_empty_table("docs", testing::vector_schema(kDim)).execute());
  }
  constexpr int kWriters = 3;
  constexpr int kAdds = 4;
  std::vector<std::thread> writers;
  std::vector<std::string> failures(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      auto db = connection::connect(location_.uri).execute();
      if (!db) {
        failures[w] = db.error().to_string();
        return;
      }
      auto t = db->open_table("docs").execute();
      if (!t) {
        failures[w] = t.error().to_string();
        return;
      }
      for (int i = 0; i < kAdds; ++i) {
        const auto batch = testing::vector_batch(1000 * w + i, 1, kDim);
        while (true) {
          // A writer that lost every attempt of its commit to the others tries again.
          auto added = t->add(arrow::reader_of(batch->schema(), {batch})).execute();
          if (added) break;
          const auto* engine = added.error().engine();
          if (engine == nullptr || engine->kind() != vrell_core::error::ErrorKind::CommitConflict) {
            failures[w] = added.error().to_string();
            return;
          }
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  auto db = open_db();
  ASSERT_OK_AND_ASSIGN(auto t, db.open_table("docs").execute());
  EXPECT_EQ(t.count_rows(), static_cast<std::uint64_t>(kWriters * kAdds));
  EXPECT_EQ(t.version(), 1U + kWriters * kAdds);
}

INSTANTIATE_TEST_SUITE_P(Places, CloudTableWritersTest,
                         ::testing::Values(Place::kLocal, Place::kS3Ddb, Place::kAzure,
                                           Place::kGcs),
                         [](const auto& info) { return vrell::testing::place_name(info.param); });

}  // namespace
}  // namespace vrelldb
