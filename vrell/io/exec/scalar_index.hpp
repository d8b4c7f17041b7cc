#pragma once
// `vrell::io::exec::scalar_index`: the plan nodes that put a dataset's scalar indexes to work,
// and the loader through which index expressions open them.
// - ScalarIndexExec: evaluates an index expression into one row-id mask and yields it as one
//   batch of SCALAR_INDEX_SCHEMA (the two binary values of RowIdMask::into_arrow: block list,
//   then allow list, null for a list the mask lacks). Display "ScalarIndexQuery: query=<expr>".
// - MaterializeIndexExec: yields, as one batch of "_rowid", every row id of its fragments that
//   the expression selects and that is not deleted (ids taken from an allow list come ascending;
//   rows enumerated fragment by fragment otherwise). Display "MaterializeIndex: query=<expr>".
// - MapIndexExec: for each batch of its input, the row ids of the target rows whose indexed
//   column holds any of the batch's first-column values (each id once per batch, ascending,
//   deleted rows left out). Display "IndexedLookup".
// - DatasetIndexLoader: load_index(column) = open_scalar_index of the column's index entry.
//
// ScalarIndexExec and MaterializeIndexExec report one round-robin partition, have no children,
// refuse rebuilding and statistics (query engine NotImplemented); their execute returns at once
// and each stream does its work on first poll, yielding exactly one item (the batch or the
// error). Engine errors reach the consumer as the query engine's Execution error with the engine
// error's text.
//
// Thread-safety: nodes are immutable; every execute makes an independent stream.

#include <arrow/type.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/query/plan.hpp"
#include "vrell/dataset.hpp"
#include "vrell_core/utils/mask.hpp"
#include "vrell_index/scalar/expression.hpp"

namespace vrell::io::exec::scalar_index {

using DatasetPtr = std::shared_ptr<const dataset::Dataset>;
using vrell_index::scalar::expression::ScalarIndexExpr;

/// "result": Binary, nullable.
const std::shared_ptr<arrow::Schema>& scalar_index_schema();
/// "_rowid": UInt64, nullable (the shared row-id field).
const std::shared_ptr<arrow::Schema>& index_lookup_schema();
const std::shared_ptr<arrow::Schema>& materialize_index_schema();

/// The dataset as the resolver of index expressions.
class DatasetIndexLoader final : public vrell_index::scalar::expression::ScalarIndexLoader {
 public:
  explicit DatasetIndexLoader(const dataset::Dataset& dataset) : dataset_(dataset) {}
  /// Errors: load_scalar_index_for_column's; Internal "Scanner created plan for index query on
  /// <column> but no index on dataset for that column"; open_scalar_index's.
  vrell_core::Result<std::shared_ptr<vrell_index::scalar::ScalarIndex>> load_index(
      const std::string& column) const override;

 private:
  const dataset::Dataset& dataset_;  ///< borrowed for the loader's life
};

/// The deleted rows of `fragment_ids` (each fragment that is gone from the dataset whole, each
/// deletion file's offsets), or none when no listed fragment is gone or has a deletion file.
/// Errors: the deletion files' readers'.
[[nodiscard]] vrell_core::Result<std::optional<vrell_core::utils::mask::RowIdTreeMap>>
deletion_mask(const dataset::Dataset& dataset,
              const vrell_core::utils::roaring::Bitmap& fragment_ids);

class ScalarIndexExec final : public platform::query::ExecutionPlan {
 public:
  ScalarIndexExec(DatasetPtr dataset, ScalarIndexExpr expr)
      : dataset_(std::move(dataset)), expr_(std::move(expr)) {}
  static platform::query::PlanPtr make(DatasetPtr dataset, ScalarIndexExpr expr) {
    return std::make_shared<ScalarIndexExec>(std::move(dataset), std::move(expr));
  }
  /// The mask of the expression over the dataset's indexes. Errors: evaluate's.
  [[nodiscard]] vrell_core::Result<vrell_core::utils::mask::RowIdMask> evaluate() const;

