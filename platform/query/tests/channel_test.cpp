/*
 * Checks that a channel stream runs its producer on a thread pool ahead of the consumer, and how
 * it passes on batches, errors, throws and an early drop. Each test hands a scripted producer to
 * the fixture's channel() and then pulls or drops the stream. The producers report through shared
 * atomics, which stay readable after the channel has destroyed the producer. Every test runs on a
 * pool of one thread and on one of two, so a job that blocks the only thread shows up as a hang.
 */
#include "platform/query/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/query/tests/fixtures.hpp"
#include "platform/testing/assert.hpp"

namespace platform::query {
namespace {

using namespace testing;

SchemaPtr int_schema() { return arrow::schema({arrow::field("v", arrow::int64())}); }

BatchPtr one(int64_t v) { return batch({{"v", ints({v})}}); }

// Produces 0..count-1, then optionally an error or a throw; counts what it produced and sets
// `gone` (when given) once destroyed.
class Counter final : public ChannelProducer {
 public:
  Counter(int count, std::shared_ptr<std::atomic<int>> produced, std::string ending = "",
          std::shared_ptr<std::atomic<bool>> gone = nullptr)
      : count_(count),
        produced_(std::move(produced)),
        ending_(std::move(ending)),
        gone_(std::move(gone)) {}
  // The flag tells a test when the channel has let go of the producer, which may happen on a pool
  // thread.
  ~Counter() override {
    if (gone_) *gone_ = true;
  }

  std::optional<Result<BatchPtr>> produce() override {
    if (next_ < count_) {
      ++*produced_;
      return Result<BatchPtr>(one(next_++));
    }
    // ended_ makes the error a single item: a further call would answer the end, so a second error
    // in a test could not come from here.
    if (ending_ == "error" && !ended_) {
      ended_ = true;
      return Result<BatchPtr>(std::unexpected(Error::execution("boom")));
    }
    if (ending_ == "throw") throw std::runtime_error("exploded");
    return std::nullopt;
  }

 private:
  int count_;
  int next_ = 0;
  std::shared_ptr<std::atomic<int>> produced_;
  std::string ending_;
  std::shared_ptr<std::atomic<bool>> gone_;
  bool ended_ = false;
};

// Forwards another stream: a channel node over a channel node.
class Forward final : public ChannelProducer {
 public:
  explicit Forward(BoxedStream input) : input_(std::move(input)) {}
  // The pull may block on the inner stream, which is what makes a job on the pool wait for another
  // job.
  std::optional<Result<BatchPtr>> produce() override { return input_->next(); }

 private:
  BoxedStream input_;
};

class ChannelTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  // Held in an optional so that a test can destroy the pool before the fixture goes, as
  // DroppingTheStreamStopsTheProducer does.
  std::optional<TestPool> pool_{std::in_place, GetParam()};

