#pragma once
// `vrell::dataset::write_manifest_file`: the last step of every commit. It stamps the new
// version's manifest (feature flags, commit time, largest fragment id) and asks the dataset's
// commit handler to commit it, handing the handler `write_manifest_file_to_path`, which writes
// the whole manifest file (dictionary values, index section, message, footer "VREL" 0.1) at the
// path the handler chooses.
//
// Thread-safety: the manifest is borrowed mutably for the whole call; concurrent writers of one
// version are resolved by the commit handler (one wins, the others get a conflict).

#include <chrono>
#include <optional>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/client/store.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_table/format/index.hpp"
#include "vrell_table/format/manifest.hpp"
#include "vrell_table/io/commit.hpp"

namespace vrell::dataset {

/// The options of write_manifest_file. The write path passes the defaults.
struct ManifestWriteOptions {
  /// Recompute the feature flags from the fragments (else keep the manifest's).
  bool set_feature_flags = true;
  /// The commit time to record; absent: the current system time.
  std::optional<std::chrono::system_clock::time_point> commit_time;
};

/// In this order: the feature flags (when asked), the commit time, the largest fragment id; then
/// CommitHandler::commit with the facade's inner store and write_manifest_file_to_path. The
/// handler's outcome comes back unchanged, a conflict as a conflict. An absent index list writes
/// no index section; an empty one writes an empty section. Errors besides the handler's: a
/// Failure with InvalidInput for a fragment id above 2^32 - 1 (nothing is committed).
[[nodiscard]] vrell_table::io::commit::CommitResult<void> write_manifest_file(
    const vrell_io::object_store::ObjectStore& object_store,
    const vrell_table::io::commit::CommitHandler& commit_handler,
    const vrell_io::client::Path& base, vrell_table::format::manifest::Manifest& manifest,
    std::optional<std::vector<vrell_table::format::index::Index>> indices,
    const ManifestWriteOptions& options);

/// write_manifest_file with `writer` in place of write_manifest_file_to_path (the commit loop's
/// writer checks, once the file is written, that its claim still stands).
[[nodiscard]] vrell_table::io::commit::CommitResult<void> write_manifest_file_with(
    const vrell_io::object_store::ObjectStore& object_store,
    const vrell_table::io::commit::CommitHandler& commit_handler,
    const vrell_io::client::Path& base, vrell_table::format::manifest::Manifest& manifest,
    std::optional<std::vector<vrell_table::format::index::Index>> indices,
    const ManifestWriteOptions& options, const vrell_table::io::commit::ManifestWriter& writer);

/// The manifest writer the commit handlers are given: one complete manifest file at exactly
/// `path`, updating the manifest's dictionary records and index-section position as it writes.
/// What was written before a failure is not removed. Errors: the table format's writer's.
[[nodiscard]] vrell_core::Result<void> write_manifest_file_to_path(
    vrell_io::client::Store& store, vrell_table::format::manifest::Manifest& manifest,
    const std::optional<std::vector<vrell_table::format::index::Index>>& indices,
    const vrell_io::client::Path& path);

}  // namespace vrell::dataset
