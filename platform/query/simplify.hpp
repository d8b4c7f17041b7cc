#pragma once
// Simplification and coercion of logical expressions, with the types of the schema they will be
// evaluated on.
//
// simplify(): constant folding (every subexpression without columns and without volatile calls
// is evaluated once and becomes a literal: "1 = 1" is the literal true) and the algebraic rules
// x AND true = x, x AND false = false, x OR false = x, x OR true = true, NOT NOT x = x. Every SQL
// form keeps its node otherwise (a BETWEEN stays a BETWEEN). A constant part whose evaluation
// fails is left as it is, so that its error surfaces when the expression runs.
//
// coerce(): checks that the expression plans over the schema (columns exist, operand types
// meet a kernel); Arrow's binding then inserts the implicit casts. The expression is returned
// unchanged.
//
// Thread-safety: pure functions.

#include "platform/query/error.hpp"
#include "platform/query/expr.hpp"

namespace platform::query {

[[nodiscard]] Result<Expr> simplify(const Expr& expr, const SchemaPtr& schema);

[[nodiscard]] Result<Expr> coerce(const Expr& expr, const SchemaPtr& schema);

/// The literal value of evaluating a column-free expression. Errors: those of planning and
/// evaluating it.
[[nodiscard]] Result<ScalarPtr> evaluate_constant(const Expr& expr);

}  // namespace platform::query
