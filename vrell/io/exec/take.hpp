#pragma once
// TakeExec: widens the rows flowing up a plan with further columns of the dataset. Its input
// carries "_rowid"; for every input batch the node reads the missing columns of exactly those
// rows (Dataset::take_rows) and delivers the batch with them appended, row for row, in the
// input's order. Output columns: the input's in their order, then the extra schema's columns
// the input lacks in the extra schema's order (a struct both name holds the input's children
// followed by the added ones); "_rowid" stays where the input had it.
//
// Each execution runs one background job of the task context's executor (the channel helper,
// capacity 4) that starts at execute time, pulls the input and keeps up to `batch_readahead`
// fetches under way (platform/query/task_window.hpp); results leave in input order. The first
// error, an input error (carried as the Execution error of the engine IO error wrapping it) or
// a failed fetch (the Execution error carrying the engine error's text), is delivered after
// every earlier batch and ends the stream; a job that throws is reported once as
// "ExecNode(Take): thread panicked: <text>". Dropping the stream does not cancel the job: it
// stops at its next message, dropping its fetches.
//
// Errors: try_new: Planning "TakeExec requires the input plan to have a column named '_rowid'";
// the Execution error carrying the engine error when the schemas do not convert, merge or
// exclude. Rebuilding over anything but one child: Internal "TakeExec wrong number of children".
//
// Display (every format): Take: columns="<output names joined by ", ">" (a quoted string with
// backslash escapes). Partitioning, ordering and statistics are the input's.
//
// Thread-safety: immutable; executions are independent.

#include <cstddef>
#include <memory>

#include "platform/query/plan.hpp"
#include "vrell/dataset.hpp"
#include "vrell_core/datatypes/schema.hpp"

namespace vrell::io::exec::take {

using vrell_core::datatypes::schema::Schema;
using DatasetPtr = std::shared_ptr<const vrell::dataset::Dataset>;

class TakeExec final : public platform::query::ExecutionPlan {
 public:
  [[nodiscard]] static platform::query::Result<std::shared_ptr<const TakeExec>> try_new(
      DatasetPtr dataset, platform::query::PlanPtr input, std::shared_ptr<const Schema> extra_schema,
      std::size_t batch_readahead);

  const DatasetPtr& dataset() const { return dataset_; }
  /// The columns still to be read: the extra schema given minus the input's columns.
  const std::shared_ptr<const Schema>& extra_schema() const { return extra_schema_; }
  const platform::query::PlanPtr& input() const { return input_; }
  const Schema& output_schema() const { return output_schema_; }
  std::size_t batch_readahead() const { return batch_readahead_; }

  std::string name() const override { return "TakeExec"; }
  platform::query::SchemaPtr schema() const override { return output_schema_.to_arrow(); }
  platform::query::Partitioning output_partitioning() const override {
    return input_->output_partitioning();
  }
  std::optional<platform::query::Ordering> output_ordering() const override {
    return input_->output_ordering();
  }
  std::vector<platform::query::PlanPtr> children() const override { return {input_}; }
  platform::query::Result<platform::query::PlanPtr> with_new_children(
      std::vector<platform::query::PlanPtr> children) const override;
  platform::query::Result<platform::query::BoxedStream> execute(
      std::size_t partition, std::shared_ptr<platform::query::TaskContext> context) const override;
  platform::query::Result<platform::query::Statistics> statistics() const override {
    return input_->statistics();
  }
  std::string display(platform::query::DisplayFormat format) const override;
  std::string debug() const override;

  /// Use try_new.
  TakeExec(DatasetPtr dataset, std::shared_ptr<const Schema> extra_schema,
           platform::query::PlanPtr input, Schema output_schema, std::size_t batch_readahead)
      : dataset_(std::move(dataset)),
        extra_schema_(std::move(extra_schema)),
        input_(std::move(input)),
        output_schema_(std::move(output_schema)),
        batch_readahead_(batch_readahead) {}

 private:
  DatasetPtr dataset_;
  std::shared_ptr<const Schema> extra_schema_;
  platform::query::PlanPtr input_;
  Schema output_schema_;
  std::size_t batch_readahead_;
};

/// One fetch: `batch` with the columns of `extra_schema` of its rows appended (the batch itself
/// when `extra_schema` has no fields). Errors: InvalidInput when "_rowid" is missing or not
/// UInt64; Dataset::take_rows's; Arrow "Attempt to merge two RecordBatch with different sizes"
/// when rows came back missing (deleted rows, ids of fragments the version lacks).
[[nodiscard]] vrell_core::Result<std::shared_ptr<arrow::RecordBatch>> take_batch(
    const std::shared_ptr<arrow::RecordBatch>& batch, const vrell::dataset::Dataset& dataset,
    const Schema& extra_schema);

}  // namespace vrell::io::exec::take
