#pragma once
// Guarantees about the values of columns in a part of the data (a batch of a file, from its page
// statistics) and the simplification of a filter under them, in Arrow's form: a value range is
// "min <= x AND x <= max", or-ed with "is_null(x)" where nulls may occur and with "x is NaN"
// where a floating-point column may hold NaN (a NaN lies in no range, and compares false with
// everything); all-null is "is_null(x)". A simplified filter that is the literal false cannot
// match a row of that part; a literal true matches every row.
//
// Thread-safety: pure functions.

#include <vector>

#include "platform/query/error.hpp"
#include "platform/query/expr.hpp"
#include "platform/query/physical_expr.hpp"

namespace platform::query {

struct Guarantee {
  enum class Kind { kAlwaysNull, kMayBeNull, kNeverNull };
  /// The column (a column reference, or struct-field accesses on one).
  Expr column;
  Kind kind = Kind::kNeverNull;
  /// The closed value interval (kMayBeNull, kNeverNull), of the column's type.
  ScalarPtr min;
  ScalarPtr max;
  /// A floating-point column whose values may also be NaN, outside the interval (kMayBeNull,
  /// kNeverNull).
  bool may_be_nan = false;
};

/// The guarantee as a boolean logical expression.
Expr guarantee_expr(const Guarantee& guarantee);

/// `filter` simplified under all of `guarantees` (Arrow's SimplifyWithGuarantee with their
/// conjunction; a guarantee of several alternatives, such as "in range or null", only where the
/// filter simplifies alike under each). Errors: a guarantee that does not bind to the filter's
/// schema; Arrow's errors.
[[nodiscard]] Result<PhysicalExpr> simplify_with_guarantees(
    const PhysicalExpr& filter, const std::vector<Guarantee>& guarantees);

}  // namespace platform::query
