#pragma once
// `vrell_table::io::commit::external_manifest`: commits whose atomic step is an insertion into a
// small key-value table outside the object store (the external manifest store), which records for
// each (dataset, version) the path of its manifest and inserts an entry only when none exists.
//
// A commit writes its manifest to a staging path ("{version}.manifest-{uuid}"), inserts the entry
// pointing there (the commit point), copies the staging file to "_versions/{version}.manifest",
// refreshes "_latest.manifest" and points the entry at the final path. A stored path ending in
// ".manifest" is final; any other names a commit that passed its commit point but did not finish,
// and the resolve operations finish it (copy into place, update the entry).
//
// Once the entry is in, the version is committed whatever happens next: a failure of the copy,
// the "_latest.manifest" refresh or the entry update is logged as a warning (target
// "vrell_table::io::commit::external_manifest") and the commit succeeds; readers finish it. A
// failed insertion is a Conflict only when the entry then read back names another commit's file:
// when it names this commit's own staging file (an insertion whose answer was lost and whose retry
// met its own entry) the commit goes on; when there is no entry the insertion's error is the
// commit's Failure. The staged manifest of a writer that failed or lost is deleted (best effort);
// after a failed insertion that left no entry it is kept, since the outcome is unknown.
//
// Thread-safety: a handler holds only its store pointer and may be used from any thread; stores
// must allow concurrent use.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vrell_table/io/commit.hpp"

namespace vrell_table::io::commit::external_manifest {

/// Entries keyed by (base URI, version), each holding one path text.
class ExternalManifestStore {
 public:
  virtual ~ExternalManifestStore() = default;

  virtual std::string debug() const = 0;
  /// The path of the entry. Errors: NotFound when there is no entry; any other kind otherwise.
  [[nodiscard]] virtual Result<std::string> get(std::string_view base_uri,
                                                std::uint64_t version) const = 0;
  /// As get, but sees every write that succeeded before it; the commit reads an entry back with
  /// it after a failed insertion. Stores whose plain reads may lag behind writes override it.
  [[nodiscard]] virtual Result<std::string> get_consistent(std::string_view base_uri,
                                                           std::uint64_t version) const {
    return get(base_uri, version);
  }
  /// The entry with the largest version, whatever path it holds; none without entries.
  [[nodiscard]] virtual Result<std::optional<std::pair<std::uint64_t, std::string>>>
  get_latest_version(std::string_view base_uri) const = 0;
  /// Creates the entry only when there is none, in one atomic step: of concurrent calls for one
  /// key at most one succeeds. Fails otherwise.
  [[nodiscard]] virtual Result<void> put_if_not_exists(std::string_view base_uri,
                                                       std::uint64_t version,
                                                       std::string_view path) const = 0;
  /// Replaces the path of an existing entry; fails when there is none.
  [[nodiscard]] virtual Result<void> put_if_exists(std::string_view base_uri, std::uint64_t version,
                                                   std::string_view path) const = 0;
};

using ExternalManifestStorePtr = std::shared_ptr<const ExternalManifestStore>;

inline constexpr const char* kTarget = "vrell_table::io::commit::external_manifest";

/// The handler of "s3+ddb" tables. `list_manifests` is the default one (the object store's
/// listing). The base URI given to the store is the text of the table's base path.
class ExternalManifestCommitHandler final : public CommitHandler {
 public:
  /// Requires: `store` is not null.
  explicit ExternalManifestCommitHandler(ExternalManifestStorePtr store)
      : external_manifest_store(std::move(store)) {}

  /// `ExternalManifestCommitHandler { external_manifest_store: <store's debug form> }`.
  std::string debug() const override;
  /// The newest entry's final path (finishing an unfinished commit first), or, without entries,
  /// current_manifest_path. A finish whose last step, pointing the entry at the final path,
  /// fails logs a warning and still answers the final path (the file is in place). Errors: the
  /// store's reads; IO for a stored path that is not a path, and from the copy, rename and
  /// "_latest.manifest" refresh of a finish.
  Result<Path> resolve_latest_version(const Path& base, const StorePtr& store) const override;
  /// The newest entry's version (an unfinished commit is not finished), or the listing's.
  Result<std::uint64_t> resolve_latest_version_id(const Path& base,
                                                  const StorePtr& store) const override;
  /// The entry's final path (finishing it when unfinished, as resolve_latest_version does, but
  /// without refreshing "_latest.manifest").
  /// A version the store does not know but whose manifest exists is entered with its final path
  /// (a failure to enter it is a warning "could up update external manifest store during load,
  /// with error: <error>"). Errors: NotFound (uri: the final path) when neither knows it; the
  /// store's other errors; IO as resolve_latest_version.
  Result<Path> resolve_version(const Path& base, std::uint64_t version,
                               const StorePtr& store) const override;
  /// See the file comment. Failures: make_staging_manifest_path's and the writer's (no entry);
  /// the insertion's when no entry was made; Conflict when another commit holds the version.
  CommitResult<void> commit(Manifest& manifest, const std::optional<std::vector<Index>>& indices,
                            const Path& base, const StorePtr& store,
                            const ManifestWriter& writer) const override;

  ExternalManifestStorePtr external_manifest_store;
};

}  // namespace vrell_table::io::commit::external_manifest
