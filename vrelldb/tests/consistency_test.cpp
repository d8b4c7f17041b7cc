#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vrell/dataset/builder.hpp"
#include "vrelldb/table/dataset.hpp"
#include "vrelldb/tests/fixtures.hpp"

namespace vrelldb::table::dataset {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ConsistencyTest : public testing::DatabaseTest {
 protected:
  void SetUp() override { writer_ = make_table("t", 1, 4); }

  vrell::dataset::Dataset open() {
    auto ds = vrell::dataset::builder::DatasetBuilder::from_uri(folder() + "/t.vrell").load();
    EXPECT_TRUE(ds.has_value());
    return std::move(*ds);
  }
  DatasetConsistencyWrapper wrap(Interval interval) {
    return DatasetConsistencyWrapper::new_latest(open(), interval, [this] { return now_; });
  }
  std::uint64_t seen(const DatasetConsistencyWrapper& w) {
    auto guard = w.get();
    EXPECT_TRUE(guard.has_value());
    return (*guard)->manifest->version;
  }
  /// Commits one more version through another handle.
  void commit_elsewhere() { append(*writer_, 100, 1); }

  std::optional<table::Table> writer_;
  Clock::time_point now_ = Clock::time_point(100s);
};

struct ReloadCase {
  std::string label;
  Interval interval;
  std::vector<std::chrono::milliseconds> steps;  // clock advance before each get
  std::vector<std::uint64_t> versions;           // the version each get sees
};

class ReloadTest : public ConsistencyTest, public ::testing::WithParamInterface<ReloadCase> {};

TEST_P(ReloadTest, ReloadsWhenTheIntervalHasPassed) {
  const auto& c = GetParam();
  auto w = wrap(c.interval);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    commit_elsewhere();
    now_ += c.steps[i];
    EXPECT_EQ(seen(w), c.versions[i]) << "get " << i;
  }
}

// Version 2 exists when the wrapper is made; each get follows one more commit.
INSTANTIATE_TEST_SUITE_P(
    Intervals, ReloadTest,
    ::testing::Values(ReloadCase{"None", std::nullopt, {0ms, 10000ms, 10000ms}, {2, 2, 2}},
                      ReloadCase{"Zero", 0ns, {0ms, 0ms, 0ms}, {3, 4, 5}},
                      ReloadCase{"FiveSeconds", 5s, {0ms, 4900ms, 100ms, 4999ms}, {3, 3, 5, 5}}),
    [](const auto& info) { return info.param.label; });

TEST_F(ConsistencyTest, APinnedWrapperReadsButRefusesChanges) {
  auto w = wrap(std::nullopt);
  ASSERT_OK(w.as_time_travel(1));
  EXPECT_EQ(w.pinned_version(), 1U);
  EXPECT_EQ(seen(w), 1U);
  const std::string pinned(kPinnedMessage);
  const auto mut = w.get_mut();
  ASSERT_FALSE(mut.has_value());
  EXPECT_EQ(mut.error().to_string(), "Invalid input, " + pinned);
  const auto refused = w.ensure_mutable();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "Invalid input, " + pinned);
  // A write that began before the checkout landed has committed: it succeeds, and the handle
  // stays where it was pinned.
  commit_elsewhere();
  ASSERT_OK(w.set_latest(open()));
  EXPECT_EQ(w.pinned_version(), 1U);
  EXPECT_EQ(seen(w), 1U);
  ASSERT_OK(w.as_time_travel(1));  // the pinned version again reads nothing
  ASSERT_OK(w.as_latest(5s));
  EXPECT_EQ(w.pinned_version(), std::nullopt);
  EXPECT_EQ(seen(w), 1U);  // the held dataset until a reload
  ASSERT_OK(w.reload());
  EXPECT_EQ(seen(w), 3U);
}

TEST_F(ConsistencyTest, TheHandleNeverGoesBack) {
  auto w = wrap(std::nullopt);
  const auto older = open();
  commit_elsewhere();
  const auto newer = open();
  ASSERT_LT(older.manifest->version, newer.manifest->version);
  ASSERT_OK(w.set_latest(newer));
  // Two writes that finish in the other order: the older result is not taken.
  ASSERT_OK(w.set_latest(older));
  EXPECT_EQ(seen(w), newer.manifest->version);
}

TEST_F(ConsistencyTest, AFailedCheckoutChangesNothing) {
  auto w = wrap(std::nullopt);
  const auto missing = w.as_time_travel(42);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Vrell);
  EXPECT_EQ(w.pinned_version(), std::nullopt);
  ASSERT_OK(w.as_time_travel(1));
  ASSERT_FALSE(w.as_time_travel(42).has_value());
  EXPECT_EQ(w.pinned_version(), 1U);
  EXPECT_EQ(seen(w), 1U);
}

TEST_F(ConsistencyTest, AsLatestOnLatestKeepsTheInterval) {
  auto w = wrap(5s);
  EXPECT_EQ(seen(w), 2U);  // first use reloads
  commit_elsewhere();
  ASSERT_OK(w.as_latest(std::nullopt));  // no change: 5 s still apply
  now_ += 5s;
  EXPECT_EQ(seen(w), 3U);
  EXPECT_TRUE(w.debug().starts_with("DatasetConsistencyWrapper(Latest { dataset: "));
}

TEST(FairRwLockTest, AWaitingWriterHoldsBackLaterReaders) {
  FairRwLock lock;
  lock.lock_shared();
  std::atomic<int> order{0};
  int writer_at = 0;
  int reader_at = 0;
  std::thread writer([&] {
    lock.lock();
    writer_at = ++order;
    lock.unlock();
  });
  while (lock.waiting() < 1) std::this_thread::yield();
  std::thread reader([&] {
    lock.lock_shared();
    reader_at = ++order;
    lock.unlock_shared();
  });
  while (lock.waiting() < 2) std::this_thread::yield();
  EXPECT_EQ(order, 0);  // neither got in while the first reader holds the lock
  lock.unlock_shared();
  writer.join();
  reader.join();
  EXPECT_EQ(writer_at, 1);
  EXPECT_EQ(reader_at, 2);
}

}  // namespace
}  // namespace vrelldb::table::dataset
