/*
 * Splits both texts into their dot-separated numbers and compares these from left to right, the
 * first difference deciding.
 */
#include "nollo/version.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace nollo {
namespace {

// The dot-separated numbers of `text`; none when a part is empty or not all digits.
std::optional<std::vector<std::uint64_t>> numbers_of(std::string_view text) {
  std::vector<std::uint64_t> numbers;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // For an unsigned value from_chars takes no sign or space and reports overflow, so "+1" or a
    // number past 64 bits makes the whole text no version. A trailing dot does the same, since it
    // leaves an empty part.
    if (part.empty() || error != std::errc() || end != part.data() + part.size()) {
      return std::nullopt;
    }
    numbers.push_back(value);
    if (dot == std::string_view::npos) return numbers;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

bool is_older_version(std::string_view recorded, std::string_view current) {
  const auto now = numbers_of(current);
  if (!now) return false;
  const auto then = numbers_of(recorded);
  if (!then) return true;
  const std::size_t length = std::max(then->size(), now->size());
  for (std::size_t i = 0; i < length; ++i) {
    // The shorter version is padded with zeros, so "1.2" against "1.2.0" finds no difference and
    // is not older.
    const std::uint64_t a = i < then->size() ? (*then)[i] : 0;
    const std::uint64_t b = i < now->size() ? (*now)[i] : 0;
    if (a != b) return a < b;
  }
  return false;
}

}  // namespace nollo
