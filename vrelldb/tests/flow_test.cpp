// The application's flow end to end: connect to a folder, open "vectordb" or create it with the
// 384-float schema, append batches of 250 rows, ask for the ten nearest rows; a second process
// appending to the same table.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "platform/process/process.hpp"
#include "vrelldb/tests/fixtures.hpp"

namespace vrelldb {
namespace {

using testing::vector_of;

constexpr std::int32_t kAppDim = 384;

table::Table open_or_create(const connection::Connection& db) {
  auto t = db.open_table("vectordb").execute();
  if (!t) t = db.create_empty_table("vectordb", testing::vector_schema(kAppDim)).execute();
  EXPECT_TRUE(t.has_value()) << t.error().to_string();
  return std::move(*t);
}

/// The ids of the k rows of ids [0, rows) nearest to `q` (squared L2), nearest first.
std::vector<std::int64_t> reference_nearest(std::int64_t rows, const std::vector<float>& q, int k) {
  std::vector<std::pair<float, std::int64_t>> all;
  for (std::int64_t id = 0; id < rows; ++id) {
    const auto v = vector_of(id, kAppDim);
    float d = 0;
    for (int i = 0; i < kAppDim; ++i) d += (v[i] - q[i]) * (v[i] - q[i]);
    all.emplace_back(d, id);
  }
  std::partial_sort(all.begin(), all.begin() + k, all.end());
  std::vector<std::int64_t> ids;
  for (int i = 0; i < k; ++i) ids.push_back(all[i].second);
  return ids;
}

std::vector<std::int64_t> ids_of(
    const std::vector<std::shared_ptr<::arrow::RecordBatch>>& batches) {
  std::vector<std::int64_t> ids;
  for (const auto& b : batches) {
    const auto& col = static_cast<const ::arrow::Int64Array&>(*b->GetColumnByName("id"));
    for (std::int64_t i = 0; i < col.length(); ++i) ids.push_back(col.Value(i));
  }
  return ids;
}

class FlowTest : public testing::DatabaseTest {};

TEST_F(FlowTest, AppendsAndFindsTheTenNearest) {
  auto db = open_db();
  auto t = open_or_create(db);
  for (int b = 0; b < 4; ++b) append(t, b * 250, 250, kAppDim);
  EXPECT_EQ(t.count_rows(), 1000U);
  EXPECT_EQ(t.version(), 5U);

  const auto q = vector_of(123456, kAppDim);
  ASSERT_OK_AND_ASSIGN(auto vq, t.query().nearest_to(q));
  ASSERT_OK_AND_ASSIGN(auto stream, std::move(vq).limit(10).execute());
  ASSERT_OK_AND_ASSIGN(auto batches, arrow::collect(*stream));
  EXPECT_EQ(ids_of(batches), reference_nearest(1000, q, 10));
  ASSERT_FALSE(batches.empty());
  const auto& schema = *batches.front()->schema();
  ASSERT_EQ(schema.num_fields(), 4);
  EXPECT_EQ(schema.field(3)->name(), "_distance");
  EXPECT_EQ(schema.field(3)->type()->id(), ::arrow::Type::FLOAT);

  // Reopening the table through a new connection finds it and its rows.
  auto again = open_or_create(open_db());
  EXPECT_EQ(again.count_rows(), 1000U);
}

TEST_F(FlowTest, ASecondProcessSeesTheRows) {
  auto db = open_db();
  auto t = open_or_create(db);
  append(t, 0, 250, kAppDim);
  const std::vector<std::string> args = {folder(), "vectordb", "250", "250"};
  ASSERT_OK_AND_ASSIGN(auto child, platform::process::spawn(VRELLDB_TEST_WRITER_PATH, args));
  ASSERT_OK_AND_ASSIGN(const int status, child.wait());
  ASSERT_EQ(status, 0);

  // Without a read-consistency interval the handle keeps its version until asked.
  EXPECT_EQ(t.count_rows(), 250U);
  ASSERT_OK(t.checkout_latest());
  EXPECT_EQ(t.count_rows(), 500U);
  EXPECT_EQ(open_or_create(open_db()).count_rows(), 500U);

  // This process's rows reach the writer's process too.
  append(t, 500, 250, kAppDim);
  const std::vector<std::string> more = {folder(), "vectordb", "750", "1"};
  ASSERT_OK_AND_ASSIGN(auto second, platform::process::spawn(VRELLDB_TEST_WRITER_PATH, more));
  ASSERT_OK_AND_ASSIGN(const int second_status, second.wait());
  ASSERT_EQ(second_status, 0);
  ASSERT_OK(t.checkout_latest());
  EXPECT_EQ(t.count_rows(), 751U);

  const auto q = vector_of(9, kAppDim);
  ASSERT_OK_AND_ASSIGN(auto vq, t.query().nearest_to(q));
  ASSERT_OK_AND_ASSIGN(auto stream, vq.execute());
  ASSERT_OK_AND_ASSIGN(auto batches, arrow::collect(*stream));
  EXPECT_EQ(ids_of(batches), reference_nearest(751, q, 10));
}

TEST_F(FlowTest, AnIntervalMakesReadsReloadByThemselves) {
  auto writer = open_or_create(open_db());
  append(writer, 0, 10, kAppDim);
  ASSERT_OK_AND_ASSIGN(
      auto db,
      connection::connect(folder()).read_consistency(std::chrono::nanoseconds(0)).execute());
  ASSERT_OK_AND_ASSIGN(auto reader, db.open_table("vectordb").execute());
  append(writer, 10, 5, kAppDim);
  EXPECT_EQ(reader.count_rows(), 15U);
}

}  // namespace
}  // namespace vrelldb
