#pragma once
// The engine's conversion of parsed SQL expressions into logical expressions, with a context
// provider that resolves the names the engine does not know itself (functions beyond the
// built-in ones, tables).
//
// Rules: an unquoted name is folded to lower case, a quoted one kept; a dotted name is a column
// followed by struct-field accesses; numbers are Int64 (Float64 when they do not fit or have a
// fraction), quoted texts Utf8; operators, IS tests, IN lists, BETWEEN, LIKE / ILIKE, CAST and
// typed strings map onto their nodes; calls resolve built-in functions first, then the provider.
//
// Errors: Schema for unknown columns; Plan "Invalid function '<name>'" and for wrong argument
// counts; NotImplemented for forms the logical tree does not have (CASE, subqueries, named
// arguments, ...); the provider's errors for table references; Plan for nesting deeper than
// the parser's limit.
//
// Thread-safety: a function of its arguments; the provider is borrowed for the call.

#include <arrow/type.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/query/error.hpp"
#include "platform/query/expr.hpp"
#include "platform/query/function.hpp"
#include "platform/query/optimizer.hpp"
#include "platform/sql/ast.hpp"

namespace platform::query {

class ContextProvider {
 public:
  virtual ~ContextProvider() = default;
  /// A function that is not built in, or null.
  virtual std::shared_ptr<const ScalarFunction> get_function(std::string_view name) const = 0;
  /// The table a subquery names; errors when there is none.
  [[nodiscard]] virtual Result<void> get_table(const sql::ObjectName& name) const = 0;
  virtual const ConfigOptions& options() const = 0;
};

/// State of one conversion.
struct PlannerContext {
  std::size_t depth = 0;
};

[[nodiscard]] Result<Expr> sql_to_expr(const sql::Expr& expr, const arrow::Schema& schema,
                                       const ContextProvider& provider, PlannerContext& context);

/// The engine's Arrow type for a SQL type (INT -> Int32, VARCHAR -> Utf8, TIMESTAMP(3) ->
/// Timestamp(Millisecond), DECIMAL(p, s) -> Decimal128(p, s), ...). Errors: NotImplemented for
/// other types, Plan for a precision or scale out of range.
[[nodiscard]] Result<DataTypePtr> sql_type_to_arrow(const sql::DataType& type);

/// The time unit of a TIME / TIMESTAMP precision: 0 seconds, 3 milliseconds, 6 microseconds,
/// 9 nanoseconds; nothing for any other precision.
std::optional<arrow::TimeUnit::type> time_unit_of_precision(std::uint64_t precision);

/// A column name as the engine reads it from SQL: folded to lower case unless quoted.
std::string normalize_ident(const sql::Ident& ident);

}  // namespace platform::query
