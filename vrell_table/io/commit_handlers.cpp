// The rename and unsafe commit handlers and the refresh of "_latest.manifest" they share.

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "vrell_table/format/uuid.hpp"
#include "vrell_table/io/commit.hpp"

namespace vrell_table::io::commit {

using vrell_io::client::ClientError;

namespace {

constexpr const char* kTarget = "vrell_table::io::commit";

/// The folder a manifest path lies in.
Path folder_of(const Path& path) {
  auto parts = path.parts();
  if (!parts.empty()) parts.pop_back();
  return Path::from_parts(parts);
}

/// ".tmp_" + the final name + "_" + a new UUID, beside the final name.
Result<Path> temporary_path(const Path& final_path) {
  VRELL_ASSIGN_OR_RETURN(const auto id, format::uuid::Uuid::new_v4());
  return folder_of(final_path)
      .child(fmt::format(".tmp_{}_{}", final_path.filename(), id.to_string()));
}

CommitError failure(Error error) { return CommitError::failure(std::move(error)); }

/// Deletes a file of a commit that failed or lost its race (best effort: what stays is no
/// version, and a cleanup of old versions removes it once old).
void remove_leftover(vrell_io::client::Store& store, const Path& path) {
  if (auto removed = store.delete_object(path); !removed && !removed.error().is_not_found()) {
    ZORV_DEBUG(kTarget, "could not remove {}: {}", path.to_string(), removed.error().to_string());
  }
}

/// After the commit point the version is durable: reporting a failure then would make callers
/// retry a change that is already in, so what fails is only logged.
void refresh_latest(const Path& final_path, const Path& base, vrell_io::client::Store& store) {
  if (auto latest = write_latest_manifest(final_path, base, store); !latest) {
    ZORV_WARN(kTarget, "committed {}, but could not refresh the latest manifest, with error: {}",
              final_path.to_string(), latest.error().message());
  }
}

}  // namespace

Result<Path> make_staging_manifest_path(const Path& path) {
  VRELL_ASSIGN_OR_RETURN(const auto id, format::uuid::Uuid::new_v4());
  const std::string text = path.to_string() + "-" + id.to_string();
  auto parsed = Path::parse(text);
  if (!parsed) {
    return std::unexpected(Error::io("failed to parse path: " + parsed.error().to_string()));
  }
  return std::move(*parsed);
}

Result<void> write_latest_manifest(const Path& from, const Path& base,
                                   vrell_io::client::Store& store) {
  const Path target = latest_manifest_path(base);
  VRELL_ASSIGN_OR_RETURN(const Path staging, make_staging_manifest_path(from));
  if (auto copied = store.copy(from, staging); !copied) {
    remove_leftover(store, staging);
    return std::unexpected(Error::io_from(copied.error()));
  }
  // A rename replaces the old copy in one step: readers see the old file or the whole new one.
  if (auto renamed = store.rename(staging, target); !renamed) {
    remove_leftover(store, staging);
    return std::unexpected(Error::io_from(renamed.error()));
  }
  return {};
}

CommitResult<void> RenameCommitHandler::commit(Manifest& manifest,
                                               const std::optional<std::vector<Index>>& indices,
                                               const Path& base, const StorePtr& store,
                                               const ManifestWriter& writer) const {
  auto final_path = resolve_version(base, manifest.version, store);
  if (!final_path) return std::unexpected(failure(std::move(final_path).error()));
  auto temporary = temporary_path(*final_path);
  if (!temporary) return std::unexpected(failure(std::move(temporary).error()));
  // Whatever fails, the temporary file goes: it is no version, and a version that did land is
  // under its final name.
  if (auto written = writer(*store, manifest, indices, *temporary); !written) {
    remove_leftover(*store, *temporary);
    return std::unexpected(failure(std::move(written).error()));
  }
  auto renamed = store->rename_if_not_exists(*temporary, *final_path);
  if (!renamed) {
    remove_leftover(*store, *temporary);
    if (renamed.error().kind == ClientError::Kind::kAlreadyExists) {
      return std::unexpected(CommitError::conflict());
    }
    return std::unexpected(failure(Error::io_from(renamed.error())));
  }
  refresh_latest(*final_path, base, *store);
  return {};
}

std::atomic<bool>& warned_on_unsafe_commit() {
  static std::atomic<bool> warned{false};
  return warned;
}

CommitResult<void> UnsafeCommitHandler::commit(Manifest& manifest,
                                               const std::optional<std::vector<Index>>& indices,
                                               const Path& base, const StorePtr& store,
                                               const ManifestWriter& writer) const {
  if (!warned_on_unsafe_commit().exchange(true)) {
    ZORV_WARN(kTarget,
              "Using unsafe commit handler. Concurrent writes may result in data loss. Consider "
              "providing a commit handler that prevents conflicting writes.");
  }
  auto final_path = resolve_version(base, manifest.version, store);
  if (!final_path) return std::unexpected(failure(std::move(final_path).error()));
  // Written aside and copied into place in one step, so that no reader meets half a manifest.
  auto staging = make_staging_manifest_path(*final_path);
  if (!staging) return std::unexpected(failure(std::move(staging).error()));
  if (auto written = writer(*store, manifest, indices, *staging); !written) {
    remove_leftover(*store, *staging);
    return std::unexpected(failure(std::move(written).error()));
  }
  if (auto copied = store->copy(*staging, *final_path); !copied) {
    remove_leftover(*store, *staging);
    return std::unexpected(failure(Error::io_from(copied.error())));
  }
  (void)store->delete_object(*staging);  // a left-over copy is no version; cleanup removes it
  refresh_latest(*final_path, base, *store);
  return {};
}

}  // namespace vrell_table::io::commit
