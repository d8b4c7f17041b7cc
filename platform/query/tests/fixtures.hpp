#pragma once
// Small builders of Arrow data and a thread pool for the engine's tests.

#include <arrow/api.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/query/context.hpp"
#include "platform/query/executor.hpp"
#include "platform/query/stream.hpp"

namespace platform::query::testing {

template <typename Builder, typename T>
std::shared_ptr<arrow::Array> build(const std::vector<std::optional<T>>& values) {
  Builder b;
  for (const auto& v : values) {
    if (v) {
      (void)b.Append(*v);
    } else {
      (void)b.AppendNull();
    }
  }
  return b.Finish().ValueOrDie();
}

inline std::shared_ptr<arrow::Array> ints(const std::vector<std::optional<int64_t>>& v) {
  return build<arrow::Int64Builder>(v);
}
inline std::shared_ptr<arrow::Array> ints32(const std::vector<std::optional<int32_t>>& v) {
  return build<arrow::Int32Builder>(v);
}
inline std::shared_ptr<arrow::Array> doubles(const std::vector<std::optional<double>>& v) {
  return build<arrow::DoubleBuilder>(v);
}
inline std::shared_ptr<arrow::Array> bools(const std::vector<std::optional<bool>>& v) {
  return build<arrow::BooleanBuilder>(v);
}
inline std::shared_ptr<arrow::Array> strings(const std::vector<std::optional<std::string>>& v) {
  return build<arrow::StringBuilder>(v);
}

/// A batch of the named columns.
inline BatchPtr batch(std::vector<std::pair<std::string, std::shared_ptr<arrow::Array>>> cols) {
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  int64_t rows = 0;
  for (auto& [name, array] : cols) {
    fields.push_back(arrow::field(name, array->type()));
    rows = array->length();
    arrays.push_back(array);
  }
  return arrow::RecordBatch::Make(arrow::schema(fields), rows, arrays);
}

/// The values of an Int64 column of every batch, in order (null as nullopt).
inline std::vector<std::optional<int64_t>> int_column(const std::vector<BatchPtr>& batches,
                                                      const std::string& name) {
  std::vector<std::optional<int64_t>> out;
  for (const auto& b : batches) {
    const auto& a = static_cast<const arrow::Int64Array&>(*b->GetColumnByName(name));
    for (int64_t i = 0; i < a.length(); ++i) {
      out.push_back(a.IsNull(i) ? std::nullopt : std::optional<int64_t>(a.Value(i)));
    }
  }
  return out;
}

/// A fixed set of threads over one queue, joined on destruction after the queued jobs ran. It
/// is owned by the test; executor() hands out a non-owning handle, so the pool is never destroyed
/// by one of its own jobs.
class TestPool final : public Executor {
 public:
  explicit TestPool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
  }
  ~TestPool() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : workers_) t.join();
  }
  std::shared_ptr<Executor> executor() {
    return std::shared_ptr<Executor>(std::shared_ptr<void>(), this);
  }

  void spawn(std::move_only_function<void()> job) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  void run() {
    while (true) {
      std::move_only_function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

/// A task context over `executor` with an unbounded pool (or the given one).
inline std::shared_ptr<TaskContext> task_context(std::shared_ptr<Executor> executor,
                                                 RuntimeConfig runtime = {},
                                                 SessionConfig session = {}) {
  auto env = RuntimeEnv::make(std::move(runtime));
  return std::make_shared<TaskContext>(session, *env, std::move(executor));
}

}  // namespace platform::query::testing
