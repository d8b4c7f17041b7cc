#pragma once
// The per-batch step of a merge-insert: sorts the rows of one joined batch (source columns,
// target columns, "_rowid") into rows to write and target row ids to delete.
//
// A joined row holds a target row exactly when its "_rowid" is set, and every other joined row
// holds a source row alone. A null key equals nothing, so a row with a target row is a matched
// pair only when its source keys (found by name) are not all null. Matched rows are, unless the
// rule leaves them unchanged, written with the source's values (UpdateIf: where the pair's
// condition is true) and their target row ids removed; source-only rows, null keys among them,
// are written when inserting is on; target-only rows are deleted by Delete, or by DeleteIf where
// its condition is true, except target rows whose keys are all null. Rows written carry the
// source schema.
//
// Thread-safety: copies share the removed-row set (under its lock) and the compiled conditions;
// one batch is merged at a time.

#include <arrow/type.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/query/physical_expr.hpp"
#include "platform/query/stream.hpp"
#include "vrell/dataset/write_merge_insert.hpp"
#include "vrell/dataset/write_rowids.hpp"

namespace vrell::dataset::write::merge_insert {

/// The three masks of a joined batch.
struct Selections {
  std::shared_ptr<arrow::BooleanArray> source_only;
  std::shared_ptr<arrow::BooleanArray> both;
  std::shared_ptr<arrow::BooleanArray> target_only;
};

class Merger {
 public:
  /// Compiles the rule conditions. Errors (InvalidInput): "Merge insert conditions must be
  /// expressions that return a boolean value, received expression (<expr>) which has data type
  /// <type>" (DeleteIf), "... received a 'when matched update if' expression (<expr>) which has
  /// data type <type>" (UpdateIf); the planner's; Schema when a key is not a source column.
  [[nodiscard]] static Result<Merger> try_new(MergeInsertParams params,
                                              std::shared_ptr<arrow::Schema> source_schema);

  /// Updated rows first, then inserted rows (present, possibly empty, when inserting is on).
  [[nodiscard]] platform::query::Result<std::vector<platform::query::BatchPtr>> execute_batch(
      const std::shared_ptr<arrow::RecordBatch>& joined) const;

  /// The masks, from the target's row id R (the last column), the source keys set S and the
  /// target keys set T (key columns shifted by `right_offset`): source only = not R, both =
  /// R and S, target only = R and not S and T.
  [[nodiscard]] Result<Selections> extract_selections(const arrow::RecordBatch& batch,
                                                      int right_offset) const;
  /// Per row: whether any of `columns` is not null. Requires: at least one column.
  [[nodiscard]] static Result<std::shared_ptr<arrow::BooleanArray>> not_all_null(
      const arrow::RecordBatch& batch, const std::vector<int>& columns);

  const utils::RemovedRowsPtr& deleted_rows() const { return deleted_rows_; }

 private:
  Merger() = default;

  MergeInsertParams params_;
  std::optional<platform::query::PhysicalExpr> delete_condition_;
  std::optional<platform::query::PhysicalExpr> match_condition_;
  utils::RemovedRowsPtr deleted_rows_;
  std::shared_ptr<arrow::Schema> schema_;
  std::vector<int> key_columns_;  ///< the keys' positions in the source schema
};

/// The pair view of joined rows: a batch of combined_schema(schema), source columns as
/// "source", target columns (without "_rowid") as "target".
std::shared_ptr<arrow::RecordBatch> unzip_batch(const arrow::RecordBatch& batch,
                                                const std::shared_ptr<arrow::Schema>& schema);

}  // namespace vrell::dataset::write::merge_insert
