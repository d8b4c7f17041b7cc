#pragma once
// The quoted form of a text in the task graph's log and progress lines (and the indexing lines
// beside them): wrapped in double quotes, with quotes, backslashes, control characters and bytes
// that are not valid UTF-8 escaped. UTF-8 checks themselves are platform/text/utf8.hpp's.

#include <string>
#include <string_view>

namespace nodrin {

/// `text` in double quotes; \" \\ \n \r \t and \0 as such, other control characters as \u{XX},
/// and each byte of an invalid UTF-8 sequence as \xXX.
std::string quoted(std::string_view text);

}  // namespace nodrin
