#pragma once
// A process-wide logging subscriber for tests that check spans: it records, for every event, the
// message and the names of the spans around it.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/log.hpp"

namespace vrell_core::testing {

struct CapturedEvent {
  std::string message;
  std::vector<std::string> spans;
};

class CaptureSubscriber final : public platform::log::Subscriber {
 public:
  bool enabled(platform::log::Level, std::string_view) const override { return true; }
  void event(const platform::log::Event& e) override {
    CapturedEvent captured{std::string(e.message), {}};
    for (const auto* span : e.spans) captured.spans.push_back(span->name);
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(captured));
  }
  std::vector<CapturedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
};

/// Installs the capturing subscriber on first use (the facade keeps the first one installed).
inline CaptureSubscriber& log_capture() {
  static const std::shared_ptr<CaptureSubscriber> subscriber = [] {
    auto s = std::make_shared<CaptureSubscriber>();
    platform::log::install(s);
    return s;
  }();
  return *subscriber;
}

}  // namespace vrell_core::testing
