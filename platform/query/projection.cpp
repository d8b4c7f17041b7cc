/*
 * Evaluates a list of named expressions over each batch of the input, one input batch giving one
 * output batch. The output schema is fixed once, when the node is built, and both the streams and
 * the statistics rely on it. Execution is lazy: each pull on the output pulls the input once.
 */
#include "platform/query/projection.hpp"

#include <fmt/format.h>

#include "platform/query/nodes_internal.hpp"

namespace platform::query {

Result<PlanPtr> ProjectionExec::make(std::vector<NamedExpr> exprs, PlanPtr input) {
  arrow::FieldVector fields;
  const SchemaPtr in = input->schema();
  for (const auto& [expr, name] : exprs) {
    bool nullable = true;
    // Only a bare column reference can inherit "not null"; for a computed expression nothing is
    // proved here, so it stays nullable.
    if (auto index = expr.column_index()) nullable = in->field(*index)->nullable();
    fields.push_back(arrow::field(name, expr.type(), nullable));
  }
  auto schema = arrow::schema(std::move(fields));
  return std::make_shared<ProjectionExec>(std::move(exprs), std::move(input), std::move(schema));
}

Result<PlanPtr> ProjectionExec::with_new_children(std::vector<PlanPtr> children) const {
  ZORV_TRY(internal::check_children(children, 1, name()));
  // Goes through make so that the output types and nullability are derived again from the new
  // child.
  return make(exprs_, std::move(children[0]));
}

Result<BoxedStream> ProjectionExec::execute(std::size_t partition,
                                            std::shared_ptr<TaskContext> context) const {
  ZORV_ASSIGN_OR_RETURN(auto input, input_->execute(partition, std::move(context)));
  auto source = std::shared_ptr<RecordBatchStream>(std::move(input));
  // The lambda captures copies of the expressions and the schema rather than this node, and it
  // keeps the input stream alive.
  return make_stream(
      schema_, [source, exprs = exprs_, schema = schema_]() -> std::optional<Result<BatchPtr>> {
        auto item = source->next();
        // End of input and input errors pass through unchanged.
        if (!item || !item->has_value()) return item;
        const BatchPtr& batch = **item;
        arrow::ArrayVector columns;
        for (const auto& [expr, name] : exprs) {
          auto values = expr.evaluate_array(*batch);
          if (!values) return Result<BatchPtr>(std::unexpected(std::move(values).error()));
          columns.push_back(std::move(*values));
        }
        // The row count is given explicitly, so a projection without expressions still reports the
        // rows of its input.
        return Result<BatchPtr>(
            arrow::RecordBatch::Make(schema, batch->num_rows(), std::move(columns)));
      });
}

Result<Statistics> ProjectionExec::statistics() const {
  ZORV_ASSIGN_OR_RETURN(auto input, input_->statistics());
  Statistics s = Statistics::unknown(*schema_);
  // Rows map one to one, so the count keeps its precision; sizes and column statistics do not
  // carry over to computed columns.
  s.num_rows = input.num_rows;
  return s;
}

std::string ProjectionExec::display(DisplayFormat) const {
  std::string out = "ProjectionExec: expr=[";
  for (std::size_t i = 0; i < exprs_.size(); ++i) {
    if (i > 0) out += ", ";
    out += exprs_[i].first.to_string() + " AS " + exprs_[i].second;
  }
  return out + "]";
}

std::string ProjectionExec::debug() const {
  return fmt::format("ProjectionExec {{ expr: {}, input: {} }}", display(DisplayFormat::kDefault),
                     input_->debug());
}

}  // namespace platform::query
