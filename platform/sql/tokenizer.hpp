#pragma once
// Splits SQL text (UTF-8) into tokens, asking a dialect which characters form names. Whitespace
// and comments (-- to the end of the line, /* ... */ nested) separate tokens and are dropped; each
// token records the line and column (1-based, in characters) and the byte offset where it starts.
//
// Errors (ParserErrorKind::kTokenizer): invalid UTF-8, an unterminated string, quoted name or
// comment, a text of more than kMaxTokens tokens.
//
// Thread-safety: a function of its arguments.

#include <string_view>
#include <vector>

#include "platform/sql/dialect.hpp"
#include "platform/sql/error.hpp"
#include "platform/sql/token.hpp"

namespace platform::sql {

/// The tokens of `text`, in order, without an end marker. `dialect` is borrowed for the call.
[[nodiscard]] Result<std::vector<Token>> tokenize(const Dialect& dialect, std::string_view text);

}  // namespace platform::sql
