#pragma once
// UTF-8 decoding, validation, lossy conversion and encoding. Well-formed means what the Unicode
// standard allows: no overlong forms, no surrogates, nothing past U+10FFFF. Every function is pure.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

/// One step of decoding.
struct Decoded {
  /// The scalar value, or U+FFFD when `valid` is false.
  char32_t value = kReplacementCharacter;
  /// Bytes consumed: the whole sequence when valid; otherwise the length of its maximal
  /// well-formed prefix (at least 1), the unit one U+FFFD stands for in lossy conversion.
  std::size_t length = 1;
  bool valid = false;
};

/// Decodes the sequence starting at `text[pos]`.
/// Requires: pos < text.size().
Decoded decode_utf8(std::string_view text, std::size_t pos);

/// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

/// `text` with each maximal invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

/// Appends the UTF-8 form of `code_point`; a value that is not a scalar value (a surrogate or
/// past U+10FFFF) is written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace platform::text
