#pragma once
// The quoted debug form of a text, for log lines and debug forms of values: wrapped in double
// quotes, with quotes, backslashes and control characters escaped. Pure.

#include <string>
#include <string_view>

namespace platform::text {

/// What happens to bytes that do not form valid UTF-8.
enum class InvalidUtf8 {
  kAsIs,        ///< copied unchanged (the text is quoted byte by byte)
  kHexEscaped,  ///< each byte of a maximal invalid sequence written as \xXX
};

/// `text` in double quotes; \" \\ \n \r \t and \0 for those characters, \u{hex} for other
/// control characters (below U+0020 and U+007F); everything else as it is.
std::string debug_quoted(std::string_view text, InvalidUtf8 invalid = InvalidUtf8::kAsIs);

}  // namespace platform::text
