#pragma once
// Dataset::write: a reader of Arrow record batches becomes one new version of the dataset at a
// location. The steps, each failure returned at once:
//   1. params_from_uri: the store, base path and commit handler. A custom handler with a location
//      beginning "s3+ddb" is InvalidInput "`s3+ddb://` scheme and custom commit handler are
//      mutually exclusive"; a ready-made store in the store parameters without a handler is
//      InvalidInput "when creating a dataset with a custom object store the commit_handler must
//      also be specified". Both are read from the parameters alone and so come before the store
//      is opened. Otherwise the handler given, or the one the scheme chooses; the store as the
//      dataset builder opens it; a block size in the store parameters replaces the store's own.
//   2. Existence: the handler's latest version (one listing of the versions by name); NotFound
//      means none, other errors are returned.
//   3. The input: reader_to_stream gives the stream and the data's engine schema.
//   4. Mode: Create over an existing dataset is DatasetAlreadyExists (the location as given);
//      Append or Overwrite without one logs the warning "No existing dataset at <uri>, it will
//      be created" (target "vrell::dataset") and becomes Create.
//   5. Append and Overwrite open the dataset at the latest version step 2 found (cache sizes
//      256, no session, the step-1 store and handler); only when that manifest vanished before it
//      was read is the newest looked for again. write_from with a held handle at that very
//      version (and a write without store parameters or handler of its own) takes the handle
//      instead of reading the manifest again.
//   6. Append: the data's schema must match the dataset's (names, types, nullability, children,
//      dictionaries; not ids nor metadata), else SchemaMismatch. Overwrite replaces the schema.
//   7. Writer feature flags of 2 or more: NotSupported "This dataset cannot be written by this
//      version of Vrell. Please upgrade Vrell to write to this dataset.\n Flags: <n>".
//   8. The fragment writer writes the data files. An Append writes them with the dataset's
//      schema (its field ids, fields matched by name), so that after a column was dropped or
//      retyped the files still name the dataset's fields; Create and Overwrite with the data's.
//   9. One transaction: Append (the fragments) prepared against the dataset's version, or
//      Overwrite (the fragments, the data's schema) against it or, for a new dataset, 0.
//  10. An existing dataset commits through the commit loop with 5 attempts; a new one through
//      commit_new_dataset (a lost race for version 1 is Internal "Commit conflict").
// The result is a dataset at the committed version sharing the step-1 store and handler, with a
// new session of 256-entry caches.
//
// Nothing is written before step 8. A failure from step 8 on deletes what the write wrote (its
// data files, transaction file and temporary manifest files), whichever step failed; only when
// the commit's outcome is unknown (a store whose failed call may still land) do they stay, since
// the version may name them.
//
// Thread-safety: a write shares nothing but the store with other writes; concurrent writers are
// told apart by the commit protocol only.

#include <arrow/record_batch.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "vrell/dataset.hpp"
#include "vrell/dataset/write_params.hpp"

namespace vrell::dataset::write {

/// Dataset::write_impl that may start from `held` (null: none), the caller's handle of the
/// dataset at `uri`, which must outlive the call: used as the existing dataset when step 2 finds
/// its version the newest (step 5). The commit loop still looks for versions committed after it.
[[nodiscard]] Result<Dataset> write_from(const Dataset* held,
                                         std::shared_ptr<arrow::RecordBatchReader> batches,
                                         std::string_view uri, std::optional<WriteParams> params);

/// Attempts of the commit loop for a write to an existing dataset.
inline constexpr std::uint32_t kCommitAttempts = 5;
/// The writer feature flags this engine can write: 0 and 1 (deletion files).
inline constexpr std::uint64_t kMaxWritableFlags = 1;

}  // namespace vrell::dataset::write
