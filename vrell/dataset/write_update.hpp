#pragma once
// Update: rewrites the rows of a dataset that satisfy an optional SQL condition, giving chosen
// columns new values computed by SQL expressions over the row. Rows are never changed in place:
// the matching rows (read with their row ids) get their new values and are written as new
// fragments, their old copies are marked deleted, and one `Update` commit publishes both.
//
//   auto job = UpdateBuilder(dataset).update_where("id > 10")->set("score", "score * 2")
//                  ->build();
//   auto updated = std::move(*job).execute();
//
// Every SET expression is evaluated on the batch as read, before any column is replaced, so
// `SET a = b, b = a` swaps the two columns.
//
// Errors of the builder: InvalidInput wrapping the planner's error for a filter or value that
// does not parse or type; InvalidInput "Column '<c>' does not exist in dataset schema: <schema>";
// NotSupported "Nested column references are not yet supported. Referenced: <c>"; Arrow "Failed
// to cast <value type> to <column type> during planning" for a list literal that does not
// convert; InvalidInput "No updates provided" from build without set.
//
// Thread-safety: builders and jobs are used by one thread; execution fans out internally.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/query/expr.hpp"
#include "platform/query/physical_expr.hpp"
#include "platform/query/stream.hpp"
#include "vrell/dataset.hpp"
#include "vrell_core/result.hpp"

namespace vrell::dataset::write::update {

using platform::query::Expr;
using platform::query::PhysicalExpr;
using DatasetPtr = std::shared_ptr<const Dataset>;
/// Column name -> its new value, compiled against the dataset's schema.
using UpdateMap = std::map<std::string, PhysicalExpr>;

class UpdateJob;

class UpdateBuilder {
 public:
  /// No condition, no updates.
  explicit UpdateBuilder(DatasetPtr dataset) : dataset_(std::move(dataset)) {}

  /// Each operation consumes the builder and returns it (gone on an error).
  /// Sets (replaces) the condition from an SQL predicate.
  [[nodiscard]] Result<UpdateBuilder> update_where(std::string_view filter);
  /// Sets (replaces) the new value of a top-level column from an SQL expression, cast to the
  /// column's type where it differs (a list literal converted to a fixed-size-list column).
  [[nodiscard]] Result<UpdateBuilder> set(std::string_view column, std::string_view value);
  /// Compiles the values. Errors: the planner's; InvalidInput "No updates provided".
  [[nodiscard]] Result<UpdateJob> build() &&;

 private:
  DatasetPtr dataset_;
  std::optional<Expr> condition_;
  std::map<std::string, Expr> updates_;
};

class UpdateJob {
 public:
  UpdateJob(DatasetPtr dataset, std::optional<Expr> condition,
            std::shared_ptr<const UpdateMap> updates)
      : dataset_(std::move(dataset)),
        condition_(std::move(condition)),
        updates_(std::move(updates)) {}

  const std::optional<Expr>& condition() const { return condition_; }
  const UpdateMap& updates() const { return *updates_; }

  /// Scans the rows matching the condition (every column and "_rowid") and runs
  /// execute_scanned on them. Errors: the scanner's; execute_scanned's.
  [[nodiscard]] Result<std::shared_ptr<Dataset>> execute() &&;

  /// The update after the scan: `scanned` holds the matching rows with every column of the
  /// dataset and "_rowid" (ascending). Captures their row ids, applies the new values (one task
  /// per CPU at most, batch order kept), writes them as new fragments with the default write
  /// parameters, deletes the old copies and commits `Update`; returns the handle at the new
  /// version. A scan without rows still commits (three empty lists). Errors: Internal "Expected
  /// schema <expected> but got <actual>" when the rows without "_rowid" are not the dataset's
  /// schema; the capture's, the values', the fragment writer's, the deletion pass's and the
  /// commit's. On failure nothing is published, and the data and deletion files written for it
  /// are deleted again (kept only when the commit's outcome is unknown).
  [[nodiscard]] Result<std::shared_ptr<Dataset>> execute_scanned(
      platform::query::BoxedStream scanned) &&;

  /// The batch with every column of `updates` replaced by its value, all values computed from
  /// the batch as given. Errors: the expressions'; Arrow when a column cannot be replaced.
  [[nodiscard]] static platform::query::Result<platform::query::BatchPtr> apply_updates(
      const platform::query::BatchPtr& batch, const UpdateMap& updates);

 private:
  DatasetPtr dataset_;
  std::optional<Expr> condition_;
  std::shared_ptr<const UpdateMap> updates_;
};

}  // namespace vrell::dataset::write::update
