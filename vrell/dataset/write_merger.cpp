// The per-batch merge of a merge-insert: presence masks, the rules, the pair view.

#include "vrell/dataset/write_merger.hpp"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <fmt/format.h>

#include <mutex>

#include "vrell/io/exec/planner.hpp"
#include "vrell_arrow/compute.hpp"
#include "vrell_arrow/status.hpp"

namespace vrell::dataset::write::merge_insert {

namespace query = platform::query;
namespace cp = arrow::compute;
using io::exec::planner::Planner;
using vrell_core::Error;
using BoolArrayPtr = std::shared_ptr<arrow::BooleanArray>;

namespace {

/// The condition compiled over `schema`; a non-boolean result refused with `what` in the text.
Result<query::PhysicalExpr> compile_condition(const Expr& condition,
                                              std::shared_ptr<arrow::Schema> schema,
                                              std::string_view what) {
  const Planner planner(std::move(schema));
  // The condition is simplified before it is compiled, and the simplified form is also what the
  // error text prints.
  VRELL_ASSIGN_OR_RETURN(auto simplified, planner.optimize_expr(condition));
  VRELL_ASSIGN_OR_RETURN(auto compiled, planner.create_physical_expr(simplified));
  // Checking the type here, once, is what lets holds() cast each result to a boolean scalar or
  // array without looking at its type again.
  if (compiled.type()->id() != arrow::Type::BOOL) {
    return std::unexpected(Error::invalid_input(fmt::format(
        "Merge insert conditions must be expressions that return a boolean value, received {}({}) "
        "which has data type {}",
        what, simplified.to_string(), compiled.type()->ToString())));
  }
  return compiled;
}

// Precondition: `d` holds boolean array data, since the cast is unchecked. The callers pass
// results of validity and logical kernels, or a condition that compile_condition accepted.
BoolArrayPtr as_bools(const arrow::Datum& d) {
  return std::static_pointer_cast<arrow::BooleanArray>(d.make_array());
}

/// Where the condition holds over `batch`: a column's true rows; a scalar true keeps all.
query::Result<BoolArrayPtr> holds(const query::PhysicalExpr& condition,
                                  const arrow::RecordBatch& batch) {
  ZORV_ASSIGN_OR_RETURN(auto value, condition.evaluate(batch));
  // A condition that reads no column can evaluate to a single scalar. It is spread over the
  // batch's length because filter() needs one mask entry per row; a null scalar counts as false.
  if (value.is_scalar()) {
    const auto& s = static_cast<const arrow::BooleanScalar&>(*value.scalar());
    const bool all = s.is_valid && s.value;
    QUERY_ARROW_ASSIGN_OR_RETURN(
        auto filled, arrow::MakeArrayFromScalar(arrow::BooleanScalar(all), batch.num_rows()));
    return std::static_pointer_cast<arrow::BooleanArray>(filled);
  }
  // Null results keep nothing: a filter drops them.
  QUERY_ARROW_ASSIGN_OR_RETURN(auto filled,
                               cp::CallFunction("coalesce", {value, arrow::Datum(false)}));
  return as_bools(filled);
}

query::Result<std::shared_ptr<arrow::RecordBatch>> filter(
    const std::shared_ptr<arrow::RecordBatch>& batch, const BoolArrayPtr& mask) {
  QUERY_ARROW_ASSIGN_OR_RETURN(auto out, cp::Filter(batch, mask));
  return out.record_batch();
}

/// Columns [first, first + count) of `batch` under the fields of `schema` (its own definitions,
/// so that fields the join made nullable are as the source has them).
std::shared_ptr<arrow::RecordBatch> relabel(const arrow::RecordBatch& batch, int first,
                                            const std::shared_ptr<arrow::Schema>& schema) {
  // Columns are picked by position and shared, not copied. Names are not compared, so the caller
  // must pass a `first` where the columns line up with the fields of `schema`.
  arrow::ArrayVector columns;
  for (int i = 0; i < schema->num_fields(); ++i) columns.push_back(batch.column(first + i));
  return arrow::RecordBatch::Make(schema, batch.num_rows(), std::move(columns));
}

/// The row ids (last column) of `batch` into the set.
void add_row_ids(const arrow::RecordBatch& batch, utils::RowIdTreemap& set) {
  const auto& ids = static_cast<const arrow::UInt64Array&>(*batch.column(batch.num_columns() - 1));
  for (std::int64_t i = 0; i < ids.length(); ++i) {
    // Value() on a null slot would return a meaningless number, so nulls are skipped. The rows
    // passed in come from masks that already require a set row id.
    if (ids.IsValid(i)) set.add(ids.Value(i));
  }
}

query::Error to_query(const Error& e) { return query::Error::external(e.to_string()); }

}  // namespace

Result<Merger> Merger::try_new(MergeInsertParams params,
                               std::shared_ptr<arrow::Schema> source_schema) {
  VRELL_ARROW_TRY(vrell_arrow::ensure_compute_initialized());
  Merger m;
  for (const auto& key : params.on_columns) {
    // GetFieldIndex gives -1 both for a missing name and for a name that occurs more than once, so
    // an ambiguous key ends in this error too.
    const int index = source_schema->GetFieldIndex(key);
    if (index < 0) {
      return std::unexpected(Error::schema(fmt::format("No field named {} in the source", key)));
    }
    m.key_columns_.push_back(index);
  }
  // This condition is compiled over the source schema but evaluated on target columns. That works
  // because execute_batch puts the target columns under the same fields in the same order, with
  // the row id appended after them so that no position shifts.
  if (params.when_not_matched_by_source.kind == WhenNotMatchedBySource::Kind::DeleteIf) {
    VRELL_ASSIGN_OR_RETURN(m.delete_condition_,
                           compile_condition(*params.when_not_matched_by_source.condition,
                                             source_schema, "expression "));
  }
  // The pair condition sees two struct columns, so it is compiled over the same combined schema
  // that unzip_batch builds its batches with.
  if (params.when_matched.kind == WhenMatched::Kind::UpdateIf) {
    VRELL_ASSIGN_OR_RETURN(
        m.match_condition_,
        compile_condition(*params.when_matched.condition, combined_schema(*source_schema),
                          "a 'when matched update if' expression "));
  }
  // `params` and `source_schema` are moved from only now, since the key lookup and both
  // compilations above still read them.
  m.params_ = std::move(params);
  m.deleted_rows_ = std::make_shared<utils::RemovedRows>();
  m.schema_ = std::move(source_schema);
  return m;
}

Result<BoolArrayPtr> Merger::not_all_null(const arrow::RecordBatch& batch,
                                          const std::vector<int>& columns) {
  // Starts without a value and takes the first column's validity as it is; later columns are or-ed
  // in. With two keys, (null, 7) gives true and (null, null) gives false.
  arrow::Datum any;
  for (int column : columns) {
    VRELL_ARROW_ASSIGN_OR_RETURN(auto valid, cp::IsValid(batch.column(column)));
    if (any.is_value()) {
      VRELL_ARROW_ASSIGN_OR_RETURN(any, cp::Or(any, valid));
    } else {
      any = std::move(valid);
    }
  }
  return as_bools(any);
}

Result<Selections> Merger::extract_selections(const arrow::RecordBatch& batch,
                                              int right_offset) const {
  // The target's key columns sit at the same positions one side further on: key_columns_ {0} with
  // an offset of 2 gives {2}.
  std::vector<int> right = key_columns_;
  for (int& c : right) c += right_offset;
  // The outer join leaves a side's columns null when the side is missing, but a present source
  // row may have null keys too: only the target's row id tells the sides apart.
  VRELL_ARROW_ASSIGN_OR_RETURN(auto target, cp::IsValid(batch.column(batch.num_columns() - 1)));
  VRELL_ASSIGN_OR_RETURN(auto source_keys, not_all_null(batch, key_columns_));
  VRELL_ASSIGN_OR_RETURN(auto target_keys, not_all_null(batch, right));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto source_only, cp::Invert(target));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto both, cp::And(target, source_keys));
  // Validity masks contain no nulls, so the plain logical kernels suffice. A row with a row id but
  // all keys null on both sides falls into none of the three masks, so no rule touches it.
  VRELL_ARROW_ASSIGN_OR_RETURN(auto unmatched, cp::AndNot(target, source_keys));
  VRELL_ARROW_ASSIGN_OR_RETURN(auto target_only, cp::And(unmatched, target_keys));
  return Selections{as_bools(source_only), as_bools(both), as_bools(target_only)};
}

