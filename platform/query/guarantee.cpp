#include "platform/query/guarantee.hpp"

#include <arrow/compute/expression.h>
#include <arrow/scalar.h>

#include <algorithm>
#include <limits>

#include "platform/query/lower.hpp"

namespace platform::query {

namespace cp = arrow::compute;

Expr guarantee_expr(const Guarantee& g) {
  if (g.kind == Guarantee::Kind::kAlwaysNull) return test(TestKind::kIsNull, g.column);
  Expr out = and_(binary(g.column, Operator::kGtEq, lit(g.min)),
                  binary(g.column, Operator::kLtEq, lit(g.max)));
  // x != x holds exactly for NaN.
  if (g.may_be_nan) out = or_(std::move(out), binary(g.column, Operator::kNotEq, g.column));
  if (g.kind == Guarantee::Kind::kMayBeNull) {
    out = or_(std::move(out), test(TestKind::kIsNull, g.column));
  }
  return out;
}

namespace {

Result<cp::Expression> simplify_under(const PhysicalExpr& filter, const cp::Expression& expr,
                                      const std::vector<Expr>& guarantees) {
  if (guarantees.empty()) return expr;
  std::vector<cp::Expression> parts;
  for (const auto& g : guarantees) {
    ZORV_ASSIGN_OR_RETURN(auto lowered, lower(g, *filter.schema()));
    parts.push_back(std::move(lowered.expr));
  }
  QUERY_ARROW_ASSIGN_OR_RETURN(auto guarantee,
                               cp::and_(parts).Bind(*filter.schema(), filter.exec_context()));
  QUERY_ARROW_ASSIGN_OR_RETURN(auto simplified, cp::SimplifyWithGuarantee(expr, guarantee));
  return simplified;
}

// A literal that no row passes: false or null.
bool never_true(const cp::Expression& e) {
  const arrow::Datum* d = e.literal();
  if (!d || !d->is_scalar()) return false;
  const auto& s = *d->scalar();
  if (!s.is_valid) return true;
  return s.type->id() == arrow::Type::BOOL && !static_cast<const arrow::BooleanScalar&>(s).value;
}

// A NaN of a floating-point type.
Result<ScalarPtr> nan_of(const DataTypePtr& type) {
  switch (type->id()) {
    case arrow::Type::HALF_FLOAT:
      return std::make_shared<arrow::HalfFloatScalar>(std::uint16_t{0x7e00});
    case arrow::Type::FLOAT:
      return std::make_shared<arrow::FloatScalar>(std::numeric_limits<float>::quiet_NaN());
    case arrow::Type::DOUBLE:
      return std::make_shared<arrow::DoubleScalar>(std::numeric_limits<double>::quiet_NaN());
    default:
      return std::unexpected(Error::internal("no NaN of type " + type->ToString()));
  }
}

// The alternatives of a guarantee that may hold nulls or NaN: the range, null, NaN (as the
// known value, which Arrow folds with IEEE comparisons).
Result<std::vector<Expr>> alternatives_of(const Guarantee& g) {
  Guarantee range = g;
  range.kind = Guarantee::Kind::kNeverNull;
  range.may_be_nan = false;
  std::vector<Expr> out{guarantee_expr(range)};
  if (g.kind == Guarantee::Kind::kMayBeNull) out.push_back(test(TestKind::kIsNull, g.column));
  if (g.may_be_nan) {
    ZORV_ASSIGN_OR_RETURN(auto nan, nan_of(g.min->type));
    out.push_back(binary(g.column, Operator::kEq, lit(std::move(nan))));
  }
  return out;
}

}  // namespace

Result<PhysicalExpr> simplify_with_guarantees(const PhysicalExpr& filter,
                                              const std::vector<Guarantee>& guarantees) {
  // Arrow simplifies under a conjunction of ranges, known values and is_null tests but does not
  // look into a disjunction; a guarantee of several alternatives ("in range, or null, or NaN")
  // is therefore applied alternative by alternative. Equal outcomes, or outcomes that no row
  // passes, hold for the whole disjunction; otherwise that guarantee is dropped.
  std::vector<Expr> plain;
  std::vector<const Guarantee*> alternatives;
  for (const auto& g : guarantees) {
    if (g.kind == Guarantee::Kind::kMayBeNull ||
        (g.may_be_nan && g.kind != Guarantee::Kind::kAlwaysNull)) {
      alternatives.push_back(&g);
    } else {
      plain.push_back(guarantee_expr(g));
    }
  }
  ZORV_ASSIGN_OR_RETURN(cp::Expression current, simplify_under(filter, filter.bound(), plain));
  for (const Guarantee* g : alternatives) {
    ZORV_ASSIGN_OR_RETURN(auto cases, alternatives_of(*g));
    std::vector<cp::Expression> outcomes;
    for (const Expr& alternative : cases) {
      ZORV_ASSIGN_OR_RETURN(auto outcome, simplify_under(filter, current, {alternative}));
      outcomes.push_back(std::move(outcome));
    }
    const bool alike = std::all_of(outcomes.begin() + 1, outcomes.end(),
                                   [&](const auto& o) { return o.Equals(outcomes.front()); });
    if (alike) {
      current = std::move(outcomes.front());
    } else if (std::all_of(outcomes.begin(), outcomes.end(), never_true)) {
      current = cp::literal(false);
    }
  }
  return filter.with_bound(std::move(current));
}

}  // namespace platform::query
