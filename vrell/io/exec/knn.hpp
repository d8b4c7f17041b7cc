#pragma once
// KNNFlatExec: the exact nearest-neighbour search over its input. Each execution reads every row
// of one input partition and hands it to the flat search (vrell_index/vector/flat.hpp) through
// the scan result stream (vrell/dataset/scanner/result_stream.hpp), which turns the input's
// errors into engine errors. The search runs as a background job of the task context's executor
// (the channel helper, capacity 2) that starts at execute time; the stream, KNNFlatStream,
// delivers one batch of at most k rows, ascending by "_distance", then ends. Rows whose "_rowid"
// is null (deleted rows a scan kept) are never returned.
//
// Output schema: the input's fields, with "_distance" (Float32, nullable) appended unless the
// input has it; the input's metadata. Delivered batches follow that schema (an input
// "_distance" keeps its place and gets the new distances).
//
// Errors: try_new: IO "KNNFlatExec node: query column <c> not found in input schema"; IO
// "KNNFlatExec node: query column <c> is not a vector. Expect FixedSizeList<Float32>, got
// <type>" (16-, 32- and 64-bit float items pass). A failing input or search is delivered as the
// Execution error "Failed to compute distances: <engine error>"; a job that throws as
// "ExecNode(KNNFlatStream): thread panicked: <text>". Dropping the stream does not stop the
// search; its result is discarded.
//
// Display: "KNNFlat: k=10 metric=l2". Statistics: exactly k rows. Partitioning and ordering are
// the input's; rebuilding gives this same node (the children passed are not installed).
//
// Thread-safety: immutable; executions are independent.

#include <memory>

#include "platform/query/plan.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/vector/query.hpp"

namespace vrell::io::exec::knn {

using vrell_index::vector::Query;

class KNNFlatExec final : public platform::query::ExecutionPlan {
 public:
  [[nodiscard]] static vrell_core::Result<std::shared_ptr<const KNNFlatExec>> try_new(
      platform::query::PlanPtr input, Query query);

  const platform::query::PlanPtr& input() const { return input_; }
  const Query& query() const { return query_; }

  std::string name() const override { return "KNNFlatExec"; }
  platform::query::SchemaPtr schema() const override;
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
  platform::query::Result<platform::query::Statistics> statistics() const override;
  std::string display(platform::query::DisplayFormat format) const override;
  std::string debug() const override;

  /// Use try_new.
  KNNFlatExec(platform::query::PlanPtr input, Query query)
      : input_(std::move(input)), query_(std::move(query)) {}

 private:
  platform::query::PlanPtr input_;
  Query query_;
};

}  // namespace vrell::io::exec::knn
