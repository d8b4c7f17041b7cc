/*
 * Rewrites logical expressions from the leaves up: children are simplified first, then the boolean
 * rules run on the node, and what is left without columns or volatile calls is evaluated to a
 * literal. Evaluation plans the expression over an empty schema. Coercion shares only the planning
 * step and uses it as a check.
 */
#include "platform/query/simplify.hpp"

#include "platform/query/function.hpp"
#include "platform/query/physical_expr.hpp"

namespace platform::query {

using namespace expr_node;

namespace {

std::optional<bool> boolean_literal(const Expr& e) {
  const ScalarPtr* v = e.literal();
  // A null boolean literal counts as no literal here, so the AND and OR rules never treat NULL as
  // true or false.
  if (!v || !(*v)->is_valid || (*v)->type->id() != arrow::Type::BOOL) return std::nullopt;
  return static_cast<const arrow::BooleanScalar&>(**v).value;
}

bool has_volatile_call(const Expr& e) {
  if (const auto* c = e.as<Call>()) {
    if (c->function->signature().volatility == Volatility::kVolatile) return true;
  }
  for (const auto& child : children(e)) {
    if (has_volatile_call(child)) return true;
  }
  return false;
}

// The algebraic rules, applied to a node whose children are simplified already.
Expr apply_rules(Expr e) {
  if (const auto* b = e.as<Binary>()) {
    const auto l = boolean_literal(b->left);
    const auto r = boolean_literal(b->right);
    if (b->op == Operator::kAnd) {
      // An empty optional equals neither true nor false, so these comparisons hold only for known
      // literals. False decides an AND even when the other side is null.
      if (l == false || r == false) return lit(false);
      if (l == true) return b->right;
      if (r == true) return b->left;
    }
    if (b->op == Operator::kOr) {
      if (l == true || r == true) return lit(true);
      if (l == false) return b->right;
      if (r == false) return b->left;
    }
  }
  if (const auto* n = e.as<Not>()) {
    if (const auto* inner = n->expr.as<Not>()) return inner->expr;
  }
  return e;
}

Expr simplify_node(const Expr& e) {
  std::vector<Expr> kids = children(e);
  if (kids.empty()) return e;
  // Working bottom-up lets results cascade: in "(1 = 1) AND a" the left side first folds to true,
  // and the AND rule then returns a.
  for (auto& k : kids) k = simplify_node(k);
  Expr rebuilt = apply_rules(with_children(e, std::move(kids)));
  // A volatile call may give a different value each time, so it must not be frozen into a literal.
  if (rebuilt.literal() || has_columns(rebuilt) || has_volatile_call(rebuilt)) return rebuilt;
  auto value = evaluate_constant(rebuilt);
  return value ? lit(std::move(*value)) : rebuilt;
}

}  // namespace

Result<ScalarPtr> evaluate_constant(const Expr& expr) {
  static const auto kEmpty = arrow::schema({});
  ZORV_ASSIGN_OR_RETURN(auto physical, PhysicalExpr::make(expr, kEmpty));
  // One row and no columns: an array result then has exactly the element 0 that is read below.
  const auto batch = arrow::RecordBatch::Make(kEmpty, 1, arrow::ArrayVector{});
  ZORV_ASSIGN_OR_RETURN(auto value, physical.evaluate(*batch));
  if (value.is_scalar()) return value.scalar();
  QUERY_ARROW_ASSIGN_OR_RETURN(auto scalar, value.make_array()->GetScalar(0));
  return scalar;
}

Result<Expr> simplify(const Expr& expr, const SchemaPtr& schema) {
  // Column references are checked by coerce(); folding needs no schema.
  (void)schema;
  return simplify_node(expr);
}

Result<Expr> coerce(const Expr& expr, const SchemaPtr& schema) {
  // Only success or failure matters; the physical form is dropped.
  ZORV_TRY(PhysicalExpr::make(expr, schema));
  return expr;
}

}  // namespace platform::query
