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

std::uint64_t HeadingBudget::limit() const { return std::max(kHeadingFloorBytes, text_bytes_); }

void HeadingBudget::fit(std::string& title, std::vector<std::string>& path) {
  const std::uint64_t cap = limit();
  std::uint64_t left = cap > used_ ? cap - used_ : 0;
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
  used_ += had - left;
}

}  // namespace nollo::text_process
