#pragma once
// The SQL filter planner: SQL filter and value texts become logical expressions typed against one
// Arrow schema, which are then simplified, planned into physical expressions and split into
// filter plans.
//
// parse_filter(text) and parse_expr(text) parse the text as one SQL expression (a condition, a
// value), which must take the whole text: anything after it (ORDER BY, LIMIT, a second
// expression after a comma, an alias) is refused, never dropped. The parser's tree is converted by
// parse_sql_expr, which accepts a chosen subset of SQL: names (unquoted ones folded to lower case,
// backticked ones exact, dotted ones as struct-field accesses), literals (numbers as Int64 or
// Float64, texts as Utf8, booleans, NULL), arithmetic, comparison and boolean operators, the IS
// tests, IN lists, LIKE / ILIKE with an optional escape, CAST and typed strings (parse_type),
// function calls (parse_function) and array literals. Every other form fails with
// "Expression '<sql>' is not supported SQL in vrell". Literals then take their columns' types
// (vrell::query::logical_expr).
//
// Errors are engine errors of the IO kind (Internal where stated) with the messages listed in
// the operations' comments; parser errors carry the parser's text. Nesting deeper than the
// parser's limit fails with its recursion error.
//
// Thread-safety: a Planner is immutable and may be shared by any number of threads.

#include <arrow/type.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/query/expr.hpp"
#include "platform/query/optimizer.hpp"
#include "platform/query/physical_expr.hpp"
#include "platform/sql/ast.hpp"
#include "vrell_core/result.hpp"

namespace vrell_index::scalar::expression {
class ScalarIndexExpr;
}  // namespace vrell_index::scalar::expression

namespace vrell::io::exec::planner {

using platform::query::Expr;
using vrell_core::Result;

/// The split of a filter into the part scalar indexes answer and the rest.
struct IndexedExpression {
  std::shared_ptr<const vrell_index::scalar::expression::ScalarIndexExpr> scalar_query;
  std::optional<Expr> refine_expr;
};

/// Splits a filter by the scalar indexes of a dataset (the index layer's apply_scalar_indices,
/// bound to the dataset's index information by the caller).
using IndexSplit = std::function<IndexedExpression(Expr filter)>;

/// A filter split for execution; all parts absent stands for "no filter".
struct FilterPlan {
  std::shared_ptr<const vrell_index::scalar::expression::ScalarIndexExpr> index_query;
  std::optional<Expr> refine_expr;
  std::optional<Expr> full_expr;

  /// The columns refine_expr reads (column_names_in_expr), empty without one.
  std::vector<std::string> refine_columns() const;
};

class Planner {
 public:
  explicit Planner(std::shared_ptr<arrow::Schema> schema) : schema_(std::move(schema)) {}

  const std::shared_ptr<arrow::Schema>& schema() const { return schema_; }

  /// Errors: InvalidInput "Filter is not valid: <text> (the condition ends before '<rest>')"
  /// when text follows the condition; the parser's; conversion and resolution errors.
  [[nodiscard]] Result<Expr> parse_filter(std::string_view filter) const;
  /// Errors: InvalidInput "Expression is not valid: <text> (the expression ends before
  /// '<rest>')" when text follows the expression (an alias, a second one after a comma); IO
  /// "Expression is not valid: *" for a wildcard; the parser's; conversion and resolution errors.
  [[nodiscard]] Result<Expr> parse_expr(std::string_view expr) const;

  [[nodiscard]] Result<Expr> parse_sql_expr(const platform::sql::Expr& expr) const;
  /// Errors: "Operator <op> is not supported" for <=>, XOR, bitwise and other operators.
  [[nodiscard]] Result<Expr> binary_expr(const platform::sql::Expr& left,
                                         platform::sql::BinaryOperator op,
                                         const platform::sql::Expr& right) const;
  /// Errors: "Unary operator '<name>' is not supported"; "negative operator can be only applied
  /// to integer and float operands, got: <text>".
  [[nodiscard]] Result<Expr> unary_expr(platform::sql::UnaryOperator op,
                                        const platform::sql::Expr& operand) const;
  /// Errors: "'<text>' is not supported number value."; unsupported literal kinds (escaped,
  /// byte, raw, national, hexadecimal and dollar-quoted strings, placeholders).
  [[nodiscard]] Result<Expr> value(const platform::sql::Value& value) const;
  /// is_valid(x) is IS NOT NULL of x; every other call goes to the query engine's conversion
  /// with the engine's own function "_cast_list_f16". Errors: "is_valid only support 1 args, got
  /// <n>"; "Unsupported function args: <arg>"; the conversion's errors.
  /// Requires: `call` holds a platform::sql::node::Function.
  [[nodiscard]] Result<Expr> parse_function(const platform::sql::Expr& call) const;
  /// Errors: "Must provide precision and scale for decimal: <info>"; a DECIMAL precision outside
  /// 1..38 or scale outside -128..127; "Unsupported datetime resolution: <p>"; "Timezone not
  /// supported in timestamp"; "Unsupported data type: <type>. Supported types: [...]".
  [[nodiscard]] Result<std::shared_ptr<arrow::DataType>> parse_type(
      const platform::sql::DataType& type) const;

  /// Simplification (constant folding) and coercion against the schema.
  [[nodiscard]] Result<Expr> optimize_expr(Expr expr) const;
  /// The physical expression over the schema.
  [[nodiscard]] Result<platform::query::PhysicalExpr> create_physical_expr(const Expr& expr) const;
  /// The columns an expression reads, nested fields as dotted paths, each once, sorted.
  static std::vector<std::string> column_names_in_expr(const Expr& expr);
  /// The optimised filter, split by `split` when use_scalar_index is set (the refine part is
  /// the whole filter otherwise). Errors: those of optimize_expr.
  [[nodiscard]] Result<FilterPlan> create_filter_plan(Expr filter, const IndexSplit& split,
                                                      bool use_scalar_index) const;

  /// The physical optimiser the scanner runs over finished plans: exactly the rules
  /// CoalesceTake then SimplifyProjection (vrell/io/exec/optimizer.hpp), none of the query
  /// engine's own.
  static platform::query::PhysicalOptimizer get_physical_optimizer();

 private:
  std::shared_ptr<arrow::Schema> schema_;
};

}  // namespace vrell::io::exec::planner
