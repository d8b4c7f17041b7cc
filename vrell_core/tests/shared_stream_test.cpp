/*
 * Checks the stream that splits one inner stream into two sides, each of which receives the full
 * sequence. Whichever side is ahead pulls from the inner stream and leaves the item waiting for
 * the other. The tests cover order, copied errors, the limit on waiting items, and two threads
 * pulling at once. A last test checks that an instrumented stream does its pulls inside a tracing
 * span.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/testing/log_capture.hpp"
#include "vrell_core/cloneable.hpp"
#include "vrell_core/utils/futures.hpp"
#include "vrell_core/utils/tracing.hpp"

namespace vrell_core::utils::futures {
namespace {

using stream::from_vector;

// Pulls until the end of the stream. It uses the blocking `next`, so on a single thread it suits
// only cases where the other side does not hold this one back.
std::vector<int> drain(stream::Stream<int>& s) {
  std::vector<int> out;
  while (auto item = s.next()) out.push_back(*item);
  return out;
}

TEST(Capacity, DebugForm) {
  EXPECT_EQ(debug(Bounded{2}), "Bounded(2)");
  EXPECT_EQ(debug(Unbounded{}), "Unbounded");
}

// The first side runs to its end before the second starts, so all three items must wait for the
// second side. Asking again after the end must give the end again.
TEST(SharedStream, UnboundedGivesEverySideEveryItemInOrder) {
  auto [first, second] = SharedStream<int>::make(from_vector<int>({1, 2, 3}), Unbounded{});
  EXPECT_EQ(drain(*first), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(first->next().has_value());
  EXPECT_EQ(drain(*second), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(second->next().has_value());
}

// An error is an ordinary item here: the outer optional is filled, and only an empty one means the
// end. The side that pulls first gets the original `IO` error. The other gets one of kind
// `Cloned`, whose message is the full text of the original.
TEST(SharedStream, TheSecondSideReceivesCopiesOfErrors) {
  std::vector<CloneableResult<int>> items;
  items.emplace_back(Result<int>(1));
  items.emplace_back(Result<int>(std::unexpected(Error::io("read failed"))));
  auto [first, second] =
      SharedStream<CloneableResult<int>>::make(from_vector(std::move(items)), Unbounded{});
  EXPECT_EQ(**first->next(), 1);
  auto error_first = first->next();
  ASSERT_TRUE(error_first.has_value());
  EXPECT_EQ(error_first->error().error().kind(), error::ErrorKind::IO);
  EXPECT_EQ(**second->next(), 1);
  auto error_second = second->next();
  ASSERT_TRUE(error_second.has_value());
  EXPECT_EQ(error_second->error().error().kind(), error::ErrorKind::Cloned);
  EXPECT_EQ(error_second->error().error().message(), error_first->error().to_string());
  EXPECT_FALSE(first->next().has_value());
  EXPECT_FALSE(second->next().has_value());
}

TEST(SharedStream, ABoundedSideWaitsForTheOtherToCatchUp) {
  auto [first, second] = SharedStream<int>::make(from_vector<int>({1, 2, 3, 4}), Bounded{2});
  EXPECT_EQ(*first->next(), 1);
  EXPECT_EQ(*first->next(), 2);
  // Items 1 and 2 are waiting for the second side, which fills the capacity of 2. `try_next`
  // reports this as pending, where a blocking call would stall the only thread able to make room.
  EXPECT_EQ(first->try_next().state, PollState::kPending);
  EXPECT_EQ(*second->next(), 1);
  auto third = first->try_next();
  ASSERT_EQ(third.state, PollState::kReady);
  EXPECT_EQ(*third.item, 3);
  // The second side takes the waiting 2 and 3, then pulls 4 itself, which leaves 4 waiting for the
  // first side.
  EXPECT_EQ(drain(*second), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(drain(*first), std::vector<int>{4});
}

TEST(SharedStream, ASideWithWaitingItemsDrainsThemAfterTheEnd) {
  auto [first, second] = SharedStream<int>::make(from_vector<int>({5, 6}), Unbounded{});
  EXPECT_EQ(drain(*first), (std::vector<int>{5, 6}));
  EXPECT_EQ(*second->next(), 5);
  EXPECT_EQ(*second->next(), 6);
  EXPECT_EQ(second->try_next().state, PollState::kEnd);
}

// An inner stream whose pulls wait until the test releases them.
class GatedStream final : public stream::Stream<int> {
 public:
  // Each release permits one pull. The first two pulls give 10 and 20, and the third gives the
  // end, so reading to the end takes three releases.
  std::optional<int> next() override {
    std::unique_lock lock(mutex_);
    // Set before waiting, so the test can tell that a pull is under way but not finished.
    entered_ = true;
    changed_.notify_all();
    // Comparing counters rather than testing a flag means a release made before the pull is not
    // lost.
    changed_.wait(lock, [this] { return released_ > delivered_; });
    ++delivered_;
    if (delivered_ > 2) return std::nullopt;
    return delivered_ * 10;
  }
  // `entered_` is never cleared, so this detects only the first pull.
  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  int released_ = 0;
  int delivered_ = 0;
};

TEST(SharedStream, TheOtherSideWaitsWhileOneSidePullsTheInnerStream) {
  auto gated = std::make_unique<GatedStream>();
  // Ownership moves into the shared stream on the next line, so a plain pointer is kept to control
  // the gate.
  GatedStream* inner = gated.get();
  auto [first, second] = SharedStream<int>::make(std::move(gated), Unbounded{});
  std::optional<int> got_first;
  std::thread puller([&, f = first.get()] { got_first = f->next(); });
  // Without this wait, the second side might be the one to start the pull, and its `try_next`
  // result would mean nothing.
  inner->wait_entered();
  EXPECT_EQ(second->try_next().state, PollState::kPending);
  std::optional<int> got_second;
  std::thread waiter([&, s = second.get()] { got_second = s->next(); });
  // One release serves both threads: the item pulled by the first side is also handed to the
  // second. A second pull in its place would block and the joins would hang.
  inner->release();
  puller.join();
  waiter.join();
  EXPECT_EQ(got_first, 10);
  EXPECT_EQ(got_second, 10);
  // One release is for item 20 and one for the end. Each is pulled once and seen by both sides.
  inner->release();
  inner->release();
  EXPECT_EQ(*second->next(), 20);
  EXPECT_EQ(*first->next(), 20);
  EXPECT_FALSE(first->next().has_value());
  EXPECT_FALSE(second->next().has_value());
}

// With a bounded capacity neither side can run far ahead, so both must be read concurrently. A
// capacity of 1 forces the closest interleaving.
TEST(SharedStream, TwoThreadsReadBothSidesToTheEnd) {
  std::vector<int> items(2000);
  for (int i = 0; i < 2000; ++i) items[i] = i;
  for (const Capacity capacity :
       {Capacity{Bounded{1}}, Capacity{Bounded{8}}, Capacity{Unbounded{}}}) {
    auto [first, second] = SharedStream<int>::make(from_vector(items), capacity);
    std::vector<int> a;
    std::vector<int> b;
    std::thread ta([&, f = first.get()] { a = drain(*f); });
    std::thread tb([&, s = second.get()] { b = drain(*s); });
    ta.join();
    tb.join();
    EXPECT_EQ(a, items) << debug(capacity);
    EXPECT_EQ(b, items) << debug(capacity);
  }
}

TEST(InstrumentedStream, PullsInsideItsSpan) {
  auto& capture = platform::testing::LogCapture::instance();
  class Logging final : public stream::Stream<int> {
   public:
    std::optional<int> next() override {
      platform::log::emit(platform::log::Level::kInfo, "vrell::test", "pulled");
      // The first pull returns 0 and raises `n_` to 1; the second returns the end. Both log first,
      // so two lines are expected, including one for the pull that finds the end.
      if (n_ == 1) return std::nullopt;
      return n_++;
    }
    int n_ = 0;
  };
  auto s = tracing::instrument<int>(std::make_unique<Logging>(),
                                    {platform::log::Level::kInfo, "vrell::test", "scan", {}});
  EXPECT_EQ(s->next(), 0);
  EXPECT_FALSE(s->next().has_value());
  int pulled = 0;
  for (const auto& e : capture.lines()) {
    if (e.message != "pulled") continue;
    ++pulled;
    EXPECT_EQ(e.spans, std::vector<std::string>{"scan"});
  }
  // The count also keeps the loop from passing without having seen any matching line.
  EXPECT_EQ(pulled, 2);
}

}  // namespace
}  // namespace vrell_core::utils::futures
