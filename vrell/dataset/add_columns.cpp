// Adding columns: one new data file per fragment, written through the fragment updater.

#include <fmt/format.h>

#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/schema_evolution.hpp"
#include "vrell/dataset/updater.hpp"

namespace vrell::dataset {

using fragment::FileFragment;
using vrell_core::Error;
using RecordBatchPtr = std::shared_ptr<arrow::RecordBatch>;

namespace {

/// The new columns of one batch: the store's when it has them, else the function's (saved).
Result<RecordBatchPtr> new_columns_for(const BatchPosition& position, const RecordBatchPtr& source,
                                       const BatchUdf& function, NewColumnResultStore* store) {
  if (store) {
    VRELL_ASSIGN_OR_RETURN(auto stored, store->lookup_batch(position));
    if (stored) return std::move(*stored);
  }
  VRELL_ASSIGN_OR_RETURN(RecordBatchPtr computed, function(source));
  if (store) {
    VRELL_TRY(store->save_batch(position, computed));
  }
  return computed;
}

Result<Fragment> rewrite_fragment(const FileFragment& fragment,
                                  const std::optional<std::vector<std::string>>& read_columns,
                                  const std::optional<std::pair<Schema, Schema>>& preset_schemas,
                                  const BatchUdf& function, NewColumnResultStore* store) {
  const auto fragment_id = static_cast<std::uint32_t>(fragment.id());
  if (store) {
    VRELL_ASSIGN_OR_RETURN(auto finished, store->lookup_fragment(fragment_id));
    if (finished) return std::move(*finished);
  }
  VRELL_ASSIGN_OR_RETURN(updater::Updater updater, fragment.updater(read_columns, preset_schemas));
  for (std::size_t batch_index = 0;; ++batch_index) {
    VRELL_ASSIGN_OR_RETURN(auto source, updater.next());
    if (!source) break;
    VRELL_ASSIGN_OR_RETURN(
        RecordBatchPtr columns,
        new_columns_for(BatchPosition{fragment_id, batch_index}, *source, function, store));
    VRELL_TRY(updater.update(columns));
  }
  VRELL_ASSIGN_OR_RETURN(Fragment result, std::move(updater).finish());
  if (store) {
    VRELL_TRY(store->save_fragment(result));
  }
  return result;
}

}  // namespace

Result<std::vector<Fragment>> Dataset::add_columns_impl(
    std::optional<std::vector<std::string>> read_columns,
    std::optional<std::pair<Schema, Schema>> preset_schemas, const BatchUdf& function,
    std::shared_ptr<NewColumnResultStore> result_store) const {
  std::vector<Fragment> out;
  // One fragment at a time, in manifest order: the first failure leaves later ones untouched.
  for (const FileFragment& fragment : get_fragments()) {
    VRELL_ASSIGN_OR_RETURN(
        Fragment rewritten,
        rewrite_fragment(fragment, read_columns, preset_schemas, function, result_store.get()));
    out.push_back(std::move(rewritten));
  }
  return out;
}

}  // namespace vrell::dataset
