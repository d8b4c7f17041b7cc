// Nearest-neighbour planning: brute force with the flat node over a scan of the vector column,
// or the index search (over the fragments the index covers) merged with a brute-force search of
// the fragments added since.

#include <arrow/type.h>
#include <fmt/format.h>

#include <algorithm>

#include "platform/query/repartition.hpp"
#include "platform/query/sort.hpp"
#include "platform/query/union.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/dataset/scanner/scanner_internal.hpp"
#include "vrell/io/exec/projection.hpp"
#include "vrell_linalg/vectors.hpp"
#include "vrell_query/error.hpp"

namespace vrell::dataset::scanner {

namespace pq = platform::query;
using vrell::io::exec::planner::Planner;
using vrell_core::Error;

namespace {

// The query column followed by the columns `expr` reads.
std::vector<std::string> search_columns(const Query& query, const std::optional<Expr>& expr) {
  // The expression may read the query column too, so the list can name it twice: a search on vec
  // filtered by vec and price gives vec, vec, price. The names go to Schema::project as they are.
  std::vector<std::string> columns{query.column};
  if (expr) {
    for (auto& name : Planner::column_names_in_expr(*expr)) columns.push_back(std::move(name));
  }
  return columns;
}

}  // namespace

// Checks the query column first, then picks one of two routes. If an index covers the column,
// knn_index searches it. Otherwise the rows the filter leaves are ranked by flat_knn. A bad column
// therefore fails before any index is loaded.
Result<PlanPtr> Scanner::knn(const FilterPlan& filter_plan) const {
  if (!nearest_) return std::unexpected(Error::io("No nearest query"));
  const Query& query = *nearest_;
  const Schema& schema = dataset_->manifest->schema;
  const auto* field = schema.field(query.column);
  if (field == nullptr) {
    return std::unexpected(
        Error::io(fmt::format("Vector search error: column {} not found", query.column)));
  }
  // The type can be absent, so it is tested before it is dereferenced; the message then falls back
  // to the text of the field's logical type.
  const auto type = field->data_type();
  if (!type || !vrell_linalg::vectors::is_float_vector_type(*type)) {
    return std::unexpected(Error::io(fmt::format(
        "Vector search error: column {} is not a vector type: expected FixedSizeList<Float32>, "
        "got {}",
        query.column, type ? pq::type_name(*type) : field->logical_type.to_string())));
  }
  VRELL_ASSIGN_OR_RETURN(const std::int32_t field_id, schema.field_id(query.column));
  std::shared_ptr<const std::vector<Index>> indices;
  // With use_index off the pointer stays null, which skips the index lookup below and leads to
  // brute force.
  if (query.use_index) {
    VRELL_ASSIGN_OR_RETURN(indices, dataset_->load_indices());
  }
  if (indices) {
    // The first index that lists the field wins. Only its name and uuid matter afterwards, because
    // knn_index loads all entries of that name itself.
    const auto found = std::find_if(indices->begin(), indices->end(), [&](const Index& index) {
      return std::find(index.fields.begin(), index.fields.end(), field_id) != index.fields.end();
    });
    if (found != indices->end()) {
      // Only the vector column is fetched on the index route. The filter's columns are read inside
      // the prefilter, and the output columns are taken later, in add_projections.
      VRELL_ASSIGN_OR_RETURN(Schema vector_projection, schema.project(search_columns(query, {})));
      return knn_index(filter_plan, *found, vector_projection);
    }
  }
  // Only the columns of refine_expr are added here. The part held in index_query is answered by
  // scalar_indexed_scan, which adds the columns it needs for fragments the index does not cover.
  VRELL_ASSIGN_OR_RETURN(Schema projection,
                         schema.project(search_columns(query, filter_plan.refine_expr)));
  PlanPtr input;
  if (filter_plan.index_query) {
    VRELL_ASSIGN_OR_RETURN(input, scalar_indexed_scan(projection, filter_plan.index_query));
  } else {
    // Deleted rows stay, with null row ids, which the flat search never returns.
    input = scan(/*with_row_id=*/true, /*with_make_deletions_null=*/true,
                 std::make_shared<const Schema>(std::move(projection)));
  }
  // The filter has to come before the ranking. Applied to the ranked rows instead, it could leave
  // fewer than k of them although more matches exist.
  if (filter_plan.refine_expr) {
    VRELL_ASSIGN_OR_RETURN(input, internal::filter_node(input, *filter_plan.refine_expr));
  }
  return flat_knn(std::move(input), query);
}

// Turns the filter into the row selection the index search honours. A refine condition needs its
// columns read and yields filtered row ids, while an index query alone is passed on as an index
// node. The first case does not test prefilter_, because plan_source hands knn an empty plan
// unless prefiltering is on.
Result<PreFilterSource> Scanner::prefilter_source(const FilterPlan& filter_plan) const {
  const auto& refine = filter_plan.refine_expr;
  if (filter_plan.index_query && refine) {
    VRELL_ASSIGN_OR_RETURN(Schema columns,
                           dataset_->manifest->schema.project(filter_plan.refine_columns()));
    VRELL_ASSIGN_OR_RETURN(auto scan, scalar_indexed_scan(columns, filter_plan.index_query));
    VRELL_ASSIGN_OR_RETURN(auto filtered, internal::filter_node(scan, *refine));
    return PreFilterSource{PreFilterSource::Kind::kFilteredRowIds, std::move(filtered)};
  }
  if (filter_plan.index_query && prefilter_) {
    VRELL_ASSIGN_OR_RETURN(auto node,
                           index_nodes_->scalar_index(dataset_, filter_plan.index_query));
    return PreFilterSource{PreFilterSource::Kind::kScalarIndexQuery, std::move(node)};
  }
  if (refine && prefilter_) {
    VRELL_ASSIGN_OR_RETURN(Schema columns,
                           dataset_->manifest->schema.project(filter_plan.refine_columns()));
    // No index narrows the rows here, so the scan runs over the scanner's whole fragment list, but
    // it reads just the columns the condition uses. The row ids it carries are what the search
    // needs from it.
    auto input = scan(/*with_row_id=*/true, /*with_make_deletions_null=*/true,
                      std::make_shared<const Schema>(std::move(columns)));
    VRELL_ASSIGN_OR_RETURN(auto filtered, internal::filter_node(input, *refine));
    return PreFilterSource{PreFilterSource::Kind::kFilteredRowIds, std::move(filtered)};
  }
  // The default value stands for no prefilter.
  return PreFilterSource{};
}

// Builds the index side in a fixed order: candidates from the index, a sort that keeps the best, a
// take of their vectors, and an optional re-ranking on those vectors. The result then goes to
// knn_unindexed, which needs the vector column to be present.
Result<PlanPtr> Scanner::knn_index(const FilterPlan& filter_plan, const Index& index,
                                   const Schema& vector_projection) const {
  const Query& query = *nearest_;
  // Zero is refused up front because the number of candidates kept below would be multiplied down
  // to 0.
  if (query.refine_factor && *query.refine_factor == 0) {
    return std::unexpected(Error::io("Refine factor can not be zero"));
  }
  VRELL_ASSIGN_OR_RETURN(auto entries, dataset_->load_indices_by_name(index.name));
  VRELL_ASSIGN_OR_RETURN(auto prefilter, prefilter_source(filter_plan));
  VRELL_ASSIGN_OR_RETURN(PlanPtr plan, index_nodes_->knn_index(dataset_, std::move(entries), query,
                                                               std::move(prefilter)));
  // The deltas' candidates, merged into one ranked list.
  VRELL_QUERY_ASSIGN_OR_RETURN(auto distance,
                               pq::PhysicalExpr::make(pq::col("_distance"), plan->schema()));
  // Smallest distance first, with nulls last so that a candidate without a distance cannot
  // displace a real one when the sort cuts the list.
  pq::Ordering keys{{std::move(distance), {/*descending=*/false, /*nulls_first=*/false}}};
  // Refining needs spare candidates, since index distances can rank a true neighbour too low. With
  // k = 10 and a factor of 5 the sort keeps 50 rows, from which the flat search picks; without a
  // factor it keeps 10.
  const std::size_t keep = query.refine_factor ? query.k * *query.refine_factor : query.k;
  VRELL_QUERY_ASSIGN_OR_RETURN(plan, pq::SortExec::make(std::move(keys), plan, keep));
  VRELL_ASSIGN_OR_RETURN(plan, take(plan, vector_projection, batch_readahead_));
  if (query.refine_factor) {
    VRELL_ASSIGN_OR_RETURN(auto metric, index_nodes_->vector_index_metric(*dataset_, query.column,
                                                                          index.uuid.to_string()));
    // The scanner's query stays untouched. The copy takes the index's own metric, so the
    // re-ranking measures distance as the index does, and it still asks for k rows, not for the
    // enlarged number.
    Query refined = query;
    refined.metric_type = metric;
    VRELL_ASSIGN_OR_RETURN(plan, flat_knn(plan, refined));
  }
  return knn_unindexed(filter_plan, index, std::move(plan));
}

// Adds the fragments the index does not know. They are filtered and ranked by brute force, then
// merged with the index side and ranked once more. When there are none, the index side is returned
// unchanged.
Result<PlanPtr> Scanner::knn_unindexed(const FilterPlan& filter_plan, const Index& index,
                                       PlanPtr index_side) const {
  const Query& query = *nearest_;
  VRELL_ASSIGN_OR_RETURN(auto unindexed, dataset_->unindexed_fragments(index.name));
  if (unindexed.empty()) return index_side;
  // The prefilter acted on the index side only, so here the complete condition is evaluated,
  // including any part a scalar index answered there. Hence full_expr and not refine_expr.
  VRELL_ASSIGN_OR_RETURN(Schema projection, dataset_->manifest->schema.project(
                                                search_columns(query, filter_plan.full_expr)));
  PlanPtr plan = scan_fragments(
      /*with_row_id=*/true, /*with_make_deletions_null=*/true,
      std::make_shared<const Schema>(std::move(projection)),
      std::make_shared<const std::vector<Fragment>>(std::move(unindexed)), /*ordered=*/false);
  if (filter_plan.full_expr) {
    VRELL_ASSIGN_OR_RETURN(plan, internal::filter_node(plan, *filter_plan.full_expr));
  }
  // Ranking this side on its own first keeps the merge small: it passes on its nearest rows, not
  // whole fragments.
  VRELL_ASSIGN_OR_RETURN(plan, flat_knn(plan, query));
  // The brute-force side in the index side's column order.
  arrow::FieldVector fields;
  // A union needs the same columns in the same order on both sides. Filter columns are not listed
  // and so drop out: a price column read for the condition ends here.
  for (const std::string& name : {std::string("_distance"), std::string("_rowid"), query.column}) {
    auto field = plan->schema()->GetFieldByName(name);
    // Arrow returns null both for a name that is absent and for one that occurs more than once, so
    // either case ends in this error.
    if (!field) {
      return std::unexpected(Error::internal("the brute-force search lacks the column " + name));
    }
    fields.push_back(std::move(field));
  }
  VRELL_ASSIGN_OR_RETURN(Schema reordered, Schema::from_arrow(*arrow::schema(
                                               fields, index_side->schema()->metadata())));
  plan = vrell::io::exec::projection::ProjectionExec::make(
      plan, std::make_shared<const Schema>(std::move(reordered)));
  VRELL_QUERY_ASSIGN_OR_RETURN(auto both, pq::UnionExec::make({plan, index_side}));
  // Repartitioning to a single partition brings the rows of both sides together. With k = 10 each
  // side may offer 10 rows, and the last search picks the best 10 of the 20.
  VRELL_QUERY_ASSIGN_OR_RETURN(auto merged,
                               pq::RepartitionExec::make(both, pq::Partitioning::round_robin(1)));
  return flat_knn(merged, query);
}

}  // namespace vrell::dataset::scanner
