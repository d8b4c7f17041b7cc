/*
 * Tests the logging macros, spans and the process-wide subscriber through a subscriber that
 * records what reaches it. The macros first ask its enabled, and just for an accepted level and
 * target do they build the message and call event. ScopedSubscriber swaps the process-wide
 * subscriber for the length of a block, so the tests do not depend on one another's leftovers.
 */
#include "platform/log/log.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/log_capture.hpp"

namespace {

using platform::log::Level;

// Holds copies of the texts and span names, because the checks run after the logging calls have
// returned and the spans are gone.
struct Captured {
  Level level;
  std::string target;
  std::string message;
  std::vector<std::string> spans;
};

class CapturingSubscriber : public platform::log::Subscriber {
 public:
  // Takes INFO and above for targets beginning with "app", so "app::io" passes while "other" does
  // not.
  bool enabled(Level level, std::string_view target) const override {
    return level >= Level::kInfo && target.starts_with("app");
  }
  void event(const platform::log::Event& event) override {
    Captured c{event.level, std::string(event.target), std::string(event.message), {}};
    for (const auto* span : event.spans) c.spans.push_back(span->name);
    events.push_back(std::move(c));
  }
  std::vector<Captured> events;
};

// The subscriber is process-wide, so one test covers the whole life of the facade (from none
// installed; the scope puts back whatever an earlier test of the process left).
TEST(LogFacade, DropsUntilInstalledThenFiltersAndCarriesSpans) {
  platform::testing::ScopedSubscriber none(nullptr);
  int formatted = 0;
  // Counts how often a macro evaluates its arguments; a message that is filtered out must leave
  // the count at 0.
  auto count = [&] { ++formatted; return 1; };
  ZORV_INFO("app", "before install {}", count());
  EXPECT_EQ(formatted, 0) << "nothing is formatted without a subscriber";

  auto subscriber = std::make_shared<CapturingSubscriber>();
  ASSERT_TRUE(platform::log::install(subscriber));
  // A second install is refused and the first subscriber stays in place.
  EXPECT_FALSE(platform::log::install(std::make_shared<CapturingSubscriber>()));

  // One call fails on the level and the next on the target, so both halves of the filter are seen
  // to stop the formatting.
  ZORV_DEBUG("app", "too verbose {}", count());
  ZORV_INFO("other", "wrong target {}", count());
  EXPECT_EQ(formatted, 0);

  int field_builds = 0;
  {
    // The fields come from a callback, so a span that is filtered out costs no building of them:
    // of the two callbacks here just the one of "read" runs.
    platform::log::Span outer(Level::kInfo, "app::io", "read", [&] {
      ++field_builds;
      return std::vector<platform::log::Field>{{"path", "a.bin"}};
    });
    // TRACE is below the subscriber's level, so this span stays inactive and is missing from the
    // event's span list below.
    platform::log::Span hidden(Level::kTrace, "app::io", "inner", [&] {
      ++field_builds;
      return std::vector<platform::log::Field>{};
    });
    EXPECT_TRUE(outer.active());
    EXPECT_FALSE(hidden.active());
    ZORV_WARN("app::io", "short read of {} bytes", 3);
  }
  // Both spans have ended with the block, so this event has to arrive without spans.
  ZORV_ERROR("app", "after spans");

  EXPECT_EQ(field_builds, 1);
  ASSERT_EQ(subscriber->events.size(), 2u);
  EXPECT_EQ(subscriber->events[0].message, "short read of 3 bytes");
  EXPECT_EQ(subscriber->events[0].level, Level::kWarn);
  EXPECT_EQ(subscriber->events[0].spans, std::vector<std::string>{"read"});
  EXPECT_TRUE(subscriber->events[1].spans.empty());
}

TEST(LogFacade, AScopedSubscriberReplacesTheInstalledOneAndPutsItBack) {
  platform::testing::ScopedSubscriber outer(std::make_shared<CapturingSubscriber>());
  auto first = std::make_shared<CapturingSubscriber>();
  auto second = std::make_shared<CapturingSubscriber>();
  {
    platform::testing::ScopedSubscriber scope(first);
    EXPECT_FALSE(platform::log::install(second)) << "the scoped one counts as installed";
    {
      platform::testing::ScopedSubscriber inner(second);
      ZORV_INFO("app", "to the second");
      // Declared after inner and so destroyed before it: the second subscriber returns for a
      // moment, then the first, which gets the message after the block.
      platform::testing::ScopedSubscriber none(nullptr);
      ZORV_INFO("app", "to nobody");
    }
    ZORV_INFO("app", "to the first");
  }
  ASSERT_EQ(first->events.size(), 1u);
  EXPECT_EQ(first->events[0].message, "to the first");
  ASSERT_EQ(second->events.size(), 1u);
  EXPECT_EQ(second->events[0].message, "to the second");
}

}  // namespace
