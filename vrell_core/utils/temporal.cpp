/*
 * Reads the system clock and turns a time point into a 128-bit count of nanoseconds.
 */
#include "vrell_core/utils/temporal.hpp"

namespace vrell_core::utils::temporal {

UtcDateTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

unsigned __int128 timestamp_to_nanos(std::optional<std::chrono::system_clock::time_point> time) {
  const auto since_epoch = time.value_or(std::chrono::system_clock::now()).time_since_epoch();
  // A time 1.5 s after the epoch splits into 1 and 500,000,000, giving 1,500,000,000.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return static_cast<unsigned __int128>(seconds.count()) * 1'000'000'000u +
         static_cast<unsigned __int128>(nanos.count());
}

}  // namespace vrell_core::utils::temporal
