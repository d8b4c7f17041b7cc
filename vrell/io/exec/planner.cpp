/*
 * Turns SQL text into logical expressions bound to one Arrow schema and prepares them for
 * execution. Filter and value texts take the same path: the whole text is parsed, the tree
 * converted, and the result resolved against the schema; a filter is also coerced to boolean. From
 * there create_filter_plan optimises the filter before dividing it between an index query and a
 * refine step. The schema is the only state the steps share, and none of them changes it.
 */
#include "vrell/io/exec/planner.hpp"

#include <fmt/format.h>

#include <deque>
#include <set>

#include "platform/query/simplify.hpp"
#include "vrell/io/exec/optimizer.hpp"
#include "vrell/query/logical_expr.hpp"
#include "vrell/utils/sql.hpp"
#include "vrell_core/datatypes/schema.hpp"
#include "vrell_query/error.hpp"

namespace vrell::io::exec::planner {

namespace pq = platform::query;
namespace ps = platform::sql;
using vrell_core::Error;
using vrell_core::datatypes::schema::Schema;

namespace {

// The text must end where its expression ends: a clause after it (ORDER BY, LIMIT, a second
// expression after a comma) would otherwise be dropped without a word.
Result<ps::ExprPtr> whole_expression(std::string_view text, const char* what, const char* part) {
  VRELL_ASSIGN_OR_RETURN(auto parsed, vrell::utils::sql::parse_expression(text));
  if (!parsed.rest.empty()) {
    return std::unexpected(Error::invalid_input(fmt::format(
        "{} is not valid: {} (the {} ends before '{}')", what, text, part, parsed.rest)));
  }
  return std::move(parsed.expr);
}

}  // namespace

Result<Expr> Planner::parse_filter(std::string_view filter) const {
  VRELL_ASSIGN_OR_RETURN(auto where, whole_expression(filter, "Filter", "condition"));
  VRELL_ASSIGN_OR_RETURN(auto expr, parse_sql_expr(*where));
  VRELL_ASSIGN_OR_RETURN(auto schema, Schema::from_arrow(*schema_));
  VRELL_ASSIGN_OR_RETURN(auto resolved, vrell::query::logical_expr::resolve_expr(expr, schema));
  return vrell::query::logical_expr::coerce_filter_type_to_boolean(std::move(resolved));
}

Result<Expr> Planner::parse_expr(std::string_view text) const {
  VRELL_ASSIGN_OR_RETURN(auto item, whole_expression(text, "Expression", "expression"));
  // A wildcard parses as an expression but stands for no single value. parse_sql_expr would refuse
  // it too, only with its general message for unsupported SQL.
  if (item->as<ps::node::Wildcard>() || item->as<ps::node::QualifiedWildcard>()) {
    return std::unexpected(Error::io(fmt::format("Expression is not valid: {}", text)));
  }
  VRELL_ASSIGN_OR_RETURN(auto expr, parse_sql_expr(*item));
  VRELL_ASSIGN_OR_RETURN(auto schema, Schema::from_arrow(*schema_));
  return vrell::query::logical_expr::resolve_expr(expr, schema);
}

Result<Expr> Planner::optimize_expr(Expr expr) const {
  VRELL_QUERY_ASSIGN_OR_RETURN(auto simplified, pq::simplify(expr, schema_));
  VRELL_QUERY_ASSIGN_OR_RETURN(auto coerced, pq::coerce(simplified, schema_));
  return coerced;
}

Result<pq::PhysicalExpr> Planner::create_physical_expr(const Expr& expr) const {
  VRELL_QUERY_ASSIGN_OR_RETURN(auto physical, pq::PhysicalExpr::make(expr, schema_));
  return physical;
}

namespace {

// One walk of column_names_in_expr: pending field names and the captured columns.
struct ColumnCapturingVisitor {
  // Field names met on the way down to a column. For a.b.c the walk meets c first and then b, so
  // pushing to the front gives [b, c], and column a is recorded as "a.b.c".
  std::deque<std::string> current_path;
  std::set<std::string> columns;

  void visit(const Expr& e) {
    if (const auto* g = e.as<pq::expr_node::GetField>()) {
      current_path.push_front(g->name);
    } else if (const auto* c = e.as<pq::expr_node::Column>()) {
      std::string name = c->name;
      for (const auto& part : current_path) name += "." + part;
      columns.insert(std::move(name));
      current_path.clear();
    } else {
      // Any other node ends the chain of field accesses: names collected above it do not belong to
      // the columns found below it.
      current_path.clear();
    }
    for (const auto& child : pq::children(e)) visit(child);
  }
};

}  // namespace

std::vector<std::string> Planner::column_names_in_expr(const Expr& expr) {
  ColumnCapturingVisitor visitor;
  visitor.visit(expr);
  return {visitor.columns.begin(), visitor.columns.end()};
}

Result<FilterPlan> Planner::create_filter_plan(Expr filter, const IndexSplit& split,
                                               bool use_scalar_index) const {
  VRELL_ASSIGN_OR_RETURN(auto optimized, optimize_expr(std::move(filter)));
  FilterPlan plan;
  // An empty split function also takes the else branch, where calling it would throw
  // std::bad_function_call; the refine step then carries the whole filter.
  if (use_scalar_index && split) {
    IndexedExpression indexed = split(optimized);
    plan.index_query = std::move(indexed.scalar_query);
    plan.refine_expr = std::move(indexed.refine_expr);
  } else {
    plan.refine_expr = optimized;
  }
  // Moved last because both branches above still read the optimised filter; full_expr holds all of
  // it, however it was split.
  plan.full_expr = std::move(optimized);
  return plan;
}

std::vector<std::string> FilterPlan::refine_columns() const {
  if (!refine_expr) return {};
  return Planner::column_names_in_expr(*refine_expr);
}

pq::PhysicalOptimizer Planner::get_physical_optimizer() {
  return pq::PhysicalOptimizer({std::make_shared<const optimizer::CoalesceTake>(),
                                std::make_shared<const optimizer::SimplifyProjection>()});
}

}  // namespace vrell::io::exec::planner
