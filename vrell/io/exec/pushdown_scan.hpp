#pragma once
// VrellPushdownScanExec: the leaf that scans a list of fragments with a filter pushed into the
// scan. Per batch of a fragment's data files it reads only the columns the filter needs (with
// "_rowid", deleted rows kept as nulls), evaluates the filter, and reads the other projected
// columns of the matching rows alone. Batches whose page statistics prove the filter false are
// not read at all (statistics pruning, pushdown_scan_stats.cpp); batches without a match yield
// nothing. A batch whose filter was evaluated never returns a deleted row; a batch whose pruned
// filter is the literal true is read without evaluating anything, its deleted rows left out or,
// with `make_deletions_null`, kept with null values.
//
// Execution: up to `fragment_readahead` fragments are prepared at once (opened, statistics read,
// filter pruned) and delivered in list order, a fragment's batches after all batches of the
// fragments before it; within the fragment being delivered up to `batch_readahead` batch reads
// run as jobs of the task context's executor, in batch order when `ordered_output` is set,
// otherwise as they finish. The consumer takes part (platform/query/task_window.hpp). A failed
// preparation is delivered in place of the fragment's batches, a failed read in place of its
// batch, each as the query engine's Execution error carrying the engine error's text.
//
// Output schema: the projection's Arrow form; with `with_row_id`, "_rowid" (UInt64, nullable)
// first, then the projection's fields, without metadata. Display (every format):
// "VrellPushdownScan: uri=<base>/data, projection=[a, b], predicate=<expr>, row_id=true,
// ordered=false". No children; rebuilding over none gives the node itself, over any the
// Internal error "VrellPushdownScanExec cannot be assigned children"; statistics are unknown.
//
// Thread-safety: immutable; executions are independent; a FragmentScanner is shared read-only
// by the reads of its fragment.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/query/expr.hpp"
#include "platform/query/physical_expr.hpp"
#include "platform/query/plan.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell_core/datatypes/schema.hpp"

namespace vrell::io::exec::pushdown_scan {

using vrell::dataset::fragment::FragmentReader;
using vrell_core::datatypes::schema::Schema;
using vrell_table::format::fragment::Fragment;
using DatasetPtr = std::shared_ptr<const vrell::dataset::Dataset>;
using FragmentsPtr = std::shared_ptr<const std::vector<Fragment>>;
using SchemaPtr = std::shared_ptr<const Schema>;

/// Requires: both read-aheads are at least 1 (0 is read as 1).
struct ScanConfig {
  std::size_t batch_readahead = 16;
  std::size_t fragment_readahead = 4;
  bool with_row_id = false;
  bool make_deletions_null = false;
  bool ordered_output = true;

  /// `ScanConfig { batch_readahead: 16, fragment_readahead: 4, ... }`.
  std::string debug() const;
};

class VrellPushdownScanExec final : public platform::query::ExecutionPlan {
 public:
  /// `predicate` is parsed and optimised against the dataset schema (Planner). Errors: the
  /// Execution error carrying InvalidInput "Filter predicate '<p>' references columns [..], but
  /// some of them were not found in the dataset schema: <schema>\nInner error: <error>";
  /// Configuration "make_deletions_null is only valid if with_row_id is true".
  [[nodiscard]] static platform::query::Result<std::shared_ptr<const VrellPushdownScanExec>>
  try_new(DatasetPtr dataset, FragmentsPtr fragments, SchemaPtr projection,
          platform::query::Expr predicate, ScanConfig config);

  const platform::query::Expr& predicate() const { return predicate_; }
  const ScanConfig& config() const { return config_; }
  const DatasetPtr& dataset() const { return dataset_; }
  const FragmentsPtr& fragments() const { return fragments_; }
  const SchemaPtr& projection() const { return projection_; }
  /// The dataset schema projected onto the columns the predicate names.
  const SchemaPtr& predicate_projection() const { return predicate_projection_; }

  std::string name() const override { return "VrellPushdownScanExec"; }
  platform::query::SchemaPtr schema() const override;
  platform::query::Partitioning output_partitioning() const override {
    return platform::query::Partitioning::unknown(1);
  }
  std::vector<platform::query::PlanPtr> children() const override { return {}; }
  platform::query::Result<platform::query::PlanPtr> with_new_children(
      std::vector<platform::query::PlanPtr> children) const override;
  platform::query::Result<platform::query::BoxedStream> execute(
      std::size_t partition, std::shared_ptr<platform::query::TaskContext> context) const override;
  std::string display(platform::query::DisplayFormat format) const override;
  std::string debug() const override;

