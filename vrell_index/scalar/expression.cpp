/*
 * Builds, copies, compares and renders index-expression trees, and takes the first step of
 * splitting a filter. A tree owns its NOT, AND and OR nodes through unique pointers and holds a
 * query leaf by value, so copying, comparing and rendering recurse from node to node. Rendering
 * and comparing test for NOT, AND and OR in turn and treat what remains as a query.
 * apply_scalar_indices hands a filter to visit_node and keeps it whole as the refine part when
 * that yields nothing.
 */
#include "vrell_index/scalar/expression.hpp"

#include <fmt/format.h>

namespace vrell_index::scalar::expression {

namespace pq = platform::query;

namespace {

// A deep copy of the node, children included.
ScalarIndexExpr::Node copy_node(const ScalarIndexExpr::Node& node) {
  // The pointers are move-only, so the variant cannot be copied directly. Copying a node struct
  // copies its child expressions, whose copy constructor comes back to copy_node. Pointers must be
  // non-null: a moved-from NOT, AND or OR must not be copied.
  struct Visitor {
    ScalarIndexExpr::Node operator()(const std::unique_ptr<ScalarIndexExpr::Not>& n) const {
      return std::make_unique<ScalarIndexExpr::Not>(*n);
    }
    ScalarIndexExpr::Node operator()(const std::unique_ptr<ScalarIndexExpr::And>& n) const {
      return std::make_unique<ScalarIndexExpr::And>(*n);
    }
    ScalarIndexExpr::Node operator()(const std::unique_ptr<ScalarIndexExpr::Or>& n) const {
      return std::make_unique<ScalarIndexExpr::Or>(*n);
    }
    ScalarIndexExpr::Node operator()(const ScalarIndexExpr::Query& q) const { return q; }
  };
  return std::visit(Visitor{}, node);
}

}  // namespace

ScalarIndexExpr ScalarIndexExpr::not_(ScalarIndexExpr child) {
  return ScalarIndexExpr(std::make_unique<Not>(Not{std::move(child)}));
}

ScalarIndexExpr ScalarIndexExpr::and_(ScalarIndexExpr left, ScalarIndexExpr right) {
  return ScalarIndexExpr(std::make_unique<And>(And{std::move(left), std::move(right)}));
}

ScalarIndexExpr ScalarIndexExpr::or_(ScalarIndexExpr left, ScalarIndexExpr right) {
  return ScalarIndexExpr(std::make_unique<Or>(Or{std::move(left), std::move(right)}));
}

ScalarIndexExpr ScalarIndexExpr::query(std::string column, ScalarQuery query, bool never_unknown) {
  return ScalarIndexExpr(Query{std::move(column), std::move(query), never_unknown});
}

ScalarIndexExpr::ScalarIndexExpr(const ScalarIndexExpr& other) : node_(copy_node(other.node_)) {}

ScalarIndexExpr& ScalarIndexExpr::operator=(const ScalarIndexExpr& other) {
  // The copy is complete before node_ is replaced, so a tree can be assigned from one of its own
  // children, which that replacement frees.
  if (this != &other) node_ = copy_node(other.node_);
  return *this;
}

// Defined here because unique_ptr can delete Not, And and Or only where they are complete types,
// and the header defines them after the class.
ScalarIndexExpr::~ScalarIndexExpr() = default;

const ScalarIndexExpr::Not* ScalarIndexExpr::as_not() const {
  const auto* p = std::get_if<std::unique_ptr<Not>>(&node_);
  return p ? p->get() : nullptr;
}
const ScalarIndexExpr::And* ScalarIndexExpr::as_and() const {
  const auto* p = std::get_if<std::unique_ptr<And>>(&node_);
  return p ? p->get() : nullptr;
}
const ScalarIndexExpr::Or* ScalarIndexExpr::as_or() const {
  const auto* p = std::get_if<std::unique_ptr<Or>>(&node_);
  return p ? p->get() : nullptr;
}
const ScalarIndexExpr::Query* ScalarIndexExpr::as_query() const {
  return std::get_if<Query>(&node_);
}

pq::Expr ScalarIndexExpr::to_expr() const {
  if (const Not* n = as_not()) return pq::not_(n->child.to_expr());
  if (const And* n = as_and()) return pq::and_(n->left.to_expr(), n->right.to_expr());
  if (const Or* n = as_or()) return pq::or_(n->left.to_expr(), n->right.to_expr());
  // as_query is non-null in a tree that was not moved from, since the other three kinds are ruled
  // out above.
  const Query& q = *as_query();
  return q.query.to_expr(q.column);
}

std::string ScalarIndexExpr::to_string() const {
  if (const Not* n = as_not()) return "NOT(" + n->child.to_string() + ")";
  if (const And* n = as_and()) {
    return "AND(" + n->left.to_string() + "," + n->right.to_string() + ")";
  }
  if (const Or* n = as_or()) return "OR(" + n->left.to_string() + "," + n->right.to_string() + ")";
  const Query& q = *as_query();
  return q.query.fmt_with_col(q.column);
}

std::string ScalarIndexExpr::debug() const {
  if (const Not* n = as_not()) return "Not(" + n->child.debug() + ")";
  if (const And* n = as_and()) {
    return fmt::format("And({}, {})", n->left.debug(), n->right.debug());
  }
  if (const Or* n = as_or()) return fmt::format("Or({}, {})", n->left.debug(), n->right.debug());
  const Query& q = *as_query();
  return fmt::format("Query({}, {})", q.column, q.query.debug());
}

bool ScalarIndexExpr::operator==(const ScalarIndexExpr& other) const {
  // The kinds must match first, as the lines below dereference the other side's accessor
  // unchecked.
  if (node_.index() != other.node_.index()) return false;
  if (const Not* n = as_not()) return n->child == other.as_not()->child;
  if (const And* n = as_and()) {
    // Equality is structural: AND(a,b) differs from AND(b,a).
    return n->left == other.as_and()->left && n->right == other.as_and()->right;
  }
  if (const Or* n = as_or()) {
    return n->left == other.as_or()->left && n->right == other.as_or()->right;
  }
  const Query& a = *as_query();
  const Query& b = *other.as_query();
  // `x IS TRUE` and `x = true` render alike but differ here, because under a NOT they treat null
  // rows differently.
  return a.column == b.column && a.query == b.query && a.never_unknown == b.never_unknown;
}

std::optional<IndexedExpression> IndexedExpression::maybe_not(IndexedExpression e) {
  // With both parts the filter means I AND R, whose negation is NOT I OR NOT R; the two parts of a
  // result are joined by AND and cannot say that.
  if (e.scalar_query && e.refine_expr) return std::nullopt;
  if (e.scalar_query) return index_query(ScalarIndexExpr::not_(std::move(*e.scalar_query)));
  return refine_only(pq::not_(std::move(*e.refine_expr)));
}

IndexedExpression apply_scalar_indices(pq::Expr expression,
                                       const IndexInformationProvider& provider) {
  // visit_node only borrows the filter, so it is still whole for the fallback below.
  if (auto split = visit_node(expression, provider)) return std::move(*split);
  return IndexedExpression::refine_only(std::move(expression));
}

}  // namespace vrell_index::scalar::expression
