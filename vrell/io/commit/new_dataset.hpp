#pragma once
// `vrell::io::commit::commit_new_dataset`: how the first version of a dataset is committed. There
// is no earlier version to check or retry on: the transaction file is written, version 1 is built
// from the transaction alone and committed through the handler; a writer that lost the race for
// version 1 fails.
//
// Thread-safety: no shared state; concurrent creators of one dataset are told apart by the
// commit handler (one wins, the others get Internal "Commit conflict").

#include <expected>

#include "vrell/dataset/transaction.hpp"
#include "vrell/io/commit.hpp"
#include "vrell_core/result.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_table/format/manifest.hpp"
#include "vrell_table/io/commit.hpp"

namespace vrell::io::commit {

/// Writes the transaction file, builds version 1 from `transaction` (which must carry a schema:
/// an Overwrite) and commits it with write_manifest_file, without an index section when the
/// built index list is empty. Returns the committed manifest. Errors: write_transaction_file's;
/// build_manifest's (Internal "Cannot create a new dataset without a schema"); Internal "Commit
/// conflict" when version 1 exists by then; the handler's and manifest writer's other errors.
/// A failure deletes the transaction file again, unless the outcome is unknown (FailedCommit).
[[nodiscard]] std::expected<vrell_table::format::manifest::Manifest, FailedCommit>
try_commit_new_dataset(const vrell_io::object_store::ObjectStore& store,
                       const vrell_table::io::commit::CommitHandler& handler,
                       const vrell_io::client::Path& base,
                       const vrell::dataset::transaction::Transaction& transaction,
                       const vrell::dataset::transaction::ManifestWriteParams& write_params);

/// try_commit_new_dataset's manifest or error.
[[nodiscard]] vrell_core::Result<vrell_table::format::manifest::Manifest> commit_new_dataset(
    const vrell_io::object_store::ObjectStore& store,
    const vrell_table::io::commit::CommitHandler& handler, const vrell_io::client::Path& base,
    const vrell::dataset::transaction::Transaction& transaction,
    const vrell::dataset::transaction::ManifestWriteParams& write_params);

}  // namespace vrell::io::commit
