#pragma once
// Captures the log events of a test process. One capture is shared by every test of the process;
// tests clear it with take() before the code under test runs, or pick their own lines out of
// lines(). A test that needs another subscriber (or none) for a while puts it in place with a
// ScopedSubscriber, which restores the previous one when the test ends.
// Thread-safe.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/log/log.hpp"

namespace platform::testing {

struct LogLine {
  platform::log::Level level;
  std::string target;
  std::string message;
  std::vector<std::string> spans;  // names of the spans around the event, outermost first
};

class LogCapture final : public platform::log::Subscriber {
 public:
  /// The process's capture, installed by the call unless another subscriber is in place.
  static LogCapture& instance() {
    static const std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
    (void)platform::log::install(capture);  // again after a ScopedSubscriber without one ended
    return *capture;
  }

  bool enabled(platform::log::Level, std::string_view) const override { return true; }

  void event(const platform::log::Event& event) override {
    LogLine line{event.level, std::string(event.target), std::string(event.message), {}};
    for (const auto* span : event.spans) line.spans.push_back(span->name);
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }

  /// The events since the last take(), oldest first, left in place.
  std::vector<LogLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  /// The events since the last call, oldest first.
  std::vector<LogLine> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

  /// The messages since the last take that start with `prefix` (all when empty).
  std::vector<std::string> take_messages(std::string_view prefix = {}) {
    std::vector<std::string> out;
    for (auto& line : take()) {
      if (line.message.starts_with(prefix)) out.push_back(std::move(line.message));
    }
    return out;
  }

  /// The messages since the last take of lines with this target and level.
  std::vector<std::string> take_messages(std::string_view target, platform::log::Level level) {
    std::vector<std::string> out;
    for (auto& line : take()) {
      if (line.target == target && line.level == level) out.push_back(std::move(line.message));
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

/// Makes `subscriber` (null: none) the process's subscriber for the life of the object, and puts
/// back the one it replaced afterwards.
class ScopedSubscriber {
 public:
  explicit ScopedSubscriber(std::shared_ptr<platform::log::Subscriber> subscriber)
      : previous_(platform::log::replace_for_testing(std::move(subscriber))) {}
  ~ScopedSubscriber() { (void)platform::log::replace_for_testing(std::move(previous_)); }
  ScopedSubscriber(const ScopedSubscriber&) = delete;
  ScopedSubscriber& operator=(const ScopedSubscriber&) = delete;

 private:
  std::shared_ptr<platform::log::Subscriber> previous_;
};

}  // namespace platform::testing
