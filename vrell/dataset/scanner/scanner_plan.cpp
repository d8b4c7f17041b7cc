// Plan construction: the source of a scan (nearest-neighbour search, scalar-index scan, pushdown
// scan or plain fragment scan), then the columns the filter and the ordering need, the filter,
// the sort, the limit, the remaining columns, the projections and the engine's optimiser rules.

#include <fmt/format.h>

#include <algorithm>

#include "platform/log/log.hpp"
#include "platform/query/filter.hpp"
#include "platform/query/projection.hpp"
#include "platform/query/sort.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/dataset/scanner/scanner_internal.hpp"
#include "vrell/io/exec/projection.hpp"
#include "vrell_query/error.hpp"

namespace vrell::dataset::scanner {

namespace pq = platform::query;
using vrell::io::exec::planner::Planner;
using vrell_core::Error;

namespace internal {

// Splits at each dot, so "a.b.c" becomes column a, then field b, then field c. Without a dot, the
// position is npos, the substring is the whole path and the loop never runs. A name that itself
// contains a dot cannot be reached this way.
Expr column_expr(std::string_view path) {
  std::size_t dot = path.find('.');
  Expr out = pq::col(std::string(path.substr(0, dot)));
  while (dot != std::string_view::npos) {
    const std::size_t next = path.find('.', dot + 1);
    out = pq::get_field(out, std::string(path.substr(dot + 1, next == std::string_view::npos
                                                                  ? std::string_view::npos
                                                                  : next - dot - 1)));
    dot = next;
  }
  return out;
}

Result<Schema> dataset_columns(const Schema& dataset_schema, const Schema& first,
                               const Schema& second) {
  std::vector<std::string> names;
  for (const auto* part : {&first, &second}) {
    for (const auto& field : part->fields) {
      // Names are kept once, in the order they first appear: {a, b} and {b, c} ask the dataset for
      // a, b, c. Projecting the dataset's schema by name is what brings its field ids back.
      if (std::find(names.begin(), names.end(), field.name) == names.end()) {
        names.push_back(field.name);
      }
    }
  }
  return dataset_schema.project(names);
}

Result<Schema> union_of(const Schema& first, const Schema& second) {
  arrow::FieldVector fields = first.to_arrow()->fields();
  for (const auto& field : second.to_arrow()->fields()) {
    // The test is by name, so when both schemas have a struct s, the first one's version stays,
    // even if the second holds other children.
    if (!first.field(field->name())) fields.push_back(field);
  }
  return Schema::from_arrow(*arrow::schema(fields));
}

Result<Schema> engine_schema_of(const PlanPtr& plan) { return Schema::from_arrow(*plan->schema()); }

// The predicate is resolved against the input's own schema, so the columns it reads must already
// be in the input. Callers take or scan them first.
Result<PlanPtr> filter_node(const PlanPtr& input, const Expr& predicate) {
  const Planner planner(input->schema());
  VRELL_ASSIGN_OR_RETURN(auto physical, planner.create_physical_expr(predicate));
  VRELL_QUERY_ASSIGN_OR_RETURN(auto node, pq::FilterExec::make(std::move(physical), input));
  return node;
}

}  // namespace internal

// Splits the filter into a part for the scalar indexes and a remainder to evaluate on rows.
// Without a filter the plan is empty, which the later steps read as nothing to apply.
Result<FilterPlan> Scanner::build_filter_plan(const Planner& planner, bool use_scalar_index) const {
  if (!filter_) return FilterPlan{};
  VRELL_ASSIGN_OR_RETURN(auto info, dataset_->scalar_index_info());
  const auto split = index_nodes_->index_split(info);
  VRELL_ASSIGN_OR_RETURN(FilterPlan plan,
                         planner.create_filter_plan(*filter_, split, use_scalar_index));
  if (plan.index_query) {
    // Index results are row ids; fragments without a recorded row count cannot be materialised.
    const auto fragments = scan_fragment_list();
    const bool uncounted = std::any_of(fragments->begin(), fragments->end(),
                                       [](const Fragment& f) { return !f.physical_rows; });
    // One uncounted fragment is enough to give up the index for the whole scan. The filter is then
    // planned again, so that it is evaluated on rows in full.
    if (uncounted) return planner.create_filter_plan(*filter_, split, /*use_scalar_index=*/false);
  }
  return plan;
}

// Chooses the source and edits filter_plan to match: what the source has applied is removed, and
// add_filter_and_sort applies the refine condition that remains.
Result<PlanPtr> Scanner::plan_source(FilterPlan& filter_plan) const {
  if (nearest_ && prefilter_) {
    VRELL_ASSIGN_OR_RETURN(auto plan, knn(filter_plan));
    // The search has used the whole filter already. Clearing it keeps add_filter_and_sort from
    // fetching its columns and running it again.
    filter_plan = FilterPlan{};
    return plan;
  }
  // Postfiltering: the search sees no filter, while filter_plan keeps it for later. It then runs
  // on the k rows found, so fewer than k may be returned.
  if (nearest_) return knn(FilterPlan{});
  if (filter_plan.index_query) {
    if (filter_plan.refine_expr) {
      // Only the refine columns are read at first. The others are taken in add_projections, for
      // the rows that pass. The index_query left in the plan does no harm, since later steps look
      // at refine_expr alone.
      VRELL_ASSIGN_OR_RETURN(Schema refine,
                             dataset_->manifest->schema.project(filter_plan.refine_columns()));
      return scalar_indexed_scan(refine, filter_plan.index_query);
    }
    return scalar_indexed_scan(projection_, filter_plan.index_query);
  }
  if (filter_plan.refine_expr && use_statistics_) {
    Expr predicate = std::move(*filter_plan.refine_expr);
    // An optional that was moved from still holds a value. Without the reset, add_filter_and_sort
    // would filter again, with an expression that has been emptied.
    filter_plan.refine_expr.reset();
    return pushdown_scan(/*make_deletions_null=*/false, std::move(predicate));
  }
  const auto projection = std::make_shared<const Schema>(projection_);
  // Row ids are read even if the caller did not ask for them, because the filter may need columns
  // outside the projection and a later take finds them by row id.
  if (filter_plan.refine_expr) return scan(/*with_row_id=*/true, false, projection);
  return scan(with_row_id_, false, projection);
}

// Filters, sorts and limits, in that order. The sort then handles matching rows only, and offset
// and limit count sorted matches.
Result<PlanPtr> Scanner::add_filter_and_sort(PlanPtr plan, const FilterPlan& filter_plan) const {
  // One take fetches the filter's columns, then the ordering's, before either is applied.
  VRELL_ASSIGN_OR_RETURN(Schema have, internal::engine_schema_of(plan));
  std::optional<Schema> needed;
  if (filter_plan.refine_expr) {
    VRELL_ASSIGN_OR_RETURN(needed, calc_new_fields(have, filter_plan.refine_columns()));
  }
  if (ordering_) {
    std::vector<std::string> names;
    for (const auto& key : *ordering_) names.push_back(key.column_name);
    // Ordering columns are compared with what will be there once the filter's columns are in. If
    // the plan has a, the filter reads b and the order is b, c, then needed is b, the ordering
    // adds just c, and one take fetches b and c.
    Schema with_filter = have;
    if (needed) {
      VRELL_ASSIGN_OR_RETURN(with_filter, internal::union_of(have, *needed));
    }
    VRELL_ASSIGN_OR_RETURN(auto order_fields, calc_new_fields(with_filter, names));
    if (order_fields && needed) {
      // union_of would not do here: the take reads from the dataset and needs its real field ids.
      VRELL_ASSIGN_OR_RETURN(
          needed, internal::dataset_columns(dataset_->manifest->schema, *needed, *order_fields));
    } else if (order_fields) {
      needed = std::move(order_fields);
    }
  }
  if (needed) {
    VRELL_ASSIGN_OR_RETURN(plan, take(plan, *needed, batch_readahead_));
  }
  if (filter_plan.refine_expr) {
    VRELL_ASSIGN_OR_RETURN(plan, internal::filter_node(plan, *filter_plan.refine_expr));
  }
  if (ordering_) {
    std::vector<std::string> names;
    for (const auto& key : *ordering_) names.push_back(key.column_name);
    VRELL_ASSIGN_OR_RETURN(Schema ordered, dataset_->manifest->schema.project(names));
    // Compares against what the plan really outputs, because the sort keys below can only be built
    // on columns that are present.
    VRELL_ASSIGN_OR_RETURN(Schema missing, ordered.exclude(*plan->schema()));
    if (!missing.fields.empty()) {
      VRELL_ASSIGN_OR_RETURN(plan, take(plan, missing, batch_readahead_));
    }
    pq::Ordering keys;
    for (const auto& key : *ordering_) {
      VRELL_QUERY_ASSIGN_OR_RETURN(
          auto expr,
          pq::PhysicalExpr::make(internal::column_expr(key.column_name), plan->schema()));
      // The first sort option is descending, hence the negation.
      keys.push_back({std::move(expr), {!key.ascending, key.nulls_first}});
    }
    VRELL_QUERY_ASSIGN_OR_RETURN(plan, pq::SortExec::make(std::move(keys), plan));
  }
  // A limit of 0 is a limit too: no row.
  if (limit_ || offset_) plan = limit_node(plan);
  return plan;
}

// Takes the columns still missing, then projects twice: first to the physical schema, dropping
// helper columns and fixing the order, then through the output expressions, which rely on that
// layout.
Result<PlanPtr> Scanner::add_projections(PlanPtr plan) const {
  VRELL_ASSIGN_OR_RETURN(auto physical, physical_schema());
  VRELL_ASSIGN_OR_RETURN(Schema missing, physical->exclude(*plan->schema()));
  if (!missing.fields.empty()) {
    VRELL_ASSIGN_OR_RETURN(plan, take(plan, missing, batch_readahead_));
  }
  // Fields only: nodes drop schema metadata, and the final projection sets the output anyway.
  if (!plan->schema()->Equals(*physical->to_arrow(), /*check_metadata=*/false)) {
    plan = vrell::io::exec::projection::ProjectionExec::make(plan, physical);
  }
  VRELL_ASSIGN_OR_RETURN(auto exprs, output_expr());
  VRELL_QUERY_ASSIGN_OR_RETURN(plan, pq::ProjectionExec::make(std::move(exprs), plan));
  return plan;
}

Result<PlanPtr> Scanner::create_unoptimized_plan() const {
  if (projection_.fields.empty() && !with_row_id_) {
    return std::unexpected(Error::invalid_input(
        "no columns were selected and with_row_id is false, there is nothing to scan"));
  }
  // False only for a search with postfiltering. There the filter checks just the rows found, so
  // all of it has to stay in refine_expr, where plan_source expects it.
  const bool use_scalar_index = prefilter_ || !nearest_;
  const Planner planner(dataset_->manifest->schema.to_arrow());
  VRELL_ASSIGN_OR_RETURN(FilterPlan filter_plan, build_filter_plan(planner, use_scalar_index));
  VRELL_ASSIGN_OR_RETURN(PlanPtr plan, plan_source(filter_plan));
  VRELL_ASSIGN_OR_RETURN(plan, add_filter_and_sort(std::move(plan), filter_plan));
  return add_projections(std::move(plan));
}

Result<PlanPtr> Scanner::create_plan() const {
  VRELL_ASSIGN_OR_RETURN(PlanPtr plan, create_unoptimized_plan());
  const pq::ConfigOptions config;
  const auto optimizer = Planner::get_physical_optimizer();
  // Each rule receives the plan the previous one returned, so their order counts, and the first
  // failure ends planning.
  for (const auto& rule : optimizer.rules()) {
    VRELL_QUERY_ASSIGN_OR_RETURN(plan, rule->optimize(plan, config));
  }
  ZORV_DEBUG(internal::kTarget, "Execution plan:\n{}", plan->debug());
  return plan;
}

}  // namespace vrell::dataset::scanner
