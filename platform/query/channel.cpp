#include "platform/query/channel.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/log/log.hpp"

namespace platform::query {

namespace {

enum class Pump { kScheduled, kRunning, kIdle, kDone };

struct State : std::enable_shared_from_this<State> {
  ChannelOptions options;
  std::shared_ptr<Executor> executor;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Result<BatchPtr>> queue;
  Pump pump = Pump::kScheduled;
  // Only the thread that moved `pump` to kRunning touches the producer.
  std::unique_ptr<ChannelProducer> producer;
  bool receiver_gone = false;
  bool stepping = false;  // a step is under way, from its produce() to its producer's release
  std::optional<std::string> panic;

  bool full() const { return queue.size() >= options.capacity; }

  void schedule(std::unique_lock<std::mutex>&) {
    pump = Pump::kScheduled;
    executor->spawn([self = shared_from_this()] { self->run_job(); });
  }

  // One step with the lock released. Returns with the lock held; sets kDone when finished.
  void step(std::unique_lock<std::mutex>& lock) {
    stepping = true;
    lock.unlock();
    std::optional<Result<BatchPtr>> message;
    std::optional<std::string> thrown;
    try {
      message = producer->produce();
    } catch (const std::exception& e) {
      thrown = e.what();
    } catch (...) {
      thrown = "unknown exception";
    }
    lock.lock();
    const bool last = thrown || !message || !message->has_value();
    std::unique_ptr<ChannelProducer> finished;
    std::optional<Result<BatchPtr>> undelivered;
    if (thrown) panic = std::move(thrown);
    if (message && receiver_gone) {
      if (!message->has_value()) undelivered = std::move(message);
    } else if (message) {
      queue.push_back(std::move(*message));
    }
    if (last || receiver_gone) {
      pump = Pump::kDone;
      finished = std::move(producer);
    }
    if (finished || undelivered) {
      // The producer's inputs and the log event are dealt with outside the lock.
      lock.unlock();
      finished.reset();
      if (undelivered) report_undelivered(*undelivered);
      lock.lock();
    }
    stepping = false;
    changed.notify_all();
  }

  void report_undelivered(const Result<BatchPtr>& message) const {
    const Error& error = message.error();
    if (error.to_string().find("channel closed") != std::string::npos) return;
    ZORV_ERROR(options.log_target,
               "channel was closed by receiver, but error occurred in background thread: {}",
               error.debug());
  }

  void run_job() {
    std::unique_lock lock(mutex);
    if (pump != Pump::kScheduled) return;  // a consumer ran the step itself meanwhile
    pump = Pump::kRunning;
    while (true) {
      step(lock);
      if (pump == Pump::kDone) return;
      if (full()) {
        pump = Pump::kIdle;
        changed.notify_all();
        return;
      }
    }
  }
};

class ChannelStream final : public RecordBatchStream {
 public:
  ChannelStream(std::shared_ptr<State> state, SchemaPtr schema)
      : state_(std::move(state)), schema_(std::move(schema)) {}

  // A queued step is cancelled (its job finds nothing to do) and a running one is waited for, so
  // no producer work outlives the stream.
  ~ChannelStream() override {
    std::unique_ptr<ChannelProducer> parked;
    {
      std::unique_lock lock(state_->mutex);
      state_->receiver_gone = true;
      state_->queue.clear();
      state_->changed.wait(lock, [&] { return !state_->stepping; });
      if (state_->pump != Pump::kDone) {
        state_->pump = Pump::kDone;
        parked = std::move(state_->producer);
      }
    }
  }

  SchemaPtr schema() const override { return schema_; }

  std::optional<Result<BatchPtr>> next() override {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    while (true) {
      if (s.panic && !panic_reported_) {
        panic_reported_ = true;
        return Result<BatchPtr>(std::unexpected(Error::execution(
            "ExecNode(" + s.options.node_name + "): thread panicked: " + *s.panic)));
      }
      if (!s.queue.empty()) {
        Result<BatchPtr> item = std::move(s.queue.front());
        s.queue.pop_front();
        if (s.pump == Pump::kIdle) s.schedule(lock);
        return item;
      }
      if (s.pump == Pump::kDone) return std::nullopt;
      if (s.pump == Pump::kRunning) {
        s.changed.wait(lock);
        continue;
      }
      // Queued or parked: take part instead of waiting for a thread.
      s.pump = Pump::kRunning;
      s.step(lock);
      if (s.pump != Pump::kDone) s.schedule(lock);
    }
  }

 private:
  std::shared_ptr<State> state_;
  SchemaPtr schema_;
  bool panic_reported_ = false;
};

}  // namespace

BoxedStream spawn_channel_stream(ChannelOptions options, SchemaPtr schema,
                                 std::unique_ptr<ChannelProducer> producer,
                                 std::shared_ptr<Executor> executor) {
  auto state = std::make_shared<State>();
  options.capacity = std::max<std::size_t>(options.capacity, 1);
  state->options = std::move(options);
  state->executor = std::move(executor);
  state->producer = std::move(producer);
  {
    std::unique_lock lock(state->mutex);
    state->schedule(lock);
  }
  return std::make_unique<ChannelStream>(std::move(state), std::move(schema));
}

}  // namespace platform::query
