// Scalar index search for the planners: the scalar-index nodes and the split of filters by the
// dataset's scalar indexes.

#include "vrell/dataset/scanner/index_nodes_internal.hpp"
#include "vrell/io/exec/scalar_index.hpp"

namespace vrell::dataset::scanner::internal {

using vrell_core::Result;
namespace pq = platform::query;
namespace si = vrell::io::exec::scalar_index;
using vrell_index::scalar::expression::ScalarIndexExpr;

// `expr` must not be null: it is dereferenced here, and the node is built from the expression and
// not from the pointer.
Result<pq::PlanPtr> scalar_index(std::shared_ptr<const Dataset> dataset, IndexExprPtr expr) {
  return si::ScalarIndexExec::make(std::move(dataset), *expr);
}

Result<pq::PlanPtr> materialize_index(std::shared_ptr<const Dataset> dataset, IndexExprPtr expr,
                                      std::shared_ptr<const std::vector<Fragment>> fragments) {
  return si::MaterializeIndexExec::make(std::move(dataset), *expr, std::move(fragments));
}

// With no indexed column the result is an empty function, not one that returns an empty split.
vrell::io::exec::planner::IndexSplit index_split(const vrell::index::ScalarIndexInfo& indexed) {
  if (indexed.indexed_columns.empty()) return {};
  // The lambda keeps its own copy of the index info, since it may be called after the referenced
  // `indexed` is gone.
  return [info = indexed](pq::Expr filter) {
    auto split = vrell_index::scalar::expression::apply_scalar_indices(std::move(filter), info);
    vrell::io::exec::planner::IndexedExpression out;
    // `scalar_query` stays unset when the split finds nothing for an index to answer;
    // `refine_expr` is passed on either way.
    if (split.scalar_query) {
      out.scalar_query = std::make_shared<const ScalarIndexExpr>(std::move(*split.scalar_query));
    }
    out.refine_expr = std::move(split.refine_expr);
    return out;
  };
}

// Unfolds one level only; a caller walks the tree by calling view on the children. Not(And(x, y))
// gives kNot with one child, and viewing that child gives kAnd with x, then y. The children are
// newly allocated on each call, so their pointers can't be used to identify a node.
IndexExprView view(const IndexExprPtr& expr) {
  IndexExprView out;
  if (const auto* n = expr->as_not()) {
    out.kind = IndexExprView::Kind::kNot;
    out.children = {std::make_shared<const ScalarIndexExpr>(n->child)};
  } else if (const auto* a = expr->as_and()) {
    out.kind = IndexExprView::Kind::kAnd;
    out.children = {std::make_shared<const ScalarIndexExpr>(a->left),
                    std::make_shared<const ScalarIndexExpr>(a->right)};
  } else if (const auto* o = expr->as_or()) {
    out.kind = IndexExprView::Kind::kOr;
    out.children = {std::make_shared<const ScalarIndexExpr>(o->left),
                    std::make_shared<const ScalarIndexExpr>(o->right)};
  } else {
    // Reached once the other three shapes are ruled out; `as_query()` is dereferenced unchecked on
    // that ground.
    out.kind = IndexExprView::Kind::kQuery;
    out.column = expr->as_query()->column;
  }
  return out;
}

pq::Expr to_expr(const IndexExprPtr& expr) { return expr->to_expr(); }

}  // namespace vrell::dataset::scanner::internal
