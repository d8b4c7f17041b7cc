#pragma once
// Merge-insert: merges a source of new rows into a dataset (the target) by key columns, in the
// manner of an SQL MERGE. Source and target rows with equal keys are a matched pair; a source
// row without a partner is not matched; a target row without one is not matched by source.
//
//   MergeInsertBuilder builder = *MergeInsertBuilder::try_new(dataset, {"id"});
//   builder.when_matched(WhenMatched::update_all()).when_not_matched(true);
//   auto job = builder.try_build();  // an upsert
//
// The builder's defaults insert the source rows with new keys and leave every target row alone.
// Matched-pair conditions are written against combined_schema (the pair as the struct columns
// "source" and "target": source.ts > target.ts); by-source conditions name the target's columns
// plainly.
//
// The job joins the source with the target (full outer, on the keys), sorts every joined row
// with a Merger (vrell/dataset/write_merger.hpp), writes the rows to keep as new fragments,
// marks the replaced and deleted target rows deleted and commits one `Update`.
//
// Errors (InvalidInput): "A merge insert operation must specify at least one on key"; "The merge
// insert job is not configured to change the data in any way"; a condition the planner cannot
// parse or type (the planner's error as the source).
//
// Thread-safety: builders and jobs are used by one thread at a time.

#include <arrow/type.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/query/expr.hpp"
#include "platform/query/plan.hpp"
#include "platform/query/stream.hpp"
#include "vrell/dataset.hpp"
#include "vrell_core/result.hpp"

namespace vrell::dataset::write::merge_insert {

using platform::query::Expr;
using DatasetPtr = std::shared_ptr<const Dataset>;

/// What happens to a matched target row.
struct WhenMatched {
  enum class Kind { LeaveUnchanged, UpdateAll, UpdateIf };
  Kind kind = Kind::LeaveUnchanged;
  std::optional<Expr> condition;  ///< UpdateIf: simplified, over combined_schema

  static WhenMatched leave_unchanged() { return {}; }
  static WhenMatched update_all() { return {Kind::UpdateAll, std::nullopt}; }
  /// UpdateIf with `expr` parsed against combined_schema of the dataset's schema.
  [[nodiscard]] static Result<WhenMatched> update_if(const Dataset& dataset, std::string_view expr);
};

/// What happens to a target row that no source row matches.
struct WhenNotMatchedBySource {
  enum class Kind { Keep, Delete, DeleteIf };
  Kind kind = Kind::Keep;
  std::optional<Expr> condition;  ///< DeleteIf: simplified, over the dataset's columns

  static WhenNotMatchedBySource keep() { return {}; }
  static WhenNotMatchedBySource delete_() { return {Kind::Delete, std::nullopt}; }
  /// DeleteIf with `expr` parsed against the dataset's schema.
  [[nodiscard]] static Result<WhenNotMatchedBySource> delete_if(const Dataset& dataset,
                                                                std::string_view expr);
};

struct MergeInsertParams {
  std::vector<std::string> on_columns;  ///< non-empty, in the caller's order
  WhenMatched when_matched;
  bool insert_unmatched = true;
  WhenNotMatchedBySource when_not_matched_by_source;
};

/// Two non-nullable struct columns "source" and "target", each with `schema`'s fields.
std::shared_ptr<arrow::Schema> combined_schema(const arrow::Schema& schema);

class MergeInsertJob;

class MergeInsertBuilder {
 public:
  /// Errors: InvalidInput when `on` is empty. Key names are checked when the job runs.
  [[nodiscard]] static Result<MergeInsertBuilder> try_new(DatasetPtr dataset,
                                                          std::vector<std::string> on);

  MergeInsertBuilder& when_matched(WhenMatched rule);
  MergeInsertBuilder& when_not_matched(bool insert);
  MergeInsertBuilder& when_not_matched_by_source(WhenNotMatchedBySource rule);
  /// An independent job over the same dataset handle; the builder is unchanged.
  [[nodiscard]] Result<MergeInsertJob> try_build() const;

