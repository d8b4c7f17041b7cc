// Running a scan into its result stream, and counting the rows it would return.

#include <arrow/array.h>
#include <arrow/scalar.h>

#include "platform/log/log.hpp"
#include "platform/query/aggregate.hpp"
#include "vrell/dataset/removed_version.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/dataset/scanner/scanner_internal.hpp"
#include "vrell_query/error.hpp"
#include "vrell_query/exec.hpp"

namespace vrell::dataset::scanner {

namespace pq = platform::query;
using vrell_core::Error;

namespace {

// Scans and counts run without spilling; the pool size is then not read.
vrell_query::exec::PlanExecutionOptions run_options() {
  vrell_query::exec::PlanExecutionOptions options;
  options.spill_to_disk = false;
  options.memory_pool_bytes = 104'857'600;
  return options;
}

}  // namespace

// The lambda runs at once, and checked_read sees its result, so errors in planning and in starting
// the plan both pass through it. Errors raised later, while batches are pulled, are out of its
// reach; the stream gets the dataset to handle those. The span likewise ends before the first
// pull.
Result<std::unique_ptr<DatasetRecordBatchStream>> Scanner::try_into_stream() const {
  const platform::log::Span span(platform::log::Level::kInfo, internal::kTarget, "try_into_stream");
  return checked_read(*dataset_, [&]() -> Result<std::unique_ptr<DatasetRecordBatchStream>> {
    VRELL_ASSIGN_OR_RETURN(PlanPtr plan, create_plan());
    VRELL_ASSIGN_OR_RETURN(auto stream, vrell_query::exec::execute_plan(plan, run_options()));
    return std::make_unique<DatasetRecordBatchStream>(std::move(stream), dataset_);
  }());
}

Result<std::uint64_t> Scanner::count_rows() const {
  const platform::log::Span span(platform::log::Level::kInfo, internal::kTarget, "count_rows");
  return checked_read(*dataset_, count_plan_rows());
}

// Counts by running the complete scan plan under an aggregate, so filter and limit take part: 100
// matches with a limit of 10 count as 10.
Result<std::uint64_t> Scanner::count_plan_rows() const {
  VRELL_ASSIGN_OR_RETURN(PlanPtr plan, create_plan());
  VRELL_QUERY_ASSIGN_OR_RETURN(
      auto one,
      pq::PhysicalExpr::make(pq::lit(std::make_shared<arrow::UInt8Scalar>(1)), plan->schema()));
  std::vector<pq::CountAggregate> counts{{std::move(one), "", /*distinct=*/false}};
  VRELL_QUERY_ASSIGN_OR_RETURN(
      auto aggregate, pq::AggregateExec::make(pq::AggregateExec::Mode::kSingle, std::move(counts),
                                              plan, plan->schema()));
  VRELL_ASSIGN_OR_RETURN(auto stream, vrell_query::exec::execute_plan(aggregate, run_options()));
  auto item = stream->next();
  // A stream that ends without a batch counts as no rows, not as a failure.
  if (!item) return 0;
  VRELL_QUERY_ASSIGN_OR_RETURN(auto batch, std::move(*item));
  // These checks guard the cast and the access below: the column must exist, be of the type cast
  // to, and have a first value.
  if (batch->num_columns() == 0 || batch->column(0)->type_id() != arrow::Type::INT64 ||
      batch->num_rows() == 0) {
    return std::unexpected(Error::io("Count plan did not return a UInt64Array"));
  }
  return static_cast<std::uint64_t>(
      static_cast<const arrow::Int64Array&>(*batch->column(0)).Value(0));
}

}  // namespace vrell::dataset::scanner
