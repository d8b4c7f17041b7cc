// The first version of a dataset.

#include "vrell/io/commit/new_dataset.hpp"

#include "vrell/dataset/manifest_writer.hpp"
#include "vrell/io/commit/version_claim.hpp"

namespace vrell::io::commit {

std::expected<vrell_table::format::manifest::Manifest, FailedCommit> try_commit_new_dataset(
    const vrell_io::object_store::ObjectStore& store,
    const vrell_table::io::commit::CommitHandler& handler, const vrell_io::client::Path& base,
    const vrell::dataset::transaction::Transaction& transaction,
    const vrell::dataset::transaction::ManifestWriteParams& write_params) {
  // The claim writes the transaction file at once and deletes it when destroyed, so the early
  // returns below need no cleanup of their own; keep() is what stops the deletion.
  auto claim = VersionClaim::of_transaction(store, base, transaction);
  if (!claim) return std::unexpected(FailedCommit{std::move(claim).error(), false});
  // There is no earlier manifest and no index to carry forward, hence nullptr and the empty list.
  auto built = transaction.build_manifest(nullptr, {}, claim->file_name(), write_params);
  if (!built) return std::unexpected(FailedCommit{std::move(built).error(), false});
  std::optional<std::vector<vrell_table::format::index::Index>> indices;
  if (!built->indices.empty()) indices = std::move(built->indices);
  // Set once a manifest file is complete, which tells a failed write from a failure in a later
  // step of the commit.
  bool written = false;
  const vrell_table::io::commit::ManifestWriter writer =
      [&written](vrell_io::client::Store& to, vrell_table::format::manifest::Manifest& manifest,
                 const std::optional<std::vector<vrell_table::format::index::Index>>& with,
                 const vrell_io::client::Path& path) -> vrell_core::Result<void> {
    VRELL_TRY(vrell::dataset::write_manifest_file_to_path(to, manifest, with, path));
    written = true;
    return {};
  };
  auto committed = vrell::dataset::write_manifest_file_with(
      store, handler, base, built->manifest, std::move(indices), write_params, writer);
  if (committed) {
    // The committed manifest names this file, so it must outlive the claim.
    claim->keep();
    return std::move(built->manifest);
  }
  // A lost race for version 1 becomes Internal "Commit conflict"; there is nothing to retry on.
  // A failure after a complete file may have landed, except on the local file system.
  const bool maybe = !committed.error().is_conflict() && written && !store.is_local();
  // On a remote store, a complete write followed by an error other than a conflict gives true, and
  // the file stays because a version may name it. Had the write itself failed, written would be
  // false and the file would go.
  if (maybe) claim->keep();
  return std::unexpected(FailedCommit{std::move(committed).error().into_error(), maybe});
}

vrell_core::Result<vrell_table::format::manifest::Manifest> commit_new_dataset(
    const vrell_io::object_store::ObjectStore& store,
    const vrell_table::io::commit::CommitHandler& handler, const vrell_io::client::Path& base,
    const vrell::dataset::transaction::Transaction& transaction,
    const vrell::dataset::transaction::ManifestWriteParams& write_params) {
  auto committed = try_commit_new_dataset(store, handler, base, transaction, write_params);
  if (committed) return std::move(*committed);
  // The flag for an unknown outcome is dropped here; a caller that must know whether version 1 may
  // exist uses try_commit_new_dataset.
  return std::unexpected(std::move(committed.error().error));
}

}  // namespace vrell::io::commit