std::shared_ptr<arrow::RecordBatch> unzip_batch(const arrow::RecordBatch& batch,
                                                const std::shared_ptr<arrow::Schema>& schema) {
  const int k = schema->num_fields();
  // Builds one side's struct from k columns starting at `first`. The struct gets no validity
  // bitmap of its own, so a missing value shows up as a null child, not as a null struct.
  auto side = [&](int first) {
    arrow::ArrayVector children;
    for (int i = 0; i < k; ++i) children.push_back(batch.column(first + i));
    return std::make_shared<arrow::StructArray>(arrow::struct_(schema->fields()), batch.num_rows(),
                                                children);
  };
  return arrow::RecordBatch::Make(combined_schema(*schema), batch.num_rows(), {side(0), side(k)});
}

query::Result<std::vector<query::BatchPtr>> Merger::execute_batch(
    const std::shared_ptr<arrow::RecordBatch>& joined) const {
  const arrow::RecordBatch& batch = *joined;
  // The layout is k source columns, k target columns and the row id, 2k + 1 in all, so integer
  // division drops the row id: 5 columns give k = 2.
  const int k = batch.num_columns() / 2;
  auto masks = extract_selections(batch, k);
  if (!masks) return std::unexpected(to_query(masks.error()));
  std::vector<query::BatchPtr> out;
  // Copies of the merger share this set, so the lock is held to the end of the batch, across each
  // add_row_ids call. The masks above touch no shared state and are computed before it.
  std::unique_lock lock(deleted_rows_->mutex);
  if (params_.when_matched.kind != WhenMatched::Kind::LeaveUnchanged) {
    ZORV_ASSIGN_OR_RETURN(auto matched, filter(joined, masks->both));
    if (match_condition_) {
      // Evaluated on the matched rows alone, so `keep` has one entry per row of `matched` and must
      // be applied to that batch, not to `joined`.
      ZORV_ASSIGN_OR_RETURN(auto keep, holds(*match_condition_, *unzip_batch(*matched, schema_)));
      ZORV_ASSIGN_OR_RETURN(matched, filter(matched, keep));
    }
    if (matched->num_rows() > 0) {
      // The ids are read before relabel, which keeps only the first k columns and so loses the row
      // id. When no row matched, no batch is added, unlike the insert step below.
      add_row_ids(*matched, deleted_rows_->ids);
      out.push_back(relabel(*matched, 0, schema_));
    }
  }
  if (params_.insert_unmatched) {
    ZORV_ASSIGN_OR_RETURN(auto inserted, filter(joined, masks->source_only));
    out.push_back(relabel(*inserted, 0, schema_));
  }
  const auto by_source = params_.when_not_matched_by_source.kind;
  if (by_source != WhenNotMatchedBySource::Kind::Keep) {
    ZORV_ASSIGN_OR_RETURN(auto unmatched, filter(joined, masks->target_only));
    if (delete_condition_) {
      // The row id field goes last, so relabel starting at k takes the k target columns and then
      // the row id.
      auto fields = schema_->fields();
      fields.push_back(batch.schema()->field(batch.num_columns() - 1));
      const auto target = relabel(*unmatched, k, arrow::schema(fields));
      ZORV_ASSIGN_OR_RETURN(auto doomed, holds(*delete_condition_, *target));
      ZORV_ASSIGN_OR_RETURN(unmatched, filter(unmatched, doomed));
    }
    // Target-only rows produce no output batch; their ids in the shared set are the whole effect.
    // That set is complete only after every joined batch has been through this method.
    add_row_ids(*unmatched, deleted_rows_->ids);
  }
  return out;
}

}  // namespace vrell::dataset::write::merge_insert
