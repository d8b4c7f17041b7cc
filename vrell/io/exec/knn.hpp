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
// Display: "KNNFlat: k=10 metric=l2". Statistics: k rows, inexact (an input of fewer scored
// rows gives fewer). Partitioning and ordering are the input's; rebuilding gives this same node
// (the children passed are not installed).
//
// Thread-safety: immutable; executions are independent.

#include <memory>
#include <span>
#include <vector>

#include "platform/query/plan.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/scanner/index_nodes.hpp"
#include "vrell/index/prefilter.hpp"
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

// KNNIndexExec: the nearest-neighbour search through a vector index of one or more deltas (the
// index as built and the indexes appended to it, all sharing its name). Each execution builds a
// prefilter (vrell/index/prefilter.hpp) over the deltas' fragments and, unless the source is
// none, over the rows the source plan selects; it then opens and searches every delta with the
// same query and prefilter, at most one per CPU at once on the blocking pool (from the thread
// that first pulls the stream), and delivers one batch per delta ("_distance", "_rowid") in
// completion order. The deltas are not merged here:
// a sort above the node does that. A delta that fails becomes a stream item, the Execution
// error "Failed to calculate KNN: <engine error>"; the others are still delivered.
//
// Prefilter sources: FilteredRowIds (a plan whose "_rowid" column lists the allowed rows; nulls
// skipped), ScalarIndexQuery (a plan whose first batch carries a serialised row-id mask in its
// binary column "result"; later batches are not read), None.
//
// Display "KNNIndex: name=vec_idx, k=50, deltas=2" (k times the refine factor). Statistics:
// k × refine_factor rows, inexact (at most that many). One partition; children: the source plan,
// if any; rebuilding gives this same node.
//
// Thread-safety: immutable; executions are independent.
class KNNIndexExec final : public platform::query::ExecutionPlan {
 public:
  using PreFilterSource = vrell::dataset::scanner::PreFilterSource;
  using IndexEntry = vrell_table::format::index::Index;

  /// Errors: IO "KNNIndexExec node: no index found for query"; IO "KNNIndexExec node: query
  /// column <c> does not exist in dataset.".
  [[nodiscard]] static vrell_core::Result<std::shared_ptr<const KNNIndexExec>> try_new(
      std::shared_ptr<const vrell::dataset::Dataset> dataset, std::span<const IndexEntry> indices,
      Query query, PreFilterSource prefilter_source);

  const std::vector<IndexEntry>& indices() const { return indices_; }
  const Query& query() const { return query_; }

  std::string name() const override { return "KNNIndexExec"; }
  platform::query::SchemaPtr schema() const override;
  platform::query::Partitioning output_partitioning() const override;
  std::vector<platform::query::PlanPtr> children() const override;
  platform::query::Result<platform::query::PlanPtr> with_new_children(
      std::vector<platform::query::PlanPtr> children) const override;
  platform::query::Result<platform::query::BoxedStream> execute(
      std::size_t partition, std::shared_ptr<platform::query::TaskContext> context) const override;
  platform::query::Result<platform::query::Statistics> statistics() const override;
  std::string display(platform::query::DisplayFormat format) const override;
  std::string debug() const override;

  /// Use try_new.
  KNNIndexExec(std::shared_ptr<const vrell::dataset::Dataset> dataset,
               std::vector<IndexEntry> indices, Query query, PreFilterSource prefilter_source)
      : dataset_(std::move(dataset)),
        prefilter_source_(std::move(prefilter_source)),
        indices_(std::move(indices)),
        query_(std::move(query)) {}

 private:
  std::shared_ptr<const vrell::dataset::Dataset> dataset_;
  PreFilterSource prefilter_source_;
  std::vector<IndexEntry> indices_;
  Query query_;
};

/// The allow list of the row ids a stream's "_rowid" column carries (nulls skipped). Errors:
/// Internal for a batch without a UInt64 "_rowid"; the stream's errors as IO.
class FilteredRowIdsToPrefilter final : public vrell::index::prefilter::FilterLoader {
 public:
  explicit FilteredRowIdsToPrefilter(platform::query::BoxedStream stream)
      : stream_(std::move(stream)) {}
  [[nodiscard]] vrell_core::Result<vrell_core::utils::mask::RowIdMask> load() override;

 private:
  platform::query::BoxedStream stream_;
};

/// The mask serialised in the "result" column of a stream's first batch. Errors: the stream's
/// error as IO; Internal "Selection vector source for prefilter did not yield any batches";
/// Internal "Expected selection vector input to yield binary arrays but got <type>"; the mask's
/// decoding errors.
class SelectionVectorToPrefilter final : public vrell::index::prefilter::FilterLoader {
 public:
  explicit SelectionVectorToPrefilter(platform::query::BoxedStream stream)
      : stream_(std::move(stream)) {}
  [[nodiscard]] vrell_core::Result<vrell_core::utils::mask::RowIdMask> load() override;

 private:
  platform::query::BoxedStream stream_;
};

}  // namespace vrell::io::exec::knn
