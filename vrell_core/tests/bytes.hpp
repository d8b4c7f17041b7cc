/*
 * Converts between hex text and byte vectors, so that a test can spell out a binary layout and
 * compare it in readable form.
 */
#pragma once
// Byte strings for format tests, written as hex text ("01 00 3a").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrell_core::testing {

inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  int nibbles = 0;
  std::uint8_t current = 0;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      // Skipped characters do not end a byte, so "0 1" and "01" both give the single byte 1.
      continue;
    }
    current = static_cast<std::uint8_t>(current << 4 | v);
    if (++nibbles == 2) {
      out.push_back(current);
      nibbles = 0;
      current = 0;
    }
  }
  // A lone last digit is dropped: "01 0" gives one byte.
  return out;
}

inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace vrell_core::testing
