#pragma once
// Hard limits of the SQL parser. SQL texts come from users and callers, so every limit ends a
// parse with a ParserError of kind kRecursionLimit instead of exhausting the stack: both the
// parser and everything that walks the tree it produces recurse once per level.

#include <cstddef>

namespace platform::sql {

/// The deepest expression tree the parser builds, counting every node on the longest path from
/// the root (a chain of 400 ANDs is 400 deep, so are 400 nested parentheses). The parser's own
/// recursion is bounded by the same number. Walkers of a parsed tree may rely on it.
inline constexpr std::size_t kMaxExprDepth = 500;

/// The most tokens one text may hold; longer texts are refused before parsing.
inline constexpr std::size_t kMaxTokens = 1'000'000;

}  // namespace platform::sql
