#pragma once
// ProjectionExec: reshapes every batch of its input to an engine schema: the columns the schema
// names, in its order, and within struct columns only the named children (other columns,
// vectors included, are taken whole). Nothing is checked when the node is built; a column the
// input lacks shows as the first batch's error ("field <name> does not exist in the
// RecordBatch"), after which the stream ends.
//
// Each execution runs the reshaping as a background task (the channel helper, capacity 2), which
// starts at once; its stream is ProjectionStream. An input error is delivered in its place (as
// an Execution error whose text is the Arrow error wrapping the input's error) and ends the
// stream. A failing task is reported once as "ExecNode(Projection): thread panicked: <text>".
//
// Display: "Projection: fields=[<top-level names>]". Debug: "ProjectionExec { input: ...,
// project: ... }". Partitioning, ordering and statistics are the input's.
//
// Thread-safety: immutable; executions are independent.

#include <memory>

#include "platform/query/plan.hpp"
#include "vrell_core/datatypes/schema.hpp"

namespace vrell::io::exec::projection {

class ProjectionExec final : public platform::query::ExecutionPlan {
 public:
  ProjectionExec(platform::query::PlanPtr input,
                 std::shared_ptr<const vrell_core::datatypes::schema::Schema> project)
      : input_(std::move(input)), project_(std::move(project)) {}

  static platform::query::PlanPtr make(
      platform::query::PlanPtr input,
      std::shared_ptr<const vrell_core::datatypes::schema::Schema> project) {
    return std::make_shared<ProjectionExec>(std::move(input), std::move(project));
  }

  const platform::query::PlanPtr& input() const { return input_; }
  const std::shared_ptr<const vrell_core::datatypes::schema::Schema>& project() const {
    return project_;
  }

  std::string name() const override { return "ProjectionExec"; }
  platform::query::SchemaPtr schema() const override { return project_->to_arrow(); }
  platform::query::Partitioning output_partitioning() const override {
    return input_->output_partitioning();
  }
  std::optional<platform::query::Ordering> output_ordering() const override {
    return input_->output_ordering();
  }
  std::vector<platform::query::PlanPtr> children() const override { return {input_}; }
  /// The first child becomes the input; further children are ignored. Errors: Internal for
  /// none.
  platform::query::Result<platform::query::PlanPtr> with_new_children(
      std::vector<platform::query::PlanPtr> children) const override;
  platform::query::Result<platform::query::BoxedStream> execute(
      std::size_t partition, std::shared_ptr<platform::query::TaskContext> context) const override;
  platform::query::Result<platform::query::Statistics> statistics() const override {
    return input_->statistics();
  }
  std::string display(platform::query::DisplayFormat format) const override;
  std::string debug() const override;

 private:
  platform::query::PlanPtr input_;
  std::shared_ptr<const vrell_core::datatypes::schema::Schema> project_;
};

/// The stream of one execution: the reshaped batches of `input`, computed in the background.
platform::query::BoxedStream projection_stream(platform::query::BoxedStream input,
                                               const vrell_core::datatypes::schema::Schema& project,
                                               std::shared_ptr<platform::query::Executor> executor);

}  // namespace vrell::io::exec::projection
