/*
 * Checks the conversion of clock times to nanoseconds since the epoch, and the helpers that read
 * the current time.
 */
#include "vrell_core/utils/temporal.hpp"

#include <gtest/gtest.h>

namespace vrell_core::utils::temporal {
namespace {

using std::chrono::system_clock;

TEST(TimestampToNanos, CountsFromTheEpoch) {
  EXPECT_EQ(timestamp_to_nanos(system_clock::time_point{}), 0u);
  EXPECT_EQ(timestamp_to_nanos(system_clock::time_point{std::chrono::seconds(1)}), 1'000'000'000u);
  EXPECT_EQ(timestamp_to_nanos(system_clock::time_point{std::chrono::milliseconds(1500)}),
            1'500'000'000u);
  const auto late = system_clock::time_point{std::chrono::seconds(4'000'000'000)};
  // The cast must come before the multiplication. Both literals are 32-bit unsigned on the usual
  // platforms, and their product would wrap.
  EXPECT_EQ(timestamp_to_nanos(late),
            static_cast<unsigned __int128>(4'000'000'000u) * 1'000'000'000u);
}

TEST(TimestampToNanos, DefaultsToNow) {
  const auto before = timestamp_to_nanos(system_clock::now());
  const auto now = timestamp_to_nanos();
  // Two readings may fall on the same tick, so equality is allowed.
  EXPECT_GE(now, before);
}

TEST(UtcNow, ReadsTheSystemClock) {
  const auto before = std::chrono::time_point_cast<std::chrono::nanoseconds>(system_clock::now());
  const UtcDateTime now = utc_now();
  EXPECT_GE(now, before);
  // A calendar date needs whole days. The year check would expose a wrong unit or epoch.
  const auto day = std::chrono::floor<std::chrono::days>(now);
  EXPECT_GE(std::chrono::year_month_day(day).year(), std::chrono::year(2024));
}

}  // namespace
}  // namespace vrell_core::utils::temporal
