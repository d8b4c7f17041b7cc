#pragma once
// Captures the log events of a test process: one subscriber is installed on first use and keeps
// every event until take() hands them over.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/log.hpp"

namespace nodrin::testing {

struct LogLine {
  platform::log::Level level;
  std::string target;
  std::string message;
};

class LogCapture : public platform::log::Subscriber {
 public:
  /// The process's capture, installed on the first call.
  static LogCapture& instance() {
    static std::shared_ptr<LogCapture> capture = [] {
      auto made = std::make_shared<LogCapture>();
      platform::log::install(made);
      return made;
    }();
    return *capture;
  }

  bool enabled(platform::log::Level, std::string_view) const override { return true; }

  void event(const platform::log::Event& event) override {
    std::lock_guard lock(mutex_);
    lines_.push_back({event.level, std::string(event.target), std::string(event.message)});
  }

  /// The events since the last call, oldest first.
  std::vector<LogLine> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

  /// The messages since the last call that start with `prefix` (all when empty).
  std::vector<std::string> take_messages(std::string_view prefix = {}) {
    std::vector<std::string> out;
    for (auto& line : take()) {
      if (line.message.starts_with(prefix)) out.push_back(std::move(line.message));
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<LogLine> lines_;
};

}  // namespace nodrin::testing
