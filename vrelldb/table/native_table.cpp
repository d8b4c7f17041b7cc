/*
 * Opens, writes and versions a native table, and carries the builders' requests to it. Creating
 * and opening both load a dataset and wrap it in a DatasetConsistencyWrapper, through which the
 * methods reach it: reads take a guard for a moment, add works on a copy and hands its result back
 * through set_latest, and restore commits under a guard. checkout pins the handle to a version;
 * checkout_latest and restore bring it back to following the newest one. The builder methods at
 * the end only record choices until execute passes the builder to the table.
 */
#include "vrelldb/table/native_table.hpp"

#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/dataset/write_dataset.hpp"
#include "vrell/io/commit.hpp"
#include "vrell_core/utils/debug_text.hpp"
#include "vrelldb/query.hpp"
#include "vrelldb/table/native_internal.hpp"

namespace vrelldb::table {

namespace {

using vrell::dataset::Dataset;
using vrell_core::error::ErrorKind;
namespace dt = vrell_core::utils::debug_text;

}  // namespace

// A failed commit returns before the assignment, so the dataset keeps its old manifest. On success
// the pointer is replaced and the old manifest is not altered, so copies of the handle that share
// it still see their version.
Result<void> internal::commit_into(Dataset& dataset,
                                   const vrell::dataset::transaction::Transaction& t) {
  ZORV_ASSIGN_OR_RETURN(auto committed,
                        vrell::io::commit::commit_transaction(dataset, *dataset.object_store,
                                                              *dataset.commit_handler, t, {}));
  dataset.manifest = std::make_shared<const vrell::dataset::Manifest>(std::move(committed));
  return {};
}

Result<std::shared_ptr<NativeTable>> NativeTable::create(
    std::string name, std::string uri, RecordBatchReader data,
    std::optional<vrell::dataset::write::WriteParams> params, utils::WrapperPtr store_wrapper,
    Interval interval) {
  // A wrapper needs parameters to be patched into, so missing ones become defaults here. Without a
  // wrapper, an empty optional is passed on as it is.
  if (store_wrapper) {
    ZORV_ASSIGN_OR_RETURN(
        auto patched,
        utils::patch_write_params(
            params ? std::move(*params) : vrell::dataset::write::WriteParams{}, store_wrapper));
    params = std::move(patched);
  }
  // uri is only lent here because the new table takes it over below; moving it earlier would leave
  // the table without its location.
  auto written = Dataset::write(std::move(data), uri, std::move(params));
  if (!written) return std::unexpected(Error(std::move(written).error()));
  auto wrapper = DatasetConsistencyWrapper::new_latest(std::move(*written), interval);
  return std::make_shared<NativeTable>(std::move(name), std::move(uri), std::move(wrapper),
                                       std::move(store_wrapper), interval);
}

Result<std::shared_ptr<NativeTable>> NativeTable::open_with_params(
    std::string name, std::string uri, std::optional<vrell::dataset::ReadParams> params,
    utils::WrapperPtr store_wrapper, Interval interval) {
  vrell::dataset::ReadParams read = params ? std::move(*params) : vrell::dataset::ReadParams{};
  if (store_wrapper) {
    ZORV_ASSIGN_OR_RETURN(read, utils::patch_read_params(std::move(read), store_wrapper));
  }
  auto opened = vrell::dataset::builder::DatasetBuilder::from_uri(uri)
                    .with_read_params(std::move(read))
                    .load();
  if (!opened) {
    // Only this kind becomes a table-not-found error carrying the table's name. All other failures
    // keep the engine's error.
    if (opened.error().kind() == ErrorKind::DatasetNotFound) {
      return std::unexpected(Error::table_not_found(name));
    }
    return std::unexpected(Error(std::move(opened).error()));
  }
  auto wrapper = DatasetConsistencyWrapper::new_latest(std::move(*opened), interval);
  return std::make_shared<NativeTable>(std::move(name), std::move(uri), std::move(wrapper),
                                       std::move(store_wrapper), interval);
}

std::string NativeTable::display() const {
  return "NativeTable(" + name_ + ", uri=" + uri_ +
         ", read_consistency_interval=" + utils::interval_text(read_consistency_interval_) + ")";
}

std::string NativeTable::debug() const {
  return dt::render(
      dt::record("NativeTable",
                 {{"name", dt::str(name_)},
                  {"uri", dt::str(uri_)},
                  {"dataset", dt::leaf(dataset_.debug())},
                  {"store_wrapper",
                   store_wrapper_ ? dt::some(dt::leaf(store_wrapper_->debug())) : dt::none()},
                  {"read_consistency_interval",
                   dt::leaf(utils::interval_text(read_consistency_interval_))}}),
      false);
}

Result<std::shared_ptr<::arrow::Schema>> NativeTable::schema() const {
  ZORV_ASSIGN_OR_RETURN(auto guard, dataset_.get());
  // The schema is converted while the guard is held, and the caller gets an Arrow schema of its
  // own.
  return guard->manifest->schema.to_arrow();
}

Result<std::uint64_t> NativeTable::version() const {
  ZORV_ASSIGN_OR_RETURN(auto guard, dataset_.get());
  return guard->manifest->version;
}

Result<void> NativeTable::add(const AddDataBuilder& request, RecordBatchReader data) const {
  vrell::dataset::write::WriteParams params;
  // Explicit write parameters win over request.mode as a whole: with parameters that say Append, a
  // mode of Overwrite has no effect.
  if (request.write_options.write_params) {
    params = *request.write_options.write_params;
  } else {
    params.mode = request.mode == AddMode::Append ? vrell::dataset::write::WriteMode::Append
                                                  : vrell::dataset::write::WriteMode::Overwrite;
  }
  if (store_wrapper_) {
    // Applied in both cases above, so appended data passes through the same store wrapper as the
    // table's first write.
    ZORV_ASSIGN_OR_RETURN(params, utils::patch_write_params(std::move(params), store_wrapper_));
  }
  // Comes before the write, so a handle that refuses changes stops here with no data written.
  ZORV_TRY(dataset_.ensure_mutable());
  // The held handle spares the write a second read of the newest manifest while it is the
  // newest; the write finds that out itself.
  const Dataset held = dataset_.peek();
  // The write gets a pointer to held, which has to live until the call returns; a local copy does,
  // whatever happens to the handle meanwhile.
  auto written = vrell::dataset::write::write_from(&held, std::move(data), uri_, std::move(params));
  if (!written) return std::unexpected(Error(std::move(written).error()));
  return dataset_.set_latest(std::move(*written));
}

Result<void> NativeTable::checkout(std::uint64_t version) const {
  return dataset_.as_time_travel(version);
}

Result<void> NativeTable::checkout_latest() const {
  // The switch back to latest comes first and sets the table's own interval again; if it fails, no
  // reload is tried.
  ZORV_TRY(dataset_.as_latest(read_consistency_interval_));
  return dataset_.reload();
}

Result<void> NativeTable::restore() const {
  // Restoring means making the pinned version the newest, so there must be a pin to say which one.
  if (!dataset_.pinned_version()) {
    return std::unexpected(Error::invalid_input("you must run checkout before running restore"));
  }
  {
    ZORV_ASSIGN_OR_RETURN(auto guard, dataset_.get_mut_pinned());
    Dataset& held = *guard;
    // The pinned manifest is old, so the commit is based on the newest version instead. Pinned at
    // 3 with 7 the newest, the transaction reads from 7 and restores 3.
    ZORV_ASSIGN_OR_RETURN(const std::uint64_t newest, held.latest_version_id());
    const auto transaction = vrell::dataset::transaction::Transaction::create(
        newest, vrell::dataset::transaction::operation::Restore{held.manifest->version},
        std::nullopt);
    ZORV_TRY(internal::commit_into(held, transaction));
  }
  // Reached only after the commit has succeeded and the guard's block has ended. A failed restore
  // therefore leaves the handle pinned.
  return dataset_.as_latest(read_consistency_interval_);
}

Result<void> AddDataBuilder::execute() && {
  // Taken out first, because the builder itself is passed as the request; add must read the rows
  // from its second argument, not from the builder's emptied member.
  auto data = std::move(this->data);
  return table->add(*this, std::move(data));
}

Result<void> UpdateBuilder::execute() && { return table->update(*this); }

// Without a condition, run_merge updates every matched row. A second call replaces the earlier
// condition. The result refers to this same builder, so a chain on a temporary must end in the
// same expression.
MergeInsertBuilder&& MergeInsertBuilder::when_matched_update_all(
    std::optional<std::string> condition) && {
  update_matched = true;
  update_matched_condition = std::move(condition);
  return std::move(*this);
}

MergeInsertBuilder&& MergeInsertBuilder::when_not_matched_insert_all() && {
  insert_unmatched = true;
  return std::move(*this);
}

// As with the matched case, the flag switches the delete on and the condition only narrows it; an
// empty optional means no narrowing.
MergeInsertBuilder&& MergeInsertBuilder::when_not_matched_by_source_delete(
    std::optional<std::string> condition) && {
  delete_unmatched_by_source = true;
  delete_unmatched_by_source_condition = std::move(condition);
  return std::move(*this);
}

// The source is an argument here, not a member as in AddDataBuilder, and the builder is only lent
// to the table until the merge returns.
Result<void> MergeInsertBuilder::execute(RecordBatchReader data) && {
  return table->merge_insert(*this, std::move(data));
}

}  // namespace vrelldb::table
