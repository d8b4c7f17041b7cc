#include "nollo/text_process/heading_bounds.hpp"

#include <algorithm>

#include "platform/text/utf8.hpp"

namespace nollo::text_process {

std::string bounded_heading(std::string_view heading, std::size_t max_bytes) {
  if (heading.size() <= max_bytes) return std::string(heading);
  std::size_t end = 0;
  while (end < heading.size()) {
    const std::size_t next = end + platform::text::decode_utf8(heading, end).length;
    if (next > max_bytes) break;
    end = next;
  }
  return std::string(heading.substr(0, end));
}

std::uint64_t HeadingBudget::limit() const {
  return std::max(kHeadingFloorBytes, text_bytes_.load(std::memory_order_relaxed));
}

namespace {

// Fits `title` and `path` into `left` bytes as HeadingBudget::fit says; returns the bytes kept.
std::uint64_t fit_into(std::uint64_t left, std::string& title, std::vector<std::string>& path) {
  const std::uint64_t had = left;
  // Keeps `entry` whole, or cut to what is left; false once nothing outside it may stay.
  const auto take = [&left](std::string& entry) {
    if (entry.size() <= left) {
      left -= entry.size();
      return true;
    }
    entry = bounded_heading(entry, static_cast<std::size_t>(left));
    left -= entry.size();
    return false;
  };
  std::size_t first = path.size();  // the outermost entry kept
  bool room = true;
  while (room && first > 0) {
    --first;
    room = take(path[first]);
    if (!room && path[first].empty()) ++first;  // cut to nothing
  }
  path.erase(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(first));
  if (room) {
    take(title);
  } else {
    title.clear();
  }
  return had - left;
}

}  // namespace

void HeadingBudget::fit(std::string& title, std::vector<std::string>& path) {
  std::uint64_t whole = title.size();
  for (const std::string& entry : path) whole += entry.size();
  std::uint64_t used = used_.load(std::memory_order_relaxed);
  while (true) {
    const std::uint64_t cap = limit();
    const std::uint64_t left = cap > used ? cap - used : 0;
    if (whole <= left) {
      if (used_.compare_exchange_weak(used, used + whole, std::memory_order_relaxed)) return;
      continue;
    }
    // Fitted on copies: another thread may take from the budget first, and the fit is redone.
    std::string fitted_title = title;
    std::vector<std::string> fitted_path = path;
    const std::uint64_t kept = fit_into(left, fitted_title, fitted_path);
    if (used_.compare_exchange_weak(used, used + kept, std::memory_order_relaxed)) {
      title = std::move(fitted_title);
      path = std::move(fitted_path);
      return;
    }
  }
}

}  // namespace nollo::text_process
