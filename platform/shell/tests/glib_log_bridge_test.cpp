#include "platform/shell/glib_log_bridge.hpp"

#include <glib.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/log.hpp"

namespace {

using platform::log::Level;

struct Seen {
  Level level;
  std::string target;
  std::string message;
  bool operator==(const Seen&) const = default;
};

class Capture : public platform::log::Subscriber {
 public:
  bool enabled(Level level, std::string_view target) const override {
    return target.starts_with("BridgeTest") && level >= Level::kDebug;
  }
  void event(const platform::log::Event& event) override {
    std::lock_guard lock(mutex_);
    seen_.push_back({event.level, std::string(event.target), std::string(event.message)});
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// The subscriber and the bridge are process-wide, so one test covers their whole life.
TEST(GlibLogBridge, LibraryMessagesBecomeEventsOfTheSubscriber) {
  auto capture = std::make_shared<Capture>();
  ASSERT_TRUE(platform::log::install(capture));
  ASSERT_TRUE(platform::shell::install_glib_log_bridge());
  EXPECT_FALSE(platform::shell::install_glib_log_bridge()) << "one writer per process";

  g_log("BridgeTest", G_LOG_LEVEL_WARNING, "disk %s", "slow");
  g_log("BridgeTest-Sub", G_LOG_LEVEL_MESSAGE, "hello");
  g_log("BridgeTest", G_LOG_LEVEL_DEBUG, "details");
  g_log("BridgeTest", G_LOG_LEVEL_CRITICAL, "assertion failed");
  g_log("OtherDomain", G_LOG_LEVEL_WARNING, "filtered out");

  EXPECT_EQ(capture->seen(), (std::vector<Seen>{{Level::kWarn, "BridgeTest", "disk slow"},
                                                {Level::kInfo, "BridgeTest-Sub", "hello"},
                                                {Level::kDebug, "BridgeTest", "details"},
                                                {Level::kError, "BridgeTest", "assertion failed"}}));
}

}  // namespace