  BoxedStream channel(std::unique_ptr<ChannelProducer> p, std::size_t capacity = 2) {
    // The first name is the one that appears in the message for a throw, as "ExecNode(Test)".
    return spawn_channel_stream({"Test", capacity, "test"}, int_schema(), std::move(p),
                                pool_->executor());
  }
};

TEST_P(ChannelTest, DeliversEveryBatchInOrder) {
  auto produced = std::make_shared<std::atomic<int>>(0);
  // Fifty one-row batches go through a capacity of 2, so the run cannot simply be buffered whole.
  auto stream = channel(std::make_unique<Counter>(50, produced));
  ASSERT_OK_AND_ASSIGN(auto batches, collect(*stream));
  EXPECT_EQ(int_column(batches, "v").size(), 50u);
  EXPECT_EQ(int_column(batches, "v").back(), 49);
}

TEST_P(ChannelTest, NestedChannelsDoNotDeadlock) {
  // Five channel nodes stacked: every level's job waits on the level below, on a pool that may
  // have a single thread.
  auto produced = std::make_shared<std::atomic<int>>(0);
  BoxedStream stream = channel(std::make_unique<Counter>(20, produced));
  for (int level = 0; level < 5; ++level)
    stream = channel(std::make_unique<Forward>(std::move(stream)));
  // With one thread this returns only if a level waiting for its input lets the level below it
  // run.
  ASSERT_OK_AND_ASSIGN(auto batches, collect(*stream));
  EXPECT_EQ(int_column(batches, "v").size(), 20u);
}

TEST_P(ChannelTest, StartsBeforeTheFirstPullAndStaysWithinCapacity) {
  auto produced = std::make_shared<std::atomic<int>>(0);
  auto stream = channel(std::make_unique<Counter>(100, produced), /*capacity=*/3);
  // Waits up to 200 times 2 ms for the read-ahead, without pulling, so whatever is counted was
  // produced before the first pull.
  for (int i = 0; i < 200 && produced->load() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(produced->load(), 3);  // read ahead to the capacity, then parked
  ASSERT_TRUE(stream->next().has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // One pull frees one place, so at most one batch joins the first three. The check is an upper
  // bound because the refill may not have run yet when the sleep ends.
  EXPECT_LE(produced->load(), 4);
}

TEST_P(ChannelTest, ErrorEndsTheProducer) {
  auto produced = std::make_shared<std::atomic<int>>(0);
  auto stream = channel(std::make_unique<Counter>(2, produced, "error"));
  std::vector<Result<BatchPtr>> items;
  while (auto item = stream->next()) items.push_back(std::move(*item));
  // Batches 0 and 1 and then the error make three items; the loop above ending shows that the
  // stream closes after the error.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[1].has_value());
  ASSERT_FALSE(items[2].has_value());
  EXPECT_EQ(items[2].error().message(), "boom");
}

TEST_P(ChannelTest, PanicIsReportedOnceBeforeQueuedBatches) {
  auto produced = std::make_shared<std::atomic<int>>(0);
  auto gone = std::make_shared<std::atomic<bool>>(false);
  // The capacity exceeds the two batches, so the producer gets as far as its throw without a pull.
  // At a capacity of 2 it could park before throwing, and the wait below would never end.
  auto stream = channel(std::make_unique<Counter>(2, produced, "throw", gone), /*capacity=*/4);
  // The producer goes once its throw is recorded.
  while (!gone->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Both batches were produced before the throw, yet the error comes out first.
  auto first = stream->next();
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->has_value());
  EXPECT_EQ(first->error().to_string(),
            "Execution error: ExecNode(Test): thread panicked: exploded");
  int batches = 0;
  // The queued batches still follow the error, and each item must hold a value, so a repeated
  // error would fail here.
  while (auto item = stream->next()) {
    ASSERT_TRUE(item->has_value());
    ++batches;
  }
  EXPECT_EQ(batches, 2);
}

TEST_P(ChannelTest, DroppingTheStreamStopsTheProducer) {
  auto produced = std::make_shared<std::atomic<int>>(0);
  { auto stream = channel(std::make_unique<Counter>(1000, produced)); }
  // No step runs once the drop has returned; the pool drains without hanging.
  const int at_drop = produced->load();
  // A step still queued after the drop would get its chance to run while the pool drains, and
  // would push the count past at_drop.
  pool_.reset();
  // Nobody pulls, so the capacity of 2 keeps the producer far from its 1000 batches.
  EXPECT_LT(at_drop, 1000);
  EXPECT_EQ(produced->load(), at_drop);
}

// A producer whose first step waits until released; records when it is destroyed.
class Held final : public ChannelProducer {
 public:
  Held(std::shared_future<void> released, std::shared_ptr<std::atomic<bool>> started,
       std::shared_ptr<std::atomic<bool>> destroyed)
      : released_(std::move(released)),
        started_(std::move(started)),
        destroyed_(std::move(destroyed)) {}
  ~Held() override { *destroyed_ = true; }

  std::optional<Result<BatchPtr>> produce() override {
    *started_ = true;
    // Keeps the step running on its pool thread until the test releases it, so the drop can be
    // made to fall in the middle of a step.
    released_.wait();
    return Result<BatchPtr>(one(0));
  }

 private:
  std::shared_future<void> released_;
  std::shared_ptr<std::atomic<bool>> started_;
  std::shared_ptr<std::atomic<bool>> destroyed_;
};

TEST_P(ChannelTest, DroppingTheStreamWaitsForTheRunningStep) {
  // Work left running after its stream is gone could still run at process exit, after the
  // statics it uses are destroyed (the engine's pool is never torn down).
  std::promise<void> release;
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  auto stream = std::make_unique<BoxedStream>(
      channel(std::make_unique<Held>(release.get_future().share(), started, destroyed)));
  while (!started->load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  // Atomic because the main thread polls it while the dropper runs; destroyed_at_drop can be a
  // plain bool because it is read only after join().
  std::atomic<bool> dropped = false;
  bool destroyed_at_drop = false;
  std::thread dropper([&] {
    stream.reset();
    // Read directly after the reset, so it is true only if the producer was already destroyed when
    // the drop returned.
    destroyed_at_drop = destroyed->load();
    dropped = true;
  });
  // Gives a drop that does not wait about 50 ms to return while the step is still held; it would
  // then record false. A drop that waits lets the loop run its full length.
  for (int i = 0; i < 50 && !dropped.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Must come before the join: the dropper waits for the step and the step waits for this release,
  // so the other order would deadlock.
  release.set_value();
  dropper.join();
  EXPECT_TRUE(destroyed_at_drop) << "the drop returned while the producer was still at work";
}

// The parameter is the pool's thread count, and the suffix names the runs "1Threads" and
// "2Threads".
INSTANTIATE_TEST_SUITE_P(Pools, ChannelTest, ::testing::Values(1, 2),
                         [](const auto& info) { return std::to_string(info.param) + "Threads"; });

}  // namespace
}  // namespace platform::query
