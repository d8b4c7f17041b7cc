#pragma once
// Lowering of logical expressions to Arrow expressions, against the schema they will be bound to.
//
// Mapping: columns are field references (a chain of struct-field accesses on a column becomes a
// nested reference); comparisons, arithmetic and AND / OR / NOT map onto Arrow's functions
// (and_kleene, or_kleene, invert: SQL's three-valued logic); % calls remainder; || joins
// strings; IS TRUE / FALSE and their negations combine the operand with is_valid / is_null, so
// that a null operand gives false (true for the negations); BETWEEN becomes two comparisons;
// IN lists of literals become is_in with SQL's null semantics, other lists a chain of
// comparisons; LIKE becomes match_like (the pattern must be a literal text); CAST a safe cast.
// Untyped null literals meeting a boolean operator become boolean nulls.
//
// Errors: Schema "No field named <name>. Valid fields are <names>." for a missing column or
// struct child; NotImplemented for a LIKE whose pattern is not a literal text; errors of a
// function's lowering.
//
// Thread-safety: a pure function.

#include <arrow/compute/expression.h>
#include <arrow/type.h>

#include <memory>
#include <vector>

#include "platform/query/error.hpp"
#include "platform/query/expr.hpp"
#include "platform/query/function.hpp"

namespace platform::query {

struct Lowered {
  arrow::compute::Expression expr;
  /// The functions Arrow lacks that the expression calls (each once), for the evaluating
  /// registry.
  std::vector<std::shared_ptr<const ScalarFunction>> udfs;
};

[[nodiscard]] Result<Lowered> lower(const Expr& expr, const arrow::Schema& schema);

}  // namespace platform::query
