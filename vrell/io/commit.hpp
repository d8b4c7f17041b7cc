#pragma once
// `vrell::io::commit::commit_transaction`: how every change becomes the next version of a
// dataset. The commit, step by step and blocking the calling thread:
//   1. stores the transaction in its own file before it reads anything: while no manifest names
//      the file, cleanups keep every version after the read version (vrell/dataset/cleanup), so
//      no number this commit may still read or claim is removed under it;
//   2. walks the versions after the transaction's read version, one checkout at a time, until
//      one is not found and no newer one is listed, and reads the transaction file each of them
//      names (a missing version below a listed one is read again: committed meanwhile, it is
//      read; removed by a cleanup, the commit fails with CommitConflict, since what was
//      committed there cannot be checked; any other error fails);
//   3. checks each of those transactions against its own (check_transaction);
//   4. up to `max_retries` times: builds the next manifest on the newest version (or, for a
//      Restore, takes the restored version's, with the newest version's largest fragment id),
//      fills in missing fragment counts and index bitmaps, and hands it to the manifest writer
//      and commit handler; a lost race pauses at random (about as long as the lost attempt took,
//      doubling), then reads and checks every version committed since and tries the number
//      after the newest; a winner whose transaction is this one (its uuid) is this commit's
//      version, returned as committed, and so is the target version after a handler failure
//      when it names this transaction file.
// The transaction file is the commit's claim on the versions after its read version
// (commit/version_claim.hpp): locked on the local file system while the commit runs; elsewhere a
// commit that would put its manifest in place later than kMaxCommitDuration after writing the
// file fails with CommitConflict instead.
// A commit that fails without having made a version deletes its transaction file again; after
// a handler failure whose outcome stays unknown the file is kept. CommitConflict always means
// that nothing was committed: callers may prepare the change again on the newest version.
// The caller's dataset is never changed; building a dataset on the returned manifest is the
// caller's business.
//
// Also here: the other operations of the commit and their headers: transaction files
// (commit/transaction_file.hpp), conflict checks (commit/conflict.hpp), fragment migration
// (commit/migration.hpp).
//
// Thread-safety: a commit takes no lock and shares nothing with other commits; writers in this
// and other processes coordinate only through the commit handler.

#include <cstdint>
#include <expected>
#include <vector>

#include "vrell/dataset.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/io/commit/conflict.hpp"
#include "vrell/io/commit/migration.hpp"
#include "vrell/io/commit/transaction_file.hpp"
#include "vrell/io/commit/version_claim.hpp"
#include "vrell_core/result.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_table/format/index.hpp"
#include "vrell_table/format/manifest.hpp"
#include "vrell_table/io/commit.hpp"

namespace vrell::io::commit {

using vrell::dataset::Dataset;
using vrell::dataset::transaction::ManifestWriteParams;
using vrell_table::format::index::Index;
using vrell_table::format::manifest::Manifest;

struct CommitParams {
  /// The most attempts to write a manifest; every caller passes the default.
  std::uint32_t max_retries = 5;
  /// How the claim's lock is taken on the local file system; tests pass one that fails.
  ClaimLocker lock_claim = &ClaimLock::take;
};

/// A commit that made no version, or whose outcome is unknown.
struct FailedCommit {
  vrell_core::Error error;
  /// True only when the outcome is unknown: the handler failed after the manifest file was
  /// complete, on a store whose failed calls may still land (any but the local file system), and
  /// no other commit holds the number tried. The transaction file is then kept. When false, no
  /// version holds the change and none will: the caller may delete the files it wrote for it.
  bool maybe_committed = false;
};

/// Commits `transaction` (prepared against `dataset` at its read version) and returns the
/// committed manifest, numbered after the newest version. `store` writes the transaction file,
/// reads the other versions' ones and the manifest of a restore, and writes the new manifest;
/// `handler` resolves the restored version and commits. Errors: every called operation's,
/// unchanged (write_transaction_file's, checkout_version's other than the end of the versions,
/// read_transaction_file's, check_transaction's Internal and CommitConflict, build_manifest's or
/// restore_old_manifest's, migrate_manifest's, migrate_indices', the handler's failures);
/// CommitConflict (version: the newest + 1) "Versions after <read version> were removed by a
/// cleanup while this transaction was prepared; retry on the newest version"; CommitConflict
/// (version: the number the next attempt would write) "Failed to commit the transaction after
/// <max_retries> retries." when every attempt lost its race (at once, writing no manifest, with
/// max_retries 0); CommitConflict "This commit took longer than 60 s, ..." when its claim holds
/// no lock and the manifest would be put in place too late.
[[nodiscard]] Result<Manifest> commit_transaction(
    const Dataset& dataset, const vrell_io::object_store::ObjectStore& store,
    const vrell_table::io::commit::CommitHandler& handler,
    const vrell::dataset::transaction::Transaction& transaction,
    const ManifestWriteParams& write_params, const CommitParams& commit_params = {});

/// commit_transaction, telling on failure whether the change may yet be in a version.
[[nodiscard]] std::expected<Manifest, FailedCommit> try_commit_transaction(
    const Dataset& dataset, const vrell_io::object_store::ObjectStore& store,
    const vrell_table::io::commit::CommitHandler& handler,
    const vrell::dataset::transaction::Transaction& transaction,
    const ManifestWriteParams& write_params, const CommitParams& commit_params = {});

/// A copy of the dataset's index list (Dataset::load_indices, through the session's cache).
/// Errors: load_indices'.
[[nodiscard]] Result<std::vector<Index>> load_indices(const Dataset& dataset);

/// Makes every index entry's fragment bitmap one that can be trusted, in list order: entries
/// whose stored bitmap is trusted (must_recalculate_fragment_bitmap with the dataset manifest's
/// writer version) stay unchanged; the others get the fragments the opened index holds
/// (open_generic_index on the entry's first field, then calculate_included_frags). Errors:
/// Internal "Index with uuid <u> lists no fields, so its fragment bitmap cannot be recomputed";
/// Internal "Index with uuid <u> referred to field with id <id> which did not exist in dataset";
/// the opener's and calculate_included_frags', unchanged.
[[nodiscard]] Result<void> migrate_indices(const Dataset& dataset, std::vector<Index>& indices);

}  // namespace vrell::io::commit
