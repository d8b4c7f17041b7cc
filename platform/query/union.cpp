/*
 * Concatenates the partitions of several inputs under one schema without merging or moving rows.
 * make() checks the inputs and builds that schema; execute() maps a partition number to one input
 * and its local partition, then relabels the batches with the common schema. The numbering follows
 * the order of inputs_, so output_partitioning() and execute() must walk it the same way.
 */
#include "platform/query/union.hpp"

#include <fmt/format.h>

#include "platform/query/nodes_internal.hpp"

namespace platform::query {

namespace {

// Batches keep their data; only the schema object changes to the union's.
BoxedStream with_schema(BoxedStream input, SchemaPtr schema) {
  // Shared ownership keeps the closure copyable, which a captured unique_ptr would not.
  auto source = std::shared_ptr<RecordBatchStream>(std::move(input));
  return make_stream(schema, [source, schema]() -> std::optional<Result<BatchPtr>> {
    auto item = source->next();
    // The end of the stream and errors pass through unchanged.
    if (!item || !item->has_value()) return item;
    const BatchPtr& b = **item;
    return Result<BatchPtr>(arrow::RecordBatch::Make(schema, b->num_rows(), b->columns()));
  });
}

}  // namespace

Result<PlanPtr> UnionExec::make(std::vector<PlanPtr> inputs) {
  if (inputs.empty()) return std::unexpected(Error::plan("UnionExec needs at least one input"));
  const SchemaPtr first = inputs[0]->schema();
  // A working copy that the loop may widen; names and types stay those of input 0.
  arrow::FieldVector fields = first->fields();
  for (const auto& input : inputs) {
    const SchemaPtr s = input->schema();
    if (s->num_fields() != first->num_fields()) {
      return std::unexpected(Error::plan("UnionExec inputs must have the same number of fields"));
    }
    for (int i = 0; i < s->num_fields(); ++i) {
      if (!s->field(i)->type()->Equals(*fields[i]->type())) {
        return std::unexpected(Error::plan(fmt::format(
            "UnionExec inputs differ in the type of field {}: {} and {}", fields[i]->name(),
            type_name(*fields[i]->type()), type_name(*s->field(i)->type()))));
      }
      // Nullability only ever widens: a required field in input 0 and a nullable one in input 1
      // give a nullable field.
      if (s->field(i)->nullable()) fields[i] = fields[i]->WithNullable(true);
    }
  }
  auto schema = arrow::schema(std::move(fields), first->metadata());
  return std::make_shared<UnionExec>(std::move(inputs), std::move(schema));
}

Partitioning UnionExec::output_partitioning() const {
  std::size_t n = 0;
  for (const auto& i : inputs_) n += i->output_partitioning().partition_count();
  return Partitioning::unknown(n);
}

Result<PlanPtr> UnionExec::with_new_children(std::vector<PlanPtr> children) const {
  // Going through make() checks the new children again and derives the schema afresh.
  return make(std::move(children));
}

Result<BoxedStream> UnionExec::execute(std::size_t partition,
                                       std::shared_ptr<TaskContext> context) const {
  // p becomes the number within the current input. With inputs of 2 and 3 partitions, partition 3
  // skips the first (3 - 2 = 1) and runs partition 1 of the second.
  std::size_t p = partition;
  for (const auto& input : inputs_) {
    const std::size_t count = input->output_partitioning().partition_count();
    if (p < count) {
      ZORV_ASSIGN_OR_RETURN(auto stream, input->execute(p, std::move(context)));
      return with_schema(std::move(stream), schema_);
    }
    p -= count;
  }
  // Reached only when partition is not below the total; the original number, not the reduced p,
  // goes into the check.
  ZORV_TRY(internal::check_partition(partition, output_partitioning().partition_count(), name()));
  return std::unexpected(Error::internal("unreachable"));
}

Result<Statistics> UnionExec::statistics() const {
  Statistics s = Statistics::unknown(*schema_);
  std::size_t rows = 0;
  for (const auto& input : inputs_) {
    ZORV_ASSIGN_OR_RETURN(auto stats, input->statistics());
    // One inexact count makes the sum meaningless, so the rows added so far are discarded.
    if (!stats.num_rows.is_exact()) return s;
    rows += stats.num_rows.value;
  }
  s.num_rows = Precision<std::size_t>::exact(rows);
  return s;
}

std::string UnionExec::debug() const { return "UnionExec { inputs: " + debug_list(inputs_) + " }"; }

}  // namespace platform::query
