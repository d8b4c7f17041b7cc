#pragma once
// AggregateExec in single mode (one stage) without grouping: reads its whole input (every
// partition) and delivers one batch of one row, one Int64 column per aggregate. The only
// aggregate is COUNT(expr), the number of rows where expr is not null (COUNT(1) counts rows).
// Display: "AggregateExec: mode=Single, gby=[], aggr=[COUNT(<expr>)]". Statistics: exactly one
// row.
//
// Thread-safety: immutable; its stream runs on the consumer's thread.

#include <string>
#include <vector>

#include "platform/query/plan.hpp"

namespace platform::query {

struct CountAggregate {
  /// The counted expression, bound to the input schema.
  PhysicalExpr arg;
  /// The output column's name (may be empty).
  std::string name;
  bool distinct = false;
};

class AggregateExec final : public ExecutionPlan {
 public:
  enum class Mode { kSingle };

  /// Errors: NotImplemented for a DISTINCT count; Plan when an aggregate's argument was bound
  /// to another schema than the input's.
  [[nodiscard]] static Result<PlanPtr> make(Mode mode, std::vector<CountAggregate> aggregates,
                                            PlanPtr input, SchemaPtr input_schema);

  std::string name() const override { return "AggregateExec"; }
  SchemaPtr schema() const override { return schema_; }
  Partitioning output_partitioning() const override { return Partitioning::unknown(1); }
  std::vector<PlanPtr> children() const override { return {input_}; }
  Result<PlanPtr> with_new_children(std::vector<PlanPtr> children) const override;
  Result<BoxedStream> execute(std::size_t partition,
                              std::shared_ptr<TaskContext> context) const override;
  Result<Statistics> statistics() const override;
  std::string display(DisplayFormat format) const override;
  std::string debug() const override;

  AggregateExec(std::vector<CountAggregate> aggregates, PlanPtr input, SchemaPtr input_schema,
                SchemaPtr schema)
      : aggregates_(std::move(aggregates)),
        input_(std::move(input)),
        input_schema_(std::move(input_schema)),
        schema_(std::move(schema)) {}

 private:
  std::vector<CountAggregate> aggregates_;
  PlanPtr input_;
  SchemaPtr input_schema_;
  SchemaPtr schema_;
};

}  // namespace platform::query
