// The external-manifest commit handler: commits through an external store's atomic insertion and
// finishes, on later reads, commits that stopped after it.

#include "vrell_table/io/commit/external_manifest.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "vrell_io/object_store.hpp"

namespace vrell_table::io::commit::external_manifest {

using vrell_core::error::ErrorKind;

namespace {

bool is_final(std::string_view path) { return path.ends_with(".manifest"); }

Result<Path> parse_path(const std::string& text) {
  auto parsed = Path::parse(text);
  if (!parsed) return std::unexpected(Error::io_from(parsed.error()));
  return std::move(*parsed);
}

Result<void> from_store(vrell_io::client::Result<void> result) {
  if (!result) return std::unexpected(Error::io_from(result.error()));
  return {};
}

/// Moves the staged manifest `staged` to `final_path` through a copy of its own, so that readers
/// finishing the same commit at once never rename each other's files. A final file that is there
/// already is that commit's (only the entry's holder or its finishers write it) and is left alone:
/// rewriting it would race with readers of it on stores whose overwrites are not atomic.
Result<void> copy_into_place(vrell_io::client::Store& store, const Path& staged,
                             const Path& final_path, const Path& temporary) {
  VRELL_ASSIGN_OR_RETURN(const bool there, vrell_io::object_store::exists(store, final_path));
  if (there) return {};
  VRELL_TRY(from_store(store.copy(staged, temporary)));
  // The commit's own writer may have put the file in place meanwhile (it started first).
  VRELL_ASSIGN_OR_RETURN(const bool now_there, vrell_io::object_store::exists(store, final_path));
  if (now_there) {
    (void)store.delete_object(temporary);  // a left-over copy is harmless
    return {};
  }
  return from_store(store.rename(temporary, final_path));
}

/// The last step of finishing a commit on a read. The final file is in place by then, so a
/// failure only leaves the entry at the staging path for the next reader to finish again: it is
/// a warning, not a failed read.
void point_at_final(const ExternalManifestStore& entries, const Path& base, std::uint64_t version,
                    const Path& final_path) {
  if (auto put = entries.put_if_exists(base.to_string(), version, final_path.to_string()); !put) {
    ZORV_WARN(kTarget,
              "could not point the external manifest store at {} during load, with error: {}",
              final_path.to_string(), put.error().message());
  }
}

void warn_committed(std::string_view what, const Error& error) {
  ZORV_WARN(kTarget, "commit to external store is successful, but {}, with error: {}.", what,
            error.message());
}

}  // namespace

std::string ExternalManifestCommitHandler::debug() const {
  return "ExternalManifestCommitHandler { external_manifest_store: " +
         external_manifest_store->debug() + " }";
}

Result<Path> ExternalManifestCommitHandler::resolve_latest_version(const Path& base,
                                                                   const StorePtr& store) const {
  VRELL_ASSIGN_OR_RETURN(auto latest,
                         external_manifest_store->get_latest_version(base.to_string()));
  if (!latest) return current_manifest_path(*store, base);
  const auto& [version, path] = *latest;
  if (is_final(path)) return parse_path(path);
  const Path final_path = manifest_path(base, version);
  VRELL_ASSIGN_OR_RETURN(const Path staged, parse_path(path));
  VRELL_ASSIGN_OR_RETURN(const Path temporary, make_staging_manifest_path(staged));
  VRELL_TRY(copy_into_place(*store, staged, final_path, temporary));
  // From the final file: the staged one is no longer needed once that is in place, and the
  // cleanup of old versions may remove it.
  VRELL_TRY(write_latest_manifest(final_path, base, *store));
  point_at_final(*external_manifest_store, base, version, final_path);
  return final_path;
}

Result<std::uint64_t> ExternalManifestCommitHandler::resolve_latest_version_id(
    const Path& base, const StorePtr& store) const {
  VRELL_ASSIGN_OR_RETURN(auto latest,
                         external_manifest_store->get_latest_version(base.to_string()));
  if (latest) return latest->first;
  VRELL_ASSIGN_OR_RETURN(const Path current, current_manifest_path(*store, base));
  return parse_version_from_path(current);
}

Result<Path> ExternalManifestCommitHandler::resolve_version(const Path& base, std::uint64_t version,
                                                            const StorePtr& store) const {
  const Path final_path = manifest_path(base, version);
  auto entry = external_manifest_store->get(base.to_string(), version);
  if (!entry) {
    if (entry.error().kind() != ErrorKind::NotFound)
      return std::unexpected(std::move(entry).error());
    VRELL_ASSIGN_OR_RETURN(const bool found, vrell_io::object_store::exists(*store, final_path));
    if (!found) return std::unexpected(Error::not_found(final_path.to_string()));
    // A version only the object store knows (written before the store was in use) is recorded.
    if (auto put = external_manifest_store->put_if_not_exists(base.to_string(), version,
                                                              final_path.to_string());
        !put) {
      ZORV_WARN(kTarget, "could up update external manifest store during load, with error: {}",
                put.error().message());
    }
    return final_path;
  }
  if (is_final(*entry)) return parse_path(*entry);
  VRELL_ASSIGN_OR_RETURN(const Path temporary, make_staging_manifest_path(final_path));
  VRELL_ASSIGN_OR_RETURN(const Path staged, parse_path(*entry));
  VRELL_TRY(copy_into_place(*store, staged, final_path, temporary));
  point_at_final(*external_manifest_store, base, version, final_path);
  return final_path;
}

CommitResult<void> ExternalManifestCommitHandler::commit(
    Manifest& manifest, const std::optional<std::vector<Index>>& indices, const Path& base,
    const StorePtr& store, const ManifestWriter& writer) const {
  const Path final_path = manifest_path(base, manifest.version);
  auto staging = make_staging_manifest_path(final_path);
  if (!staging) return std::unexpected(CommitError::failure(std::move(staging).error()));
  if (auto written = writer(*store, manifest, indices, *staging); !written) {
    (void)store->delete_object(*staging);  // no entry names it; a failed delete is harmless
    return std::unexpected(CommitError::failure(std::move(written).error()));
  }
  const std::string base_uri = base.to_string();
  const std::string staged = staging->to_string();
  // The commit point.
  if (auto put = external_manifest_store->put_if_not_exists(base_uri, manifest.version, staged);
      !put) {
    // A failed insertion may still have landed (its answer lost, the retry refused): only the
    // entry tells whether this commit or another one holds the version. While that stays
    // unknown the staged manifest is kept, since the entry may name it.
    auto entry = external_manifest_store->get_consistent(base_uri, manifest.version);
    if (entry && *entry != staged) {
      (void)store->delete_object(*staging);  // the loser's copy, which no entry names
      return std::unexpected(CommitError::conflict());
    }
    if (!entry) return std::unexpected(CommitError::failure(std::move(put).error()));
  }
  // From here on the version is committed; what fails below, readers finish.
  if (auto copied = store->copy(*staging, final_path); !copied) {
    warn_committed("could not copy manifest to object store", Error::io_from(copied.error()));
    return {};
  }
  if (auto latest = write_latest_manifest(final_path, base, *store); !latest) {
    warn_committed("could not refresh the latest manifest", latest.error());
  }
  if (auto put = external_manifest_store->put_if_exists(base_uri, manifest.version,
                                                        final_path.to_string());
      !put) {
    warn_committed("could not point the external store at the final manifest", put.error());
  }
  return {};
}

}  // namespace vrell_table::io::commit::external_manifest
