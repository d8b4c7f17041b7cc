/*
 * Derives one extraction's memory allowance and time limit from the file's size, and words both
 * limits for error messages. It also separates the signals that count against a file from those
 * that do not.
 */
#include "nollo/ingest/extraction_limits.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nollo::ingest {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

// To one decimal, without a trailing ".0" when `whole` is false.
std::string tenths(double value, bool keep_zero) {
  // Rounding comes before the whole-number test, so 41.97 becomes 42 and prints as "42", not
  // "42.0".
  const double rounded = std::round(value * 10) / 10;
  if (!keep_zero && rounded == std::floor(rounded)) return fmt::format("{:.0f}", rounded);
  return fmt::format("{:.1f}", rounded);
}

}  // namespace

bool counts_against_file(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGABRT:
    case SIGSYS:
    case SIGTRAP:
      return true;
    default:
      return false;
  }
}

std::uint64_t default_memory_ceiling() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  std::uint64_t ceiling = 4 * kGiB;
  // sysconf gives -1 for a value it cannot supply, and the ceiling then stays at 4 GiB. With 8 GiB
  // of memory it is 2 GiB; with 1 GiB the quarter, 256 MiB, is raised to 512 MiB below.
  if (pages > 0 && page > 0) {
    ceiling =
        std::min(ceiling, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 4);
  }
  return std::max(ceiling, 512 * kMiB);
}

std::uint64_t ExtractionLimits::memory_for(std::uint64_t file_bytes) const {
  // Dividing first finds a product that would overflow and pins it to the maximum; the inner max
  // avoids dividing by zero. At 48 per byte, 20,000,000 bytes scale to 960,000,000.
  const std::uint64_t scaled = file_bytes > std::numeric_limits<std::uint64_t>::max() /
                                                std::max<std::uint64_t>(memory_per_file_byte, 1)
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : file_bytes * memory_per_file_byte;
  // A ceiling set below the floor gives way to the floor.
  return std::min(std::max(memory_floor, scaled), std::max(memory_ceiling, memory_floor));
}

std::chrono::milliseconds ExtractionLimits::time_for(std::uint64_t file_bytes) const {
  // In milliseconds per byte, as a double: a file of any size gets a finite, growing limit.
  const double extra =
      static_cast<double>(time_per_mb.count()) * (static_cast<double>(file_bytes) / 1'000'000.0);
  // Converting a double beyond int64's range is undefined, so the value is capped before the cast.
  const double capped = std::min(extra, 1e15);
  return time_base + std::chrono::milliseconds(static_cast<std::int64_t>(capped));
}

std::string format_time_limit(std::chrono::milliseconds limit) {
  return tenths(static_cast<double>(limit.count()) / 1000.0, /*keep_zero=*/false) + " s";
}

std::string format_memory_limit(std::uint64_t bytes) {
  const double value = static_cast<double>(bytes);
  if (bytes >= kGiB) return tenths(value / static_cast<double>(kGiB), /*keep_zero=*/true) + " GiB";
  return tenths(value / static_cast<double>(kMiB), /*keep_zero=*/true) + " MiB";
}

}  // namespace nollo::ingest