  /// Use try_new.
  VrellPushdownScanExec(platform::query::Expr predicate, ScanConfig config, DatasetPtr dataset,
                        FragmentsPtr fragments, SchemaPtr projection,
                        SchemaPtr predicate_projection)
      : predicate_(std::move(predicate)),
        config_(config),
        dataset_(std::move(dataset)),
        fragments_(std::move(fragments)),
        projection_(std::move(projection)),
        predicate_projection_(std::move(predicate_projection)) {}

 private:
  platform::query::Expr predicate_;
  ScanConfig config_;
  DatasetPtr dataset_;
  FragmentsPtr fragments_;
  SchemaPtr projection_;
  SchemaPtr predicate_projection_;
};

/// The scan of one fragment: its reader over the whole dataset schema (no row ids), its page
/// statistics for the predicate's fields, and the settings of the node.
class FragmentScanner : public std::enable_shared_from_this<FragmentScanner> {
 public:
  /// Opens the fragment and reads its page statistics. Errors: the Execution error carrying the
  /// engine error's text.
  [[nodiscard]] static platform::query::Result<std::shared_ptr<const FragmentScanner>> open(
      const Fragment& fragment, const VrellPushdownScanExec& node);

  /// One filter per batch of the fragment: the predicate with what the batch's page statistics
  /// decide replaced by literals (the predicate unchanged for every batch without statistics).
  /// Errors: the predicate does not plan over the predicate projection.
  [[nodiscard]] platform::query::Result<std::vector<platform::query::PhysicalExpr>>
  simplified_predicates() const;

  /// The fragment's batches, reading every batch whose pruned filter is not the literal false;
  /// batches without a match are left out. Reads run on `executor`.
  platform::query::BoxedStream scan(std::vector<platform::query::PhysicalExpr> pruned,
                                    std::shared_ptr<platform::query::Executor> executor) const;

  /// The matching rows of batch `batch` under `filter` (bound to the predicate projection), in
  /// the output shape, or null when none matches. Errors: the reads', the evaluation's; Internal
  /// "Unexpected result from predicate evaluation: <value>" for a result that is not boolean.
  [[nodiscard]] platform::query::Result<platform::query::BatchPtr> read_batch(
      std::uint32_t batch, const platform::query::PhysicalExpr& filter) const;

  /// The batch's columns in the projection's order, "_rowid" first with row ids on (a batch of
  /// "_rowid" alone for a projection without fields). Errors: Internal "Failed to to select
  /// schema <projection> from batch with schema <schema>\nInner error: <error>".
  [[nodiscard]] platform::query::Result<platform::query::BatchPtr> final_projection(
      const platform::query::BatchPtr& batch) const;

  const FragmentReader& reader() const { return reader_; }
  const std::optional<platform::query::BatchPtr>& statistics() const { return stats_; }

  /// Use open.
  FragmentScanner(const VrellPushdownScanExec& node, FragmentReader reader,
                  std::optional<platform::query::BatchPtr> stats)
      : predicate_(node.predicate()),
        dataset_(node.dataset()),
        reader_(std::move(reader)),
        stats_(std::move(stats)),
        config_(node.config()),
        projection_(node.projection()),
        predicate_projection_(node.predicate_projection()) {}

 private:
  // The filter batch: the columns `filter` reads and "_rowid", deleted rows kept as nulls.
  platform::query::Result<platform::query::BatchPtr> read_filter_columns(
      std::uint32_t batch, const platform::query::PhysicalExpr& filter, Schema& read) const;
  // The projection's fields the filter batch lacks, by id.
  Schema remaining_fields(const Schema& read) const;

  platform::query::Expr predicate_;
  DatasetPtr dataset_;
  FragmentReader reader_;
  std::optional<platform::query::BatchPtr> stats_;
  ScanConfig config_;
  SchemaPtr projection_;
  SchemaPtr predicate_projection_;
};

/// The output schema of a pushdown scan: the projection's Arrow form, with "_rowid" first when
/// asked (then without metadata).
platform::query::SchemaPtr pushdown_schema(const Schema& projection, bool with_row_id);

/// The top-level columns an expression names, each once, sorted.
std::vector<std::string> top_level_columns(const platform::query::Expr& expr);

}  // namespace vrell::io::exec::pushdown_scan
