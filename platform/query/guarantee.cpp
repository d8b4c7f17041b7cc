#include "platform/query/guarantee.hpp"

#include <arrow/compute/expression.h>

#include "platform/query/lower.hpp"

namespace platform::query {

namespace cp = arrow::compute;

Expr guarantee_expr(const Guarantee& g) {
  if (g.kind == Guarantee::Kind::kAlwaysNull) return test(TestKind::kIsNull, g.column);
  Expr range = and_(binary(g.column, Operator::kGtEq, lit(g.min)),
                    binary(g.column, Operator::kLtEq, lit(g.max)));
  if (g.kind == Guarantee::Kind::kNeverNull) return range;
  return or_(std::move(range), test(TestKind::kIsNull, g.column));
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

}  // namespace

Result<PhysicalExpr> simplify_with_guarantees(const PhysicalExpr& filter,
                                              const std::vector<Guarantee>& guarantees) {
  // Arrow simplifies under a conjunction of ranges and is_null tests but does not look into a
  // disjunction; a "range or null" guarantee is therefore applied branch by branch: under the
  // range and under is_null. Equal outcomes, or two that no row passes, hold for the whole
  // disjunction; otherwise that guarantee is dropped.
  std::vector<Expr> plain;
  std::vector<const Guarantee*> maybe_null;
  for (const auto& g : guarantees) {
    if (g.kind == Guarantee::Kind::kMayBeNull) {
      maybe_null.push_back(&g);
    } else {
      plain.push_back(guarantee_expr(g));
    }
  }
  ZORV_ASSIGN_OR_RETURN(cp::Expression current, simplify_under(filter, filter.bound(), plain));
  for (const Guarantee* g : maybe_null) {
    Guarantee range = *g;
    range.kind = Guarantee::Kind::kNeverNull;
    ZORV_ASSIGN_OR_RETURN(auto when_valid,
                          simplify_under(filter, current, {guarantee_expr(range)}));
    ZORV_ASSIGN_OR_RETURN(auto when_null,
                          simplify_under(filter, current, {test(TestKind::kIsNull, g->column)}));
    if (when_valid.Equals(when_null)) {
      current = std::move(when_valid);
    } else if (never_true(when_valid) && never_true(when_null)) {
      current = cp::literal(false);
    }
  }
  return filter.with_bound(std::move(current));
}

}  // namespace platform::query
