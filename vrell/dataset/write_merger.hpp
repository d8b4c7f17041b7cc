#pragma once
// The per-batch step of a merge-insert: sorts the rows of one joined batch (source columns,
// target columns, "_rowid") into rows to write and target row ids to delete.
//
// A side of a joined row counts as present when one of its key columns (found by name) is not
// null. Matched rows (both present) are, unless the rule leaves them unchanged, written with the
// source's values (UpdateIf: where the pair's condition is true) and their target row ids
// removed; source-only rows are written when inserting is on; target-only rows are deleted by
// Delete, or by DeleteIf where its condition is true. Rows written carry the source schema.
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

  /// Masks by the key columns: source present S, target present T (key columns shifted by
  /// `right_offset`): S and not T, S and T, T and not S.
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
