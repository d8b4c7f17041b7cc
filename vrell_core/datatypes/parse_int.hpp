#pragma once
// Decimal integer parsing with the texts the logical-type grammar reports: an optional sign
// ("+" always, "-" for signed types) followed by at least one decimal digit; digits are taken
// from left to right and the first failure (an invalid digit, or leaving the type's range) is
// reported.
//
// Thread-safety: pure functions.

#include <concepts>
#include <limits>
#include <optional>
#include <string_view>

namespace vrell_core::datatypes {

inline constexpr std::string_view kIntEmpty = "cannot parse integer from empty string";
inline constexpr std::string_view kIntInvalidDigit = "invalid digit found in string";
inline constexpr std::string_view kIntTooLarge = "number too large to fit in target type";
inline constexpr std::string_view kIntTooSmall = "number too small to fit in target type";

/// Parses `text` as a T. On failure returns none and sets `*error` to one of the texts above.
template <std::integral T>
std::optional<T> parse_int(std::string_view text, std::string_view* error) {
  if (text.empty()) {
    *error = kIntEmpty;
    return std::nullopt;
  }
  bool negative = false;
  std::string_view digits = text;
  if (digits.front() == '+' || (std::is_signed_v<T> && digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
    if (digits.empty()) {
      *error = kIntInvalidDigit;
      return std::nullopt;
    }
  }
  T value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      *error = kIntInvalidDigit;
      return std::nullopt;
    }
    const T digit = static_cast<T>(c - '0');
    if (negative) {
      if (value < (std::numeric_limits<T>::min() + digit) / 10) {
        *error = kIntTooSmall;
        return std::nullopt;
      }
      value = static_cast<T>(value * 10 - digit);
    } else {
      if (value > (std::numeric_limits<T>::max() - digit) / 10) {
        *error = kIntTooLarge;
        return std::nullopt;
      }
      value = static_cast<T>(value * 10 + digit);
    }
  }
  return value;
}

}  // namespace vrell_core::datatypes
