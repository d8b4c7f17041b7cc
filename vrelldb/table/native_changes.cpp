// Update, delete and merge-insert of a native table. Delete holds the write lock for its whole
// run; update and merge-insert work on a copy of the handle and store their result at the end
// (a checkout landing meanwhile keeps the handle pinned; the change committed and succeeds).

#include "vrell/dataset/write_merge_insert.hpp"
#include "vrell/dataset/write_update.hpp"
#include "vrell_query/utils.hpp"
#include "vrelldb/table/native_table.hpp"

namespace vrelldb::table {

namespace {

namespace up = vrell::dataset::write::update;
namespace mi = vrell::dataset::write::merge_insert;

// Each engine step consumes the builder and hands it back inside a Result, so the value is
// assigned to the same variable again. The first step that fails returns its error, and nothing
// has been executed by then.
vrell_core::Result<std::shared_ptr<vrell::dataset::Dataset>> run_update(
    std::shared_ptr<const vrell::dataset::Dataset> dataset, const UpdateBuilder& request) {
  up::UpdateBuilder builder(std::move(dataset));
  if (request.filter) {
    VRELL_ASSIGN_OR_RETURN(builder, std::move(builder).update_where(*request.filter));
  }
  for (const auto& [column, value] : request.columns) {
    VRELL_ASSIGN_OR_RETURN(builder, std::move(builder).set(column, value));
  }
  VRELL_ASSIGN_OR_RETURN(auto job, std::move(builder).build());
  return std::move(job).execute();
}

vrell_core::Result<std::shared_ptr<vrell::dataset::Dataset>> run_merge(
    std::shared_ptr<const vrell::dataset::Dataset> dataset, const MergeInsertBuilder& request,
    RecordBatchReader data) {
  // The conditions below are built against this reference. It stays valid because try_new gets its
  // own copy of the shared pointer and the parameter is not moved from.
  const auto& held = *dataset;
  VRELL_ASSIGN_OR_RETURN(auto builder, mi::MergeInsertBuilder::try_new(dataset, request.on));
  // Matched rows stay as they are unless update_matched is set; the condition is looked at only
  // under that flag, so a condition alone changes nothing.
  mi::WhenMatched matched = mi::WhenMatched::leave_unchanged();
  if (request.update_matched) {
    if (request.update_matched_condition) {
      VRELL_ASSIGN_OR_RETURN(matched,
                             mi::WhenMatched::update_if(held, *request.update_matched_condition));
    } else {
      matched = mi::WhenMatched::update_all();
    }
  }
  // Target rows without a source row are kept by default. With the flag set, a condition narrows
  // the delete, and no condition selects the unconditional form.
  mi::WhenNotMatchedBySource by_source = mi::WhenNotMatchedBySource::keep();
  if (request.delete_unmatched_by_source) {
    if (request.delete_unmatched_by_source_condition) {
      VRELL_ASSIGN_OR_RETURN(by_source, mi::WhenNotMatchedBySource::delete_if(
                                            held, *request.delete_unmatched_by_source_condition));
    } else {
      by_source = mi::WhenNotMatchedBySource::delete_();
    }
  }
  builder.when_matched(std::move(matched))
      .when_not_matched(request.insert_unmatched)
      .when_not_matched_by_source(std::move(by_source));
  VRELL_ASSIGN_OR_RETURN(auto job, builder.try_build());
  // The reader is turned into a stream only after the job has been built, so a bad key column or
  // condition is reported before the source data is touched.
  VRELL_ASSIGN_OR_RETURN(auto source, vrell_query::utils::reader_to_stream(std::move(data)));
  return std::move(job).execute(std::move(source.stream));
}

}  // namespace

Result<void> NativeTable::delete_rows(std::string_view predicate) const {
  // The guard gives the held dataset itself, so the delete changes it in place and no set_latest
  // is needed afterwards.
  ZORV_ASSIGN_OR_RETURN(auto guard, dataset_.get_mut());
  auto deleted = guard->delete_rows(predicate);
  if (!deleted) return std::unexpected(Error(std::move(deleted).error()));
  return {};
}

Result<void> NativeTable::update(const UpdateBuilder& request) const {
  // Asked before the copy is made, so a handle that refuses changes fails here and not after the
  // whole update has run.
  ZORV_TRY(dataset_.ensure_mutable());
  std::shared_ptr<const vrell::dataset::Dataset> copy;
  {
    // The guard lives only as long as this block. The long run below works on the copy, and
    // set_latest is reached with no guard held by this call.
    ZORV_ASSIGN_OR_RETURN(auto guard, dataset_.get());
    copy = std::make_shared<const vrell::dataset::Dataset>(*guard);
  }
  auto updated = run_update(std::move(copy), request);
  if (!updated) return std::unexpected(Error(std::move(updated).error()));
  // The first star opens the Result, the second the shared pointer; the new dataset is moved out
  // of the shared object into the handle.
  return dataset_.set_latest(std::move(**updated));
}

Result<void> NativeTable::merge_insert(const MergeInsertBuilder& request,
                                       RecordBatchReader data) const {
  ZORV_TRY(dataset_.ensure_mutable());
  std::shared_ptr<const vrell::dataset::Dataset> copy;
  {
    ZORV_ASSIGN_OR_RETURN(auto guard, dataset_.get());
    copy = std::make_shared<const vrell::dataset::Dataset>(*guard);
  }
  // The reader is moved in and consumed, so a failed merge cannot be repeated with the same data
  // by this method.
  auto merged = run_merge(std::move(copy), request, std::move(data));
  if (!merged) return std::unexpected(Error(std::move(merged).error()));
  return dataset_.set_latest(std::move(**merged));
}

}  // namespace vrelldb::table
