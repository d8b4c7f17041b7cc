#pragma once
// `vrell_table::io::commit`: how a table's versions are named, found and committed.
//
// Version v of a table is the manifest file "_versions/{v}.manifest" under its base path (v in
// decimal); "_latest.manifest" beside "_versions" is a copy of the newest one that no operation
// here reads. A commit handler answers where the newest manifest is, which version it is, where
// a given version's manifest is and which manifests exist, and commits a new manifest so that of
// several writers of one version exactly one wins (the rename handler) or, without that
// guarantee, the last one does (the unsafe handler).
//
// Only names of a version number in its one decimal spelling and ".manifest" are manifests:
// "09.manifest", "+3.manifest", temporary files (".tmp_{name}_{uuid}"), staging copies
// ("{name}-{uuid}") and any other file in "_versions" are never taken as versions.
//
// Thread-safety: handlers and functions keep no state between calls (except the unsafe
// handler's once-per-process warning flag); any number may run at once on any threads.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_core/utils/stream.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/client/store.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_table/format/index.hpp"
#include "vrell_table/format/manifest.hpp"

namespace vrell_table::io::commit {

using format::index::Index;
using format::manifest::Manifest;
using vrell_core::Error;
using vrell_core::Result;
using vrell_io::client::Path;
using vrell_io::client::StorePtr;

/// Manifest paths, or errors of the listing, in the store's listing order.
using ManifestStream = vrell_core::utils::stream::BoxedStream<Result<Path>>;

/// Writes one complete manifest file for the manifest and index list at exactly the target path,
/// updating the manifest as it writes it (io/manifest.hpp's write_manifest_file is the engine's).
using ManifestWriter =
    std::function<Result<void>(vrell_io::client::Store& store, Manifest& manifest,
                               const std::optional<std::vector<Index>>& indices, const Path& path)>;

/// The failure of a commit: a lost race for the version (retry on top of the winner) or any
/// other error. Move-only, like the error it may carry.
class CommitError {
 public:
  static CommitError conflict() { return CommitError(std::monostate{}); }
  static CommitError failure(Error error) { return CommitError(std::move(error)); }

  bool is_conflict() const { return std::holds_alternative<std::monostate>(value_); }
  /// The error of a Failure, or null for a Conflict.
  const Error* failure_error() const { return std::get_if<Error>(&value_); }
  /// Conflict becomes Internal "Commit conflict"; Failure gives its error unchanged.
  Error into_error(vrell_core::Here loc = vrell_core::Here::current()) &&;
  /// "Conflict" or "Failure(<error text>)".
  std::string to_string() const;

 private:
  explicit CommitError(std::variant<std::monostate, Error> value) : value_(std::move(value)) {}
  std::variant<std::monostate, Error> value_;
};

template <typename T>
using CommitResult = std::expected<T, CommitError>;

// ---- Names and version numbers ----------------------------------------------------------------

/// base/_versions/{version}.manifest. No I/O.
Path manifest_path(const Path& base, std::uint64_t version);
/// base/_latest.manifest. No I/O.
Path latest_manifest_path(const Path& base);

/// The number a version text names: decimal digits in their one canonical spelling ("0", or no
/// leading zero; no sign), at most 2^64 - 1; none for any other text. No I/O.
std::optional<std::uint64_t> parse_version_number(std::string_view text);

/// The version a manifest path names: its file name split at the first "." must be a version
/// text (parse_version_number) and exactly "manifest".
/// Errors: Internal "Expected manifest file, but found <path>".
[[nodiscard]] Result<std::uint64_t> parse_version_from_path(const Path& path);

/// The path of the newest manifest directly in base/_versions: one one-level listing; only names
/// parse_version_from_path accepts are manifests (others, such as "12.oldmanifest", are ignored);
/// among equal versions the one listed last. Errors: IO with the store's text; NotFound whose uri
/// is manifest_path(base, 1) when there is none.
[[nodiscard]] Result<Path> current_manifest_path(vrell_io::client::Store& store, const Path& base);

/// Every manifest directly in base/_versions (names parse_version_from_path accepts), lazily;
/// other files and sub-folders are skipped; listing errors arrive as items.
[[nodiscard]] Result<ManifestStream> list_manifests(const Path& base, const StorePtr& store);

/// `path` + "-" + a new UUID, in the same folder. Errors: IO from the UUID generator; IO
/// "failed to parse path: <error>".
[[nodiscard]] Result<Path> make_staging_manifest_path(const Path& path);

/// Replaces base/_latest.manifest, in one step, by a copy of `from`: copies it to a staging path
/// and renames that over the target. Errors: make_staging_manifest_path's; IO with the store's
/// text (the staging copy is deleted again, best effort).
[[nodiscard]] Result<void> write_latest_manifest(const Path& from, const Path& base,
                                                 vrell_io::client::Store& store);

// ---- Handlers ----------------------------------------------------------------------------------

/// How a table's versions are resolved and committed. `store` is the table's object-store
/// client (the facade's `inner`). The defaults list and name files as described above.
class CommitHandler {
 public:
  virtual ~CommitHandler() = default;

