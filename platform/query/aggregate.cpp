/*
 * Checks COUNT aggregates against the input schema and evaluates them in a single pass. make()
 * validates and derives the output schema, and execute() only sets up a lazy stream: the first
 * pull drains the whole input through count_rows and wraps the totals in one batch. Failures
 * travel as Result values, and one during the pass replaces the batch.
 */
#include "platform/query/aggregate.hpp"

#include <arrow/array/builder_primitive.h>
#include <fmt/format.h>

#include "platform/query/nodes_internal.hpp"

namespace platform::query {

// The constructor checks nothing, so plans should be built here. The first unacceptable aggregate
// ends the loop with its error.
Result<PlanPtr> AggregateExec::make(Mode, std::vector<CountAggregate> aggregates, PlanPtr input,
                                    SchemaPtr input_schema) {
  arrow::FieldVector fields;
  for (const auto& a : aggregates) {
    if (a.distinct) return std::unexpected(Error::not_implemented("COUNT(DISTINCT ...)"));
    // Arrow's Equals leaves schema metadata out of the comparison unless asked to include it.
    if (!a.arg.schema()->Equals(*input_schema)) {
      return std::unexpected(
          Error::plan("COUNT argument " + a.arg.to_string() + " is not bound to the input schema"));
    }
    // Not nullable because a count always has a value: over empty input it is 0.
    fields.push_back(arrow::field(a.name, arrow::int64(), /*nullable=*/false));
  }
  auto schema = arrow::schema(std::move(fields));
  return std::make_shared<AggregateExec>(std::move(aggregates), std::move(input),
                                         std::move(input_schema), std::move(schema));
}

// The arguments stay bound to the stored input schema, so the new child has to deliver batches of
// that same schema; make() compares the arguments with the stored schema, not with the child's.
Result<PlanPtr> AggregateExec::with_new_children(std::vector<PlanPtr> children) const {
  ZORV_TRY(internal::check_children(children, 1, name()));
  return make(Mode::kSingle, aggregates_, std::move(children[0]), input_schema_);
}

namespace {

// Returns one total per aggregate, in the same order. An error from the input or from an
// expression discards the totals gathered so far.
Result<std::vector<int64_t>> count_rows(const std::vector<CountAggregate>& aggregates,
                                        RecordBatchStream& input) {
  std::vector<int64_t> counts(aggregates.size(), 0);
  // The outer optional is empty at the end of the input; the Result inside it carries either a
  // batch or an error.
  while (auto item = input.next()) {
    if (!item->has_value()) return std::unexpected(std::move(*item).error());
    const BatchPtr& batch = **item;
    for (std::size_t i = 0; i < aggregates.size(); ++i) {
      ZORV_ASSIGN_OR_RETURN(auto values, aggregates[i].arg.evaluate(*batch));
      if (values.is_scalar()) {
        // A scalar stands for the same value in every row, so it counts for all rows or, when
        // null, for none. COUNT(1) over batches of 3 and 5 rows gives 8.
        if (values.scalar()->is_valid) counts[i] += batch->num_rows();
      } else {
        // An array of 5 values with 2 nulls adds 3.
        counts[i] += values.length() - values.null_count();
      }
    }
  }
  return counts;
}

}  // namespace

Result<BoxedStream> AggregateExec::execute(std::size_t partition,
                                           std::shared_ptr<TaskContext> context) const {
  ZORV_TRY(internal::check_partition(partition, 1, name()));
  // Shared ownership keeps the lambda copyable and the input alive for as long as the lambda is.
  auto input =
      std::shared_ptr<RecordBatchStream>(internal::concat_partitions(input_, std::move(context)));
  // The lambda is not mutable, so a flag that it has to change lives behind a pointer.
  auto done = std::make_shared<bool>(false);
  return make_stream(
      schema_,
      [input, done, aggregates = aggregates_,
       schema = schema_]() -> std::optional<Result<BatchPtr>> {
        // The flag is set before counting starts, so after an error the next pull reports the end
        // instead of reading the drained input again.
        if (*done) return std::nullopt;
        *done = true;
        auto counts = count_rows(aggregates, *input);
        if (!counts) return Result<BatchPtr>(std::unexpected(std::move(counts).error()));
        arrow::ArrayVector columns;
        for (int64_t c : *counts) {
          arrow::Int64Builder b;
          if (auto st = b.Append(c); !st.ok())
            return Result<BatchPtr>(std::unexpected(from_status(st)));
          auto array = b.Finish();
          if (!array.ok()) return Result<BatchPtr>(std::unexpected(from_status(array.status())));
          columns.push_back(*array);
        }
        // The row count is passed explicitly, so the batch has one row even with no aggregates and
        // hence no columns.
        return Result<BatchPtr>(arrow::RecordBatch::Make(schema, 1, std::move(columns)));
      });
}

// Exact even for an empty input, which still yields its row of zeros.
Result<Statistics> AggregateExec::statistics() const {
  Statistics s = Statistics::unknown(*schema_);
  s.num_rows = Precision<std::size_t>::exact(1);
  return s;
}

std::string AggregateExec::display(DisplayFormat) const {
  std::string aggr;
  for (std::size_t i = 0; i < aggregates_.size(); ++i) {
    if (i > 0) aggr += ", ";
    aggr += "COUNT(" + aggregates_[i].arg.to_string() + ")";
  }
  return "AggregateExec: mode=Single, gby=[], aggr=[" + aggr + "]";
}

std::string AggregateExec::debug() const {
  // Doubled braces print as single ones in fmt. The aggr part is the full display() line, and the
  // input adds its own debug text.
  return fmt::format("AggregateExec {{ mode: Single, aggr: {}, input: {} }}",
                     display(DisplayFormat::kDefault), input_->debug());
}

}  // namespace platform::query
