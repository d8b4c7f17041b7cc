// Update, delete and merge-insert of a native table. Delete holds the write lock for its whole
// run; update and merge-insert work on a copy of the handle and store their result at the end.

#include "vrelldb/table/native_table.hpp"

namespace vrelldb::table {

Result<void> NativeTable::delete_rows(std::string_view predicate) const {
  ZORV_ASSIGN_OR_RETURN(auto guard, dataset_.get_mut());
  auto deleted = guard->delete_rows(predicate);
  if (!deleted) return std::unexpected(Error(std::move(deleted).error()));
  return {};
}

Result<void> NativeTable::update(const UpdateBuilder& request) const {
  ZORV_TRY(dataset_.ensure_mutable());
  return std::unexpected(Error::not_supported(
      "update needs the engine's update job, which this build does not have yet"));
}

Result<void> NativeTable::merge_insert(const MergeInsertBuilder& request,
                                       RecordBatchReader data) const {
  ZORV_TRY(dataset_.ensure_mutable());
  return std::unexpected(Error::not_supported(
      "merge_insert needs the engine's merge-insert job, which this build does not have yet"));
}

}  // namespace vrelldb::table
