#pragma once
// Physical expressions: a logical expression lowered and bound to the schema of the batches it
// will be evaluated on (Arrow's binding inserts the implicit casts that make operand types agree).
// Each one owns the function registry its calls resolve in: Arrow's functions plus the engine's
// own functions that the expression calls.
//
// Errors of make(): those of lower() and Arrow's binding (Arrow kind, e.g. a comparison of a
// number with a text). evaluate(): Arrow's and the functions' errors.
//
// Thread-safety: immutable; evaluate() may run on several threads at once.

#include <arrow/compute/exec.h>
#include <arrow/compute/expression.h>
#include <arrow/datum.h>
#include <arrow/record_batch.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/query/error.hpp"
#include "platform/query/expr.hpp"

namespace platform::query {

class PhysicalExpr {
 public:
  [[nodiscard]] static Result<PhysicalExpr> make(const Expr& expr, SchemaPtr schema);

  const arrow::compute::Expression& bound() const;
  /// The type of the expression's values.
  DataTypePtr type() const;
  const SchemaPtr& schema() const;
  /// The logical expression it was made from.
  const Expr& logical() const;
  /// The index in schema() when the expression is a plain column reference.
  std::optional<int> column_index() const;
  /// The value when the expression is a literal (after binding), else null.
  ScalarPtr literal() const;
  bool is_literal_true() const;
  bool is_literal_false() const;

  /// The values for `batch`: an array of its length, or a scalar. Columns are found by name.
  [[nodiscard]] Result<arrow::Datum> evaluate(const arrow::RecordBatch& batch) const;
  /// As evaluate(), a scalar broadcast to the batch's length.
  [[nodiscard]] Result<std::shared_ptr<arrow::Array>> evaluate_array(
      const arrow::RecordBatch& batch) const;

  /// The same expression with `bound` replaced (used by guarantee simplification).
  PhysicalExpr with_bound(arrow::compute::Expression bound) const;
  /// The bound expression bound again to `schema`, whose columns it finds by name (a scan that
  /// evaluates a simplified filter on the columns it read). Errors: Arrow's binding errors.
  [[nodiscard]] Result<PhysicalExpr> rebind(SchemaPtr schema) const;
  /// The columns the bound expression reads, nested fields as dotted paths ("a.b"), each once,
  /// in order of first appearance; none when a reference is not made of names.
  std::optional<std::vector<std::string>> column_paths() const;

  /// The logical expression's display.
  std::string to_string() const { return logical().to_string(); }
  arrow::compute::ExecContext* exec_context() const;

 private:
  struct State;
  explicit PhysicalExpr(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

}  // namespace platform::query
