#pragma once
// The quoted form of a text in log and progress lines: wrapped in double quotes, with quotes,
// backslashes, control characters and bytes that are not valid UTF-8 escaped.

#include <string>
#include <string_view>

namespace nodrin {

/// `text` in double quotes; \" \\ \n \r \t and \0 as such, other control characters as \u{XX},
/// and each byte of an invalid UTF-8 sequence as \xXX.
std::string quoted(std::string_view text);

/// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);

/// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

}  // namespace nodrin
