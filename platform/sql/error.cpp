/*
 * Builds the nesting-limit error and renders errors with their position.
 */
#include "platform/sql/error.hpp"

#include <fmt/format.h>

#include "platform/sql/limits.hpp"

namespace platform::sql {

ParserError ParserError::recursion_limit(std::uint64_t line, std::uint64_t column) {
  // The number comes from kMaxExprDepth, so at 500 the message says "more than 500 levels deep".
  return {ParserErrorKind::kRecursionLimit,
          fmt::format("the expression nests more than {} levels deep", kMaxExprDepth), line,
          column};
}

std::string ParserError::to_string() const {
  // kParser and kRecursionLimit share the prefixed form below.
  if (kind_ == ParserErrorKind::kTokenizer) {
    return fmt::format("{} at Line: {}, Column: {}", message_, line_, column_);
  }
  return fmt::format("sql parser error: {} at Line: {}, Column: {}", message_, line_, column_);
}

}  // namespace platform::sql
