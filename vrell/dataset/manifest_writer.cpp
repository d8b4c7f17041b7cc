// Stamping a new version's manifest and committing it through the commit handler.

#include "vrell/dataset/manifest_writer.hpp"

#include "vrell/dataset/feature_flags.hpp"
#include "vrell_core/utils/temporal.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell::dataset {

vrell_table::io::commit::CommitResult<void> write_manifest_file(
    const vrell_io::object_store::ObjectStore& object_store,
    const vrell_table::io::commit::CommitHandler& commit_handler,
    const vrell_io::client::Path& base, vrell_table::format::manifest::Manifest& manifest,
    std::optional<std::vector<vrell_table::format::index::Index>> indices,
    const ManifestWriteOptions& options) {
  return write_manifest_file_with(object_store, commit_handler, base, manifest,
                                  std::move(indices), options, write_manifest_file_to_path);
}

// Changes the caller's manifest in place before the handler is asked, so after a failure or
// conflict the manifest still carries the new flags, time and fragment id.
vrell_table::io::commit::CommitResult<void> write_manifest_file_with(
    const vrell_io::object_store::ObjectStore& object_store,
    const vrell_table::io::commit::CommitHandler& commit_handler,
    const vrell_io::client::Path& base, vrell_table::format::manifest::Manifest& manifest,
    std::optional<std::vector<vrell_table::format::index::Index>> indices,
    const ManifestWriteOptions& options, const vrell_table::io::commit::ManifestWriter& writer) {
  using vrell_table::io::commit::CommitError;
  // With the option off, the flags already in the manifest are committed as they are.
  if (options.set_feature_flags) feature_flags::apply_feature_flags(manifest);
  manifest.timestamp_nanos = vrell_core::utils::temporal::timestamp_to_nanos(options.commit_time);
  // This must come before the commit, because the handler gets the manifest as it stands here. An
  // error is wrapped as a failure, not a conflict, so a caller can tell a manifest that cannot be
  // committed from a lost race.
  if (auto raised = manifest.update_max_fragment_id(); !raised) {
    return std::unexpected(CommitError::failure(std::move(raised).error()));
  }
  // The handler decides where and when `writer` runs; this function writes no file itself.
  return commit_handler.commit(manifest, indices, base, object_store.inner, writer);
}

// Has the signature of the handler's writer callback and passes its arguments on in the order the
// table format's function expects.
vrell_core::Result<void> write_manifest_file_to_path(
    vrell_io::client::Store& store, vrell_table::format::manifest::Manifest& manifest,
    const std::optional<std::vector<vrell_table::format::index::Index>>& indices,
    const vrell_io::client::Path& path) {
  return vrell_table::io::manifest::write_manifest_file(store, manifest, indices, path);
}

}  // namespace vrell::dataset
