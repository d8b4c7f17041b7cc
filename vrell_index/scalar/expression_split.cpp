// The visitors that split a filter into its index part and its refine part.
#include "vrell_index/scalar/expression.hpp"
#include "vrell_query/expr.hpp"

namespace vrell_index::scalar::expression {

namespace pq = platform::query;
namespace node = platform::query::expr_node;

namespace {

// An indexed column named by a filter, with the type that the literals compared with it must
// convert to.
struct IndexedColumn {
  std::string name;
  std::shared_ptr<arrow::DataType> type;
};

// None when the expression gives no column name or when the provider knows no index for it.
// Callers treat both alike and leave that part of the filter to the refine side.
std::optional<IndexedColumn> indexed_column(const pq::Expr& e,
                                            const IndexInformationProvider& provider) {
  const std::string* name = e.column();
  if (name == nullptr) return std::nullopt;
  auto type = provider.get_index(*name);
  if (!type) return std::nullopt;
  return IndexedColumn{*name, std::move(*type)};
}

// The literal's value converted exactly to `type`, or none.
std::optional<ScalarPtr> index_value(const pq::Expr& e, const arrow::DataType& type) {
  const ScalarPtr* value = e.literal();
  if (value == nullptr) return std::nullopt;
  // A value without an exact counterpart gives none, which leaves the comparison to the refine
  // part; a rounded or wrapped literal could select other rows.
  return vrell_query::expr::safe_coerce_scalar(*value, type);
}

// The result has an index part and no refine part, so negate can turn it around. The default flag
// suits comparisons, which are unknown on null rows; IS NULL needs no flag, as evaluation
// recognises that query itself.
std::optional<IndexedExpression> leaf(const IndexedColumn& c, ScalarQuery query,
                                      bool never_unknown = false) {
  return IndexedExpression::index_query(
      ScalarIndexExpr::query(c.name, std::move(query), never_unknown));
}

// Passes none through, so a visitor's result can be handed in unchecked. It also gives none when
// both parts are present, and the whole NOT is then left to the caller's refine part.
std::optional<IndexedExpression> negate(std::optional<IndexedExpression> e) {
  if (!e) return std::nullopt;
  return IndexedExpression::maybe_not(std::move(*e));
}

// Swaps the operands and does not negate: `5 < x` becomes `x > 5`, while its negation would be `x
// <= 5`. Equality reads the same both ways and falls to the default.
pq::Operator mirrored(pq::Operator op) {
  switch (op) {
    case pq::Operator::kLt:
      return pq::Operator::kGt;
    case pq::Operator::kLtEq:
      return pq::Operator::kGtEq;
    case pq::Operator::kGt:
      return pq::Operator::kLt;
    case pq::Operator::kGtEq:
      return pq::Operator::kLtEq;
    default:
      return op;
  }
}

// Expects the operator as read with the column on the left, so the caller mirrors it first. `x >
// 5` becomes the range from 5 excluded to unbounded. Each inequality sets one end, since a page
// search rejects a range with none.
ScalarQuery comparison_query(pq::Operator op, ScalarPtr v) {
  switch (op) {
    case pq::Operator::kLt:
      return ScalarQuery::range(Bound::unbounded(), Bound::excluded(std::move(v)));
    case pq::Operator::kLtEq:
      return ScalarQuery::range(Bound::unbounded(), Bound::included(std::move(v)));
    case pq::Operator::kGt:
      return ScalarQuery::range(Bound::excluded(std::move(v)), Bound::unbounded());
    case pq::Operator::kGtEq:
      return ScalarQuery::range(Bound::included(std::move(v)), Bound::unbounded());
    default:  // = and != (the caller negates !=)
      return ScalarQuery::equals(std::move(v));
  }
}

std::optional<IndexedExpression> visit_test(const node::Test& t,
                                            const IndexInformationProvider& provider) {
  const auto c = indexed_column(t.expr, provider);
  if (!c) return std::nullopt;
  // IS TRUE and IS FALSE search for a Boolean scalar, so they are left to the refine part on
  // columns of other types.
  const bool boolean = c->type->id() == arrow::Type::BOOL;
  switch (t.kind) {
    case pq::TestKind::kIsNull:
      return leaf(*c, ScalarQuery::is_null());
    case pq::TestKind::kIsNotNull:
      // Evaluation counts an IS NULL leaf as having no unknown rows, so its negation selects
      // exactly the non-null rows.
      return negate(leaf(*c, ScalarQuery::is_null()));
    case pq::TestKind::kIsTrue:
      if (!boolean) return std::nullopt;
      // On a null row IS TRUE is false, not unknown. For the rows true, false and null, NOT (x IS
      // TRUE) must select the last two; without the flag the null row would count as unknown and
      // be lost.
      return leaf(*c, ScalarQuery::equals(std::make_shared<arrow::BooleanScalar>(true)),
                  /*never_unknown=*/true);
    case pq::TestKind::kIsFalse:
      if (!boolean) return std::nullopt;
      return leaf(*c, ScalarQuery::equals(std::make_shared<arrow::BooleanScalar>(false)),
                  /*never_unknown=*/true);
    default:
      return std::nullopt;
  }
}

std::optional<IndexedExpression> visit_in_list(const node::InList& in,
                                               const IndexInformationProvider& provider) {
  const auto c = indexed_column(in.expr, provider);
  if (!c) return std::nullopt;
  std::vector<ScalarPtr> values;
  values.reserve(in.list.size());
  for (const pq::Expr& item : in.list) {
    auto v = index_value(item, *c->type);
    // One item that does not convert gives up the whole list, as in `x IN (1, y)` where y is a
    // column: searching for the remaining values alone would miss rows.
    if (!v) return std::nullopt;
    values.push_back(std::move(*v));
  }
  // An empty list is still a valid leaf. It matches no row and has no unknown rows, so its
  // negation selects all of them, nulls included. A null in the list makes each unmatched row
  // unknown, so NOT IN then selects nothing.
  auto result = leaf(*c, ScalarQuery::is_in(std::move(values)));
  return in.negated ? negate(std::move(result)) : result;
}

std::optional<IndexedExpression> visit_binary(const node::Binary& b,
                                              const IndexInformationProvider& provider) {
  switch (b.op) {
    case pq::Operator::kEq:
    case pq::Operator::kLt:
    case pq::Operator::kLtEq:
    case pq::Operator::kGt:
    case pq::Operator::kGtEq:
      return visit_comparison(b, provider);
    case pq::Operator::kNotEq:
      // visit_comparison builds the equality leaf for `!=` too, and the negation belongs here.
      // Null rows stay unknown, so `x != 5` does not select them.
      return negate(visit_comparison(b, provider));
    case pq::Operator::kAnd:
      return visit_and(b, provider);
    case pq::Operator::kOr:
      return visit_or(b, provider);
    default:
      return std::nullopt;
  }
}

// `a AND b` of two optional refine parts; none when both are absent.
std::optional<pq::Expr> conjoin(std::optional<pq::Expr> a, std::optional<pq::Expr> b) {
  if (a && b) return pq::and_(std::move(*a), std::move(*b));
  return a ? std::move(a) : std::move(b);
}

}  // namespace

// Picks the visitor by node kind; AND, OR and NOT come back here for their operands. Other kinds,
// a bare Boolean column among them, give none.
std::optional<IndexedExpression> visit_node(const pq::Expr& expr,
                                            const IndexInformationProvider& provider) {
  if (const auto* b = expr.as<node::Binary>()) return visit_binary(*b, provider);
  if (const auto* n = expr.as<node::Not>()) return negate(visit_node(n->expr, provider));
  if (const auto* t = expr.as<node::Test>()) return visit_test(*t, provider);
  if (const auto* b = expr.as<node::Between>()) return visit_between(*b, provider);
  if (const auto* in = expr.as<node::InList>()) return visit_in_list(*in, provider);
  return std::nullopt;
}

std::optional<IndexedExpression> visit_comparison(const node::Binary& expr,
                                                  const IndexInformationProvider& provider) {
  if (const auto c = indexed_column(expr.left, provider)) {
    auto v = index_value(expr.right, *c->type);
    // Stopping here loses nothing: a left side that is a column is no literal, so the mirrored
    // reading below would fail as well.
    if (!v) return std::nullopt;
    return leaf(*c, comparison_query(expr.op, std::move(*v)));
  }
  if (const auto c = indexed_column(expr.right, provider)) {
    auto v = index_value(expr.left, *c->type);
    if (!v) return std::nullopt;
    return leaf(*c, comparison_query(mirrored(expr.op), std::move(*v)));
  }
  return std::nullopt;
}

std::optional<IndexedExpression> visit_between(const node::Between& expr,
                                               const IndexInformationProvider& provider) {
  const auto c = indexed_column(expr.expr, provider);
  if (!c) return std::nullopt;
  auto low = index_value(expr.low, *c->type);
  if (!low) return std::nullopt;
  auto high = index_value(expr.high, *c->type);
  if (!high) return std::nullopt;
  // Both ends are included: `x BETWEEN 2 AND 5` searches from 2 to 5 with 2 and 5 themselves.
  auto result =
      leaf(*c, ScalarQuery::range(Bound::included(std::move(*low)), Bound::included(*high)));
  return expr.negated ? negate(std::move(result)) : result;
}

std::optional<IndexedExpression> visit_and(const node::Binary& expr,
                                           const IndexInformationProvider& provider) {
  // With only x indexed, `x = 5 AND y > 2` gives the index part `x = 5` and the refine part `y >
  // 2`. Narrowing by one side is enough, because the refine part still rejects rows that fail the
  // other.
  auto left = visit_node(expr.left, provider);
  auto right = visit_node(expr.right, provider);
  if (left && right) {
    std::optional<ScalarIndexExpr> index;
    if (left->scalar_query && right->scalar_query) {
      index =
          ScalarIndexExpr::and_(std::move(*left->scalar_query), std::move(*right->scalar_query));
    } else {
      // At most one side has an index part here; with none on either side the result has only a
      // refine part.
      index = left->scalar_query ? std::move(left->scalar_query) : std::move(right->scalar_query);
    }
    return IndexedExpression{std::move(index),
                             conjoin(std::move(left->refine_expr), std::move(right->refine_expr))};
  }
  if (left) {
    // No index helps with the right side, so its original expression joins whatever the left side
    // left to refine.
    return IndexedExpression{std::move(left->scalar_query),
                             conjoin(std::move(left->refine_expr), expr.right)};
  }
  if (right) {
    return IndexedExpression{std::move(right->scalar_query),
                             conjoin(std::move(right->refine_expr), expr.left)};
  }
  return std::nullopt;
}

std::optional<IndexedExpression> visit_or(const node::Binary& expr,
                                          const IndexInformationProvider& provider) {
  auto left = visit_node(expr.left, provider);
  auto right = visit_node(expr.right, provider);
  // Both sides must be answered wholly by indexes. With z unindexed, `x = 5 OR z = 1` cannot use
  // the index on x, since rows with z = 1 and another x would be lost before any refining. A
  // refine part on one side is no better: it would be applied to the other side's rows too.
  if (!left || !right || !left->scalar_query || !right->scalar_query || left->refine_expr ||
      right->refine_expr) {
    return std::nullopt;
  }
  return IndexedExpression::index_query(
      ScalarIndexExpr::or_(std::move(*left->scalar_query), std::move(*right->scalar_query)));
}

}  // namespace vrell_index::scalar::expression
