/*
 * Turns a logical expression into a bound Arrow expression and evaluates it on batches. make()
 * lowers the expression, fills a registry, wraps it in an execution context and binds last,
 * because binding looks functions up through that context. The results sit in one State that is
 * held as const afterwards. with_bound() and rebind() change a copy of it, which still shares the
 * registry and context.
 */
#include "platform/query/physical_expr.hpp"

#include <arrow/array/util.h>
#include <arrow/compute/registry.h>

#include <algorithm>

#include "platform/query/lower.hpp"

namespace platform::query {

namespace cp = arrow::compute;

struct PhysicalExpr::State {
  // Declared first, destroyed last: the context and the bound calls point into these.
  std::vector<std::shared_ptr<const ScalarFunction>> udfs;
  std::shared_ptr<cp::FunctionRegistry> registry;
  std::shared_ptr<cp::ExecContext> context;
  cp::Expression bound;
  SchemaPtr schema;
  // Gives State a default constructor; make() replaces the value.
  Expr logical = lit(false);
};

Result<PhysicalExpr> PhysicalExpr::make(const Expr& expr, SchemaPtr schema) {
  ZORV_ASSIGN_OR_RETURN(auto lowered, lower(expr, *schema));
  auto state = std::make_shared<State>();
  state->udfs = std::move(lowered.udfs);
  // A child of Arrow's registry: lookups fall back to the parent, while functions added here stay
  // out of the global one.
  state->registry = cp::FunctionRegistry::Make(cp::GetFunctionRegistry());
  // A child registry does not inherit the cast function that binding needs for every cast,
  // explicit or implicit; it is shared with Arrow's registry.
  QUERY_ARROW_ASSIGN_OR_RETURN(auto cast_function, cp::GetFunctionRegistry()->GetFunction("cast"));
  QUERY_ARROW_TRY(state->registry->AddFunction(std::move(cast_function), /*allow_overwrite=*/true));
  for (const auto& f : state->udfs) {
    QUERY_ARROW_TRY(state->registry->AddFunction(f->arrow_function(), /*allow_overwrite=*/true));
  }
  // The context keeps only a raw pointer to the registry, so State has to own both.
  state->context = std::make_shared<cp::ExecContext>(arrow::default_memory_pool(),
                                                     /*executor=*/nullptr, state->registry.get());
  QUERY_ARROW_ASSIGN_OR_RETURN(state->bound, lowered.expr.Bind(*schema, state->context.get()));
  state->schema = std::move(schema);
  state->logical = expr;
  return PhysicalExpr(std::move(state));
}

const cp::Expression& PhysicalExpr::bound() const { return state_->bound; }
DataTypePtr PhysicalExpr::type() const { return state_->bound.type()->GetSharedPtr(); }
const SchemaPtr& PhysicalExpr::schema() const { return state_->schema; }
const Expr& PhysicalExpr::logical() const { return state_->logical; }
cp::ExecContext* PhysicalExpr::exec_context() const { return state_->context.get(); }

// Looks at the logical expression, not the bound one. GetFieldIndex gives -1 for a missing name
// and also for a duplicated one, so both yield nothing.
std::optional<int> PhysicalExpr::column_index() const {
  const std::string* name = state_->logical.column();
  if (!name) return std::nullopt;
  const int index = state_->schema->GetFieldIndex(*name);
  if (index < 0) return std::nullopt;
  return index;
}

ScalarPtr PhysicalExpr::literal() const {
  const arrow::Datum* d = state_->bound.literal();
  // A literal may also hold an array, which is not reported.
  if (!d || !d->is_scalar()) return nullptr;
  return d->scalar();
}

bool PhysicalExpr::is_literal_true() const {
  ScalarPtr v = literal();
  // A null boolean literal is neither true nor false, so both tests fail for it; one is not the
  // negation of the other.
  return v && v->is_valid && v->type->id() == arrow::Type::BOOL &&
         static_cast<const arrow::BooleanScalar&>(*v).value;
}

bool PhysicalExpr::is_literal_false() const {
  ScalarPtr v = literal();
  return v && v->is_valid && v->type->id() == arrow::Type::BOOL &&
         !static_cast<const arrow::BooleanScalar&>(*v).value;
}

Result<arrow::Datum> PhysicalExpr::evaluate(const arrow::RecordBatch& batch) const {
  // Lines the batch's columns up with the schema used for binding, as the bound references hold
  // positions in that schema.
  QUERY_ARROW_ASSIGN_OR_RETURN(auto input, cp::MakeExecBatch(*state_->schema, arrow::Datum(batch)));
  QUERY_ARROW_ASSIGN_OR_RETURN(
      auto out, cp::ExecuteScalarExpression(state_->bound, input, state_->context.get()));
  return out;
}

Result<std::shared_ptr<arrow::Array>> PhysicalExpr::evaluate_array(
    const arrow::RecordBatch& batch) const {
  ZORV_ASSIGN_OR_RETURN(auto value, evaluate(batch));
  if (value.is_array()) return value.make_array();
  if (value.is_scalar()) {
    // For a batch of 3 rows, a scalar 7 becomes [7, 7, 7].
    QUERY_ARROW_ASSIGN_OR_RETURN(auto array,
                                 arrow::MakeArrayFromScalar(*value.scalar(), batch.num_rows()));
    return array;
  }
  return std::unexpected(Error::internal("expression evaluated to neither array nor scalar"));
}

PhysicalExpr PhysicalExpr::with_bound(cp::Expression bound) const {
  // The copy shares the functions, registry and context that the bound calls point into. The
  // logical expression is kept, so to_string() and column_index() still follow the original while
  // literal() follows the new bound one.
  auto state = std::make_shared<State>(*state_);
  state->bound = std::move(bound);
  return PhysicalExpr(std::move(state));
}

Result<PhysicalExpr> PhysicalExpr::rebind(SchemaPtr schema) const {
  auto state = std::make_shared<State>(*state_);
  // Only the copy is written, so a failed binding leaves this expression usable.
  QUERY_ARROW_ASSIGN_OR_RETURN(state->bound, state_->bound.Bind(*schema, state->context.get()));
  state->schema = std::move(schema);
  return PhysicalExpr(std::move(state));
}

std::optional<std::vector<std::string>> PhysicalExpr::column_paths() const {
  std::vector<std::string> out;
  // An expression that reads no columns gives an empty list, which differs from no list at all.
  for (const arrow::FieldRef& ref : cp::FieldsInExpression(state_->bound)) {
    std::string path;
    if (const std::string* name = ref.name()) {
      path = *name;
    } else if (const auto* nested = ref.nested_refs()) {
      for (const auto& part : *nested) {
        if (!part.name()) return std::nullopt;
        // The separator goes in only after the first part: "a", then "b", gives "a.b".
        path += (path.empty() ? "" : ".") + *part.name();
      }
    }
    // The path is still empty when the reference is a position rather than a name.
    if (path.empty()) return std::nullopt;
    // References a.b, c, a.b give ["a.b", "c"].
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
  }
  return out;
}

}  // namespace platform::query
