// Scalar-index planning: rows that scalar indexes select are materialised over the fragments
// every index of the expression covers; the other fragments are scanned and filtered with the
// same condition.

#include "platform/query/repartition.hpp"
#include "platform/query/union.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/dataset/scanner/scanner_internal.hpp"
#include "vrell/io/exec/projection.hpp"
#include "vrell_query/error.hpp"

namespace vrell::dataset::scanner {

namespace pq = platform::query;
using vrell::io::exec::planner::Planner;
using vrell_core::Error;
using vrell_core::utils::roaring::Bitmap;

// Walks the index expression down to its single-column queries and intersects the fragments their
// indexes cover.
Result<Bitmap> Scanner::fragments_covered_by_index_query(const IndexExprPtr& index_expr) const {
  const IndexExprView view = index_nodes_->view(index_expr);
  switch (view.kind) {
    case IndexExprView::Kind::kNot:
      // A negation covers what its operand covers, as it is answered from the same index.
      return fragments_covered_by_index_query(view.children.at(0));
    case IndexExprView::Kind::kAnd:
    case IndexExprView::Kind::kOr: {
      // Covered only where every index the expression touches covers it, whatever the operator.
      VRELL_ASSIGN_OR_RETURN(Bitmap left, fragments_covered_by_index_query(view.children.at(0)));
      VRELL_ASSIGN_OR_RETURN(Bitmap right, fragments_covered_by_index_query(view.children.at(1)));
      // With {0, 1, 2} on the left and {1, 2, 3} on the right, only 1 and 2 remain. For an OR,
      // keeping fragment 0 would lose its rows that match the right side alone.
      return left & right;
    }
    case IndexExprView::Kind::kQuery: {
      VRELL_ASSIGN_OR_RETURN(auto index, dataset_->load_scalar_index_for_column(view.column));
      if (!index) {
        return std::unexpected(
            Error::internal("Index not found even though it must have been found earlier"));
      }
      // Without the bitmap there is no telling which fragments the index has seen, so the plan
      // fails rather than risk leaving rows out.
      if (!index->fragment_bitmap) {
        return std::unexpected(
            Error::internal("scalar indices should always have a fragment bitmap"));
      }
      return *index->fragment_bitmap;
    }
  }
  return Bitmap();
}

// Splits the scan's fragments in two. Covered ones get their rows from the index and then a take
// of the projection; the others are scanned, filtered and brought to the same schema before both
// are merged. With full coverage the second half is not built.
Result<PlanPtr> Scanner::scalar_indexed_scan(const Schema& projection,
                                             const IndexExprPtr& index_expr) const {
  const auto candidates = scan_fragment_list();
  VRELL_ASSIGN_OR_RETURN(Bitmap covered, fragments_covered_by_index_query(index_expr));
  std::vector<Fragment> indexed;
  std::vector<Fragment> missing;
  for (const Fragment& f : *candidates) {
    // The bitmap holds 32-bit fragment ids, so the id is narrowed for the lookup.
    if (covered.contains(static_cast<std::uint32_t>(f.id)))
      indexed.push_back(f);
    else
      missing.push_back(f);
  }
  VRELL_ASSIGN_OR_RETURN(
      PlanPtr plan,
      index_nodes_->materialize_index(
          dataset_, index_expr, std::make_shared<const std::vector<Fragment>>(std::move(indexed))));
  VRELL_ASSIGN_OR_RETURN(plan, take(plan, projection, batch_readahead_));
  if (missing.empty()) return plan;

  // The index expression is turned back into an ordinary condition, so that both halves select by
  // the same rule.
  const Expr filter = index_nodes_->to_expr(index_expr);
  VRELL_ASSIGN_OR_RETURN(auto extra,
                         calc_new_fields(projection, Planner::column_names_in_expr(filter)));
  // The scan must also read what the condition needs: with projection a and a condition on b it
  // reads a and b, and b is projected away again below.
  Schema scan_schema = projection;
  if (extra) {
    VRELL_ASSIGN_OR_RETURN(
        scan_schema, internal::dataset_columns(dataset_->manifest->schema, projection, *extra));
  }
  const Planner planner(scan_schema.to_arrow());
  VRELL_ASSIGN_OR_RETURN(Expr simplified, planner.optimize_expr(filter));
  // Row ids are requested so that this half can match the indexed one, which carries them. Deleted
  // rows are not kept as null rows here, unlike in the vector scans.
  PlanPtr unindexed = scan_fragments(
      /*with_row_id=*/true, /*with_make_deletions_null=*/false,
      std::make_shared<const Schema>(std::move(scan_schema)),
      std::make_shared<const std::vector<Fragment>>(std::move(missing)), /*ordered=*/false);
  VRELL_ASSIGN_OR_RETURN(unindexed, internal::filter_node(unindexed, simplified));
  VRELL_ASSIGN_OR_RETURN(Schema indexed_schema, internal::engine_schema_of(plan));
  // The indexed half dictates the layout. This projection drops the extra filter columns and puts
  // the rest in the same order, as the union requires.
  unindexed = vrell::io::exec::projection::ProjectionExec::make(
      unindexed, std::make_shared<const Schema>(std::move(indexed_schema)));
  VRELL_QUERY_ASSIGN_OR_RETURN(auto both, pq::UnionExec::make({plan, unindexed}));
  // Merges both halves into a single partition, so later nodes see one stream. No order between
  // the two is kept.
  VRELL_QUERY_ASSIGN_OR_RETURN(auto merged,
                               pq::RepartitionExec::make(both, pq::Partitioning::round_robin(1)));
  return merged;
}

}  // namespace vrell::dataset::scanner
