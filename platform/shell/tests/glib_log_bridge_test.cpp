/*
 * Checks that messages logged through GLib reach the process's log subscriber with their level,
 * domain and formatted text. The test installs the bridge, logs under its own two domains and
 * compares what the shared capture recorded, in order.
 */
#include "platform/shell/glib_log_bridge.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/testing/log_capture.hpp"

namespace {

using platform::log::Level;

struct Seen {
  Level level;
  std::string target;
  std::string message;
  bool operator==(const Seen&) const = default;
};

// The subscriber and the bridge are process-wide (the capture is shared with the other tests of
// this program), so one test covers their whole life.
TEST(GlibLogBridge, LibraryMessagesBecomeEventsOfTheSubscriber) {
  auto& capture = platform::testing::LogCapture::instance();
  ASSERT_TRUE(platform::shell::install_glib_log_bridge());
  EXPECT_FALSE(platform::shell::install_glib_log_bridge()) << "one writer per process";
  // Drops what was recorded up to here, so that the later take starts with the messages below.
  capture.take();

  g_log("BridgeTest", G_LOG_LEVEL_WARNING, "disk %s", "slow");
  g_log("BridgeTest-Sub", G_LOG_LEVEL_MESSAGE, "hello");
  g_log("BridgeTest", G_LOG_LEVEL_DEBUG, "details");
  g_log("BridgeTest", G_LOG_LEVEL_CRITICAL, "assertion failed");

  std::vector<Seen> seen;
  for (const auto& line : capture.take()) {
    // Anything else in the process may log into the same capture, so lines are picked by prefix,
    // which "BridgeTest-Sub" shares.
    if (line.target.starts_with("BridgeTest"))
      seen.push_back({line.level, line.target, line.message});
  }
  // GLib's message level arrives as info and critical as error.
  EXPECT_EQ(seen, (std::vector<Seen>{{Level::kWarn, "BridgeTest", "disk slow"},
                                     {Level::kInfo, "BridgeTest-Sub", "hello"},
                                     {Level::kDebug, "BridgeTest", "details"},
                                     {Level::kError, "BridgeTest", "assertion failed"}}));
}

}  // namespace
