// Queries, appends and checkouts on one table from several threads at once: every query sees a
// consistent version, every append lands, and the table ends with all rows.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vrelldb/tests/fixtures.hpp"

namespace vrelldb::table {
namespace {

class ConcurrencyTest : public testing::DatabaseTest {};

TEST_F(ConcurrencyTest, QueriesAppendsAndCheckoutsTogether) {
  auto t = make_table("t", 1, 20);
  constexpr int kAppends = 8;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kAppends; ++i) {
      const auto batch = vrelldb::testing::vector_batch(1000 + i * 5, 5, kDim);
      if (!t.add(arrow::reader_of(batch->schema(), {batch})).execute()) ++failures;
    }
    done = true;
  });
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&, r] {
      while (!done) {
        auto vq = t.query().nearest_to(vrelldb::testing::vector_of(r, kDim));
        if (!vq) {
          ++failures;
          continue;
        }
        auto stream = std::move(*vq).limit(5).execute();
        if (!stream || !arrow::collect(**stream)) ++failures;
        auto count = t.count_rows("id >= 0");
        if (!count || *count % 5 != 0) ++failures;
      }
    });
  }
  // A second handle on the same table moves between versions meanwhile.
  auto db = open_db();
  auto other = db.open_table("t").execute();
  ASSERT_TRUE(other.has_value());
  threads.emplace_back([&] {
    while (!done) {
      if (!other->checkout(2)) ++failures;
      auto pinned = other->count_rows();
      if (!pinned || *pinned != 20U) ++failures;
      if (!other->checkout_latest()) ++failures;
    }
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(t.count_rows(), 20U + kAppends * 5);
  ASSERT_OK(other->checkout_latest());
  EXPECT_EQ(other->count_rows(), 20U + kAppends * 5);
}

}  // namespace
}  // namespace vrelldb::table
