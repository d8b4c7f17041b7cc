/*
 * Decodes UTF-16 through a single loop, decode(), that the lossy and strict functions share and
 * that differs between them only at an unpaired surrogate. The byte version first assembles code
 * units in the requested order and then takes the lossy path.
 */
#include "platform/text/utf16.hpp"

#include <vector>

#include "platform/text/utf8.hpp"

namespace platform::text {
namespace {

bool is_high(std::uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(std::uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Appends the characters of `units`; false at the first unpaired surrogate when `strict`.
bool decode(std::span<const std::uint16_t> units, bool strict, std::string& out) {
  // One byte per unit is enough for ASCII; other text makes the string grow.
  out.reserve(out.size() + units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint16_t u = units[i];
    // A high surrogate without a low one after it consumes only itself: D83D 0041 gives U+FFFD and
    // then "A".
    if (is_high(u) && i + 1 < units.size() && is_low(units[i + 1])) {
      append_utf8(out,
                  0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      // Skips the low half, which would otherwise be met again as an unpaired surrogate.
      ++i;
    } else if (is_high(u) || is_low(u)) {
      // Leaves the text decoded so far in out; the strict caller discards it.
      if (strict) return false;
      append_utf8(out, kReplacementCharacter);
    } else {
      append_utf8(out, u);
    }
  }
  return true;
}

}  // namespace

std::string utf16_to_utf8_lossy(std::span<const std::uint16_t> units) {
  std::string out;
  decode(units, /*strict=*/false, out);
  return out;
}

std::optional<std::string> utf16_to_utf8_strict(std::span<const std::uint16_t> units) {
  std::string out;
  if (!decode(units, /*strict=*/true, out)) return std::nullopt;
  return out;
}

std::string utf16_bytes_to_utf8_lossy(std::string_view bytes, bool big_endian) {
  std::vector<std::uint16_t> units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<std::uint8_t>(bytes[i]);
    const auto b = static_cast<std::uint8_t>(bytes[i + 1]);
    // The bytes 00 41 give 0x0041 in big-endian order and 0x4100 in little-endian order.
    units.push_back(static_cast<std::uint16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
  }
  std::string out = utf16_to_utf8_lossy(units);
  if (bytes.size() % 2 != 0) append_utf8(out, kReplacementCharacter);
  return out;
}

}  // namespace platform::text