  /// The handler's name, e.g. "RenameCommitHandler".
  virtual std::string debug() const = 0;
  /// Default: current_manifest_path.
  [[nodiscard]] virtual Result<Path> resolve_latest_version(const Path& base,
                                                            const StorePtr& store) const;
  /// Default: this handler's resolve_latest_version, then parse_version_from_path.
  [[nodiscard]] virtual Result<std::uint64_t> resolve_latest_version_id(
      const Path& base, const StorePtr& store) const;
  /// Default: manifest_path; the store is not asked whether the file exists.
  [[nodiscard]] virtual Result<Path> resolve_version(const Path& base, std::uint64_t version,
                                                     const StorePtr& store) const;
  /// Default: the free list_manifests.
  [[nodiscard]] virtual Result<ManifestStream> list_manifests(const Path& base,
                                                              const StorePtr& store) const;
  /// Makes `manifest` the table's version `manifest.version`, writing it with `writer` (which
  /// may update it). Conflict when another writer holds that version.
  [[nodiscard]] virtual CommitResult<void> commit(Manifest& manifest,
                                                  const std::optional<std::vector<Index>>& indices,
                                                  const Path& base, const StorePtr& store,
                                                  const ManifestWriter& writer) const = 0;
};

using CommitHandlerPtr = std::shared_ptr<const CommitHandler>;

/// Atomic commits: the manifest is written to ".tmp_{name}_{uuid}" beside its final name and
/// moved there with the store's rename-if-absent. The loser of a race gets Conflict; a failure of
/// the writer or of the rename is a Failure; either way the temporary file is deleted (best
/// effort). After the rename the version is committed: a failed "_latest.manifest" refresh is
/// logged as a warning (target "vrell_table::io::commit") and the commit succeeds.
class RenameCommitHandler final : public CommitHandler {
 public:
  std::string debug() const override { return "RenameCommitHandler"; }
  CommitResult<void> commit(Manifest& manifest, const std::optional<std::vector<Index>>& indices,
                            const Path& base, const StorePtr& store,
                            const ManifestWriter& writer) const override;
};

/// Writes the manifest to a staging copy ("{name}-{uuid}") and copies it over its final name in
/// one step (readers never see part of a manifest), then deletes the staging copy (best effort,
/// also when the writer or the copy failed):
/// a concurrent writer of the same version is not detected and the later one wins. Never answers
/// Conflict; a failed "_latest.manifest" refresh is a warning, as for the rename handler. The
/// first unsafe commit of the process logs a warning (target "vrell_table::io::commit") when
/// warnings are let through.
class UnsafeCommitHandler final : public CommitHandler {
 public:
  std::string debug() const override { return "UnsafeCommitHandler"; }
  CommitResult<void> commit(Manifest& manifest, const std::optional<std::vector<Index>>& indices,
                            const Path& base, const StorePtr& store,
                            const ManifestWriter& writer) const override;
};

/// The process-wide flag set by the first unsafe commit (test and set in one step).
std::atomic<bool>& warned_on_unsafe_commit();

/// The handler for a table URI: text that is not a URL, "file", "memory", "gs" and "az" give a
/// new RenameCommitHandler; "s3" gives one too when the parameters' storage options switch on the
/// store's conditional put ("aws_conditional_put" = "etag": its rename-if-absent is then a put
/// only-if-absent), else a new UnsafeCommitHandler. "s3+ddb" first checks its query:
/// exactly one pair, taken literally (no decoding), whose key is "ddbTableName" (else
/// InvalidInput "`s3+ddb://` scheme and expects exactly one query `ddbTableName`") and whose
/// value is not empty (else InvalidInput "`s3+ddb://` scheme requires non empty dynamodb table
/// name"); it then builds an external_manifest::ExternalManifestCommitHandler over a DynamoDB
/// store (commit/dynamodb.hpp) named by that value, committer "vrelldb": its client has the S3
/// store's credential (the parameters' provider, else the options' keys, else the default chain)
/// and region, and the address in DYNAMODB_ENDPOINT when that is set. Errors of the table check
/// come unchanged. Any other scheme: IO "Unsupported URI scheme: <scheme>". The parameters are
/// read only by "s3" and "s3+ddb".
[[nodiscard]] Result<CommitHandlerPtr> commit_handler_from_url(
    std::string_view url,
    const std::optional<vrell_io::object_store::ObjectStoreParams>& params = std::nullopt);

}  // namespace vrell_table::io::commit