  std::string name() const override { return "ScalarIndexExec"; }
  platform::query::SchemaPtr schema() const override { return scalar_index_schema(); }
  platform::query::Partitioning output_partitioning() const override;
  std::vector<platform::query::PlanPtr> children() const override { return {}; }
  platform::query::Result<platform::query::PlanPtr> with_new_children(
      std::vector<platform::query::PlanPtr> children) const override;
  platform::query::Result<platform::query::BoxedStream> execute(
      std::size_t partition, std::shared_ptr<platform::query::TaskContext> context) const override;
  platform::query::Result<platform::query::Statistics> statistics() const override;
  std::string display(platform::query::DisplayFormat format) const override;
  std::string debug() const override;

 private:
  DatasetPtr dataset_;
  ScalarIndexExpr expr_;
};

class MaterializeIndexExec final : public platform::query::ExecutionPlan {
 public:
  MaterializeIndexExec(DatasetPtr dataset, ScalarIndexExpr expr,
                       std::shared_ptr<const std::vector<dataset::Fragment>> fragments)
      : dataset_(std::move(dataset)), expr_(std::move(expr)), fragments_(std::move(fragments)) {}
  static platform::query::PlanPtr make(
      DatasetPtr dataset, ScalarIndexExpr expr,
      std::shared_ptr<const std::vector<dataset::Fragment>> fragments) {
    return std::make_shared<MaterializeIndexExec>(std::move(dataset), std::move(expr),
                                                  std::move(fragments));
  }
  /// The selected, undeleted row ids of the node's fragments (span "materialize_scalar_index").
  /// Errors: evaluate's; the deletion files'; Internal "Fragment doesn't have physical rows
  /// recorded" for a fragment that must be listed row by row without a row count.
  [[nodiscard]] vrell_core::Result<std::vector<std::uint64_t>> row_ids() const;

  std::string name() const override { return "MaterializeIndexExec"; }
  platform::query::SchemaPtr schema() const override { return materialize_index_schema(); }
  platform::query::Partitioning output_partitioning() const override;
  std::vector<platform::query::PlanPtr> children() const override { return {}; }
  platform::query::Result<platform::query::PlanPtr> with_new_children(
      std::vector<platform::query::PlanPtr> children) const override;
  platform::query::Result<platform::query::BoxedStream> execute(
      std::size_t partition, std::shared_ptr<platform::query::TaskContext> context) const override;
  platform::query::Result<platform::query::Statistics> statistics() const override;
  std::string display(platform::query::DisplayFormat format) const override;
  std::string debug() const override;

 private:
  DatasetPtr dataset_;
  ScalarIndexExpr expr_;
  std::shared_ptr<const std::vector<dataset::Fragment>> fragments_;
};

class MapIndexExec final : public platform::query::ExecutionPlan {
 public:
  MapIndexExec(DatasetPtr dataset, std::string column_name, platform::query::PlanPtr input)
      : dataset_(std::move(dataset)),
        column_name_(std::move(column_name)),
        input_(std::move(input)) {}
  static platform::query::PlanPtr make(DatasetPtr dataset, std::string column_name,
                                       platform::query::PlanPtr input) {
    return std::make_shared<MapIndexExec>(std::move(dataset), std::move(column_name),
                                          std::move(input));
  }

  std::string name() const override { return "MapIndexExec"; }
  platform::query::SchemaPtr schema() const override { return index_lookup_schema(); }
  platform::query::Partitioning output_partitioning() const override {
    return input_->output_partitioning();
  }
  std::vector<platform::query::PlanPtr> children() const override { return {input_}; }
  platform::query::Result<platform::query::PlanPtr> with_new_children(
      std::vector<platform::query::PlanPtr> children) const override;
  /// Executes the input first (its error is returned here); the index lookup and the deletion
  /// map are set up on first poll. Per input batch: the batch's lookup, or its error. Errors
  /// inside the stream: load_scalar_index_for_column's; Internal when the column has no index or
  /// the index no fragment bitmap; Internal "IndexedLookupExec: row addresses didn't have an
  /// allow list"; External "IndexedLookupExec: row addresses didn't have an iterable allow list".
  platform::query::Result<platform::query::BoxedStream> execute(
      std::size_t partition, std::shared_ptr<platform::query::TaskContext> context) const override;
  std::string display(platform::query::DisplayFormat format) const override;
  std::string debug() const override;

 private:
  DatasetPtr dataset_;
  std::string column_name_;
  platform::query::PlanPtr input_;
};

}  // namespace vrell::io::exec::scalar_index
