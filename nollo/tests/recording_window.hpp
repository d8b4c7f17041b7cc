#pragma once
// A window for command tests: records the events emitted to it, and can start failing after a
// number of events the way a closed window does.

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/window.hpp"

namespace nollo::testing {

class RecordingWindow final : public platform::shell::Window {
 public:
  explicit RecordingWindow(std::optional<std::size_t> fail_after = std::nullopt)
      : fail_after_(fail_after) {}

  const std::string& label() const override { return label_; }

  platform::shell::Result<void> emit(std::string_view event,
                                     const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    if (fail_after_ && events_.size() >= *fail_after_) {
      return std::unexpected(platform::shell::Error{"window main is closed"});
    }
    events_.emplace_back(std::string(event), payload);
    return {};
  }

  std::vector<std::pair<std::string, nlohmann::ordered_json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  const std::string label_ = "main";
  const std::optional<std::size_t> fail_after_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

}  // namespace nollo::testing
