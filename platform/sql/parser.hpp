#pragma once
// The SQL parser: one statement (a query: SELECT with FROM, WHERE, GROUP BY, HAVING, set
// operations, ORDER BY, LIMIT and OFFSET) or one expression, from tokens or text.
//
// Expressions cover the usual SQL forms (operators with their precedence, IS tests, IN lists and
// subqueries, BETWEEN, LIKE / ILIKE / SIMILAR TO / RLIKE, CASE, CAST / TRY_CAST / ::, typed
// strings, function calls with named arguments, array literals and subscripts, the special forms
// EXTRACT, CEIL, FLOOR, POSITION, SUBSTRING, TRIM, OVERLAY, INTERVAL, AT TIME ZONE and COLLATE)
// so that a consumer accepting a subset can name what it refuses.
//
// The whole input must be consumed: after the statement only a ";" may follow, after an
// expression nothing (parse_leading_expression leaves the rest to its caller). Nesting deeper than kMaxExprDepth fails with kRecursionLimit.
//
// Thread-safety: functions of their arguments.

#include <string_view>
#include <vector>

#include "platform/sql/ast.hpp"
#include "platform/sql/dialect.hpp"
#include "platform/sql/error.hpp"
#include "platform/sql/query.hpp"
#include "platform/sql/token.hpp"

namespace platform::sql {

/// One statement from `tokens` (as tokenize() gives them).
[[nodiscard]] Result<Statement> parse_statement(std::vector<Token> tokens);

/// One statement from `text`, tokenised with `dialect`.
[[nodiscard]] Result<Statement> parse_statement(const Dialect& dialect, std::string_view text);

/// One expression from `text`, tokenised with `dialect`.
[[nodiscard]] Result<ExprPtr> parse_expression(const Dialect& dialect, std::string_view text);

/// The expression at the start of `tokens` and the first token after it (kEof when it takes
/// them all), for callers that name what follows an expression themselves.
struct LeadingExpression {
  ExprPtr expr{};
  Token rest{};
};
[[nodiscard]] Result<LeadingExpression> parse_leading_expression(std::vector<Token> tokens);

}  // namespace platform::sql