  const MergeInsertParams& params() const { return params_; }

 private:
  MergeInsertBuilder(DatasetPtr dataset, MergeInsertParams params)
      : dataset_(std::move(dataset)), params_(std::move(params)) {}

  DatasetPtr dataset_;
  MergeInsertParams params_;
};

class MergeInsertJob {
 public:
  MergeInsertJob(DatasetPtr dataset, MergeInsertParams params)
      : dataset_(std::move(dataset)), params_(std::move(params)) {}

  const MergeInsertParams& params() const { return params_; }
  const DatasetPtr& dataset() const { return dataset_; }

  /// Joins `source` with the target (create_joined_stream) and runs execute_joined.
  /// Errors: check_compatible_schema's (before anything is read); the join's; execute_joined's.
  [[nodiscard]] Result<std::shared_ptr<Dataset>> execute(platform::query::BoxedStream source) &&;

  /// The joined stream of `source` and the target: the index-assisted join when there is one
  /// key column with an index and no target row is deleted for lack of a source match (the
  /// by-source rule Keep), else the full-table join (with the info message "The merge insert
  /// operation is configured to delete rows from the target table, this requires a potentially
  /// costly full table scan" when the rule deletes). Errors: join_key_as_scalar_index's; the
  /// chosen join's.
  [[nodiscard]] Result<platform::query::BoxedStream> create_joined_stream(
      platform::query::BoxedStream source) const;
  /// The index of the single key column (load_scalar_index_for_column), none with several keys.
  [[nodiscard]] Result<std::optional<Index>> join_key_as_scalar_index() const;
  /// The index-assisted join: the source is read once for two consumers; its keys are looked up
  /// in `index` (MapIndexExec), those target rows fetched, every row of the fragments the index
  /// does not cover scanned, and the source joined with them (full outer on the key, null keys
  /// equal, spilling beyond 100 MiB). Same output layout as the full-table join. Errors: Arrow
  /// for a key the source lacks; unindexed_fragments'; IO with the query engine's text.
  [[nodiscard]] Result<platform::query::BoxedStream> create_indexed_scan_joined_stream(
      platform::query::BoxedStream source, const Index& index) const;
  /// The full-table join: `source` (left) with `target` (right: every column of the dataset,
  /// then "_rowid"), full outer on the key columns by name, null keys equal to nothing, run as
  /// one partition. Output: the source's columns, the target's, "_rowid". Errors: IO with the
  /// query engine's text when the join cannot be planned (a key missing on a side) or run.
  [[nodiscard]] Result<platform::query::BoxedStream> create_full_table_joined_stream(
      platform::query::BoxedStream source, platform::query::PlanPtr target) const;

  /// The merge after the join: `joined` carries the source's columns, the target's columns and
  /// "_rowid" (2k + 1 columns, either side all null where it has no row). Merges every batch,
  /// writes the kept rows as new fragments (default write parameters), deletes the replaced and
  /// deleted target rows and commits `Update`; returns the handle at the new version. Errors:
  /// Merger::try_new's (before anything is written); the merged stream's; the fragment
  /// writer's, the deletion pass's and the commit's. On failure nothing is published, and the
  /// data and deletion files written for it are deleted again (kept only when the commit's
  /// outcome is unknown).
  [[nodiscard]] Result<std::shared_ptr<Dataset>> execute_joined(
      platform::query::BoxedStream joined, std::shared_ptr<arrow::Schema> source_schema) &&;

  /// Errors: SchemaMismatch when the source's fields differ from the dataset's in name, order,
  /// type, nullability, children or dictionary (ids and metadata are not compared); the schema
  /// conversion's for a type the engine cannot represent.
  [[nodiscard]] Result<void> check_compatible_schema(const arrow::Schema& source) const;

 private:
  DatasetPtr dataset_;
  MergeInsertParams params_;
};

}  // namespace vrell::dataset::write::merge_insert
