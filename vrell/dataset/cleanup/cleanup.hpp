#pragma once
// `vrell::dataset::cleanup`: deletes the manifests of versions no longer in use and every data,
// deletion, transaction and index file that no version in use references.
//
// A manifest is in use when its version is at least the cleanup handle's version, or when it was
// committed at or after the cut-off `before` (tags play no part). Files a version in use
// references are never deleted; files only old versions reference are; files no manifest
// references are deleted only when last modified more than 7 days ago, or with
// `delete_unverified`. Nothing modified at or after the cut-off is touched. `delete_unverified`
// also deletes the files of writes still in flight: it is unsafe while others write.
//
// Commits in flight: a commit writes its transaction file ("{read_version}-{uuid}.txn") before it
// looks at any version, and no manifest names that file until the commit made its version. Every
// version after the read version of such a file stays in use while the file's claim holds
// (vrell/io/commit/version_claim.hpp; never with `delete_unverified`): the commit may still read
// it, and deleting a version a commit is about to claim would free the number for it, putting
// its change under a version no reader looks at. A claim holds while its writer's lock is held on
// the local file system, and elsewhere (or locally when its writer could not take the lock and
// marked it so) for kClaimLifetime after it was written, so a commit killed midway stops holding
// versions at once (local) or within minutes; its file is then an unreferenced file like any
// other.
//
// Staging copies that commits leave in "_versions" ("{version}.manifest-{uuid}") are deleted
// under the rule for files no manifest references, once their version is below the cleanup
// handle's or its manifest is listed (the commit that staged it has finished).
//
// Order: every manifest is read before anything is deleted (a damaged manifest ends the run with
// nothing deleted; one another cleanup removed meanwhile is skipped); then the transaction files
// are listed, and the journals of earlier cleanups read; then the files that only the old
// manifests reference are recorded in a journal of this run (cleanup/journal.hpp); then the old
// manifests are deleted, then the files only they referenced, then the journals. A run killed
// midway thus never leaves a listed version whose files are gone, and the files it chose are
// deleted by the next run, whatever their age, unless a version that run finds in use names
// them. A file already gone when it is deleted (another cleanup deleted it) is no error. Nothing
// is locked: a Restore committed during a cleanup may name files the cleanup deletes.
//
// On the local store, the temporary files of killed writers (hidden from listings) are swept too,
// under the rule for files no manifest references.
//
// Thread-safety: a task only reads its dataset; manifests are read at most processor-count at
// once and recorded into one inspection behind a mutex.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vrell/dataset.hpp"
#include "vrell_core/result.hpp"
#include "vrell_core/utils/temporal.hpp"

namespace vrell::dataset::cleanup {

using vrell_core::utils::temporal::UtcDateTime;

/// Files not referenced by any manifest are kept while younger than this.
inline constexpr std::chrono::seconds kUnverifiedAge{604'800};

/// Paths relative to the dataset's base ("data/<file>", "_deletions/<file>",
/// "_transactions/<file>") and index ids in hyphenated lower-case text.
struct ReferencedFiles {
  std::unordered_set<std::string> data_paths;
  std::unordered_set<std::string> delete_paths;
  std::unordered_set<std::string> tx_paths;
  std::unordered_set<std::string> index_uuids;
};

struct CleanupInspection {
  /// Manifests not in use, in the order they were processed.
  std::vector<Path> old_manifests;
  /// The version of every manifest read, in use or not.
  std::unordered_set<std::uint64_t> listed_versions;
  /// What the manifests in use reference.
  ReferencedFiles referenced_files;
  /// What the old manifests reference: files of committed versions, whatever their age.
  ReferencedFiles verified_files;
  /// What the journals of earlier cleanups that did not finish name (cleanup/journal.hpp):
  /// files of versions removed, or about to be, whatever their age.
  ReferencedFiles journaled_files;
  /// Those journals, deleted once this cleanup has finished, and their sizes.
  std::vector<Path> journals;
  std::uint64_t journal_bytes = 0;
};

struct CleanupStats {
  std::uint64_t bytes_removed = 0;
  std::uint64_t versions_removed = 0;
  bool operator==(const CleanupStats&) const = default;
};

class CleanupTask {
 public:
  /// Borrows nothing: the dataset is copied. `now` is the time the 7-day rule counts back from.
  CleanupTask(const Dataset& dataset, UtcDateTime before, bool delete_unverified, UtcDateTime now);

  /// process_manifests, then delete_unreferenced_files.
  [[nodiscard]] Result<CleanupStats> run() const;
  /// Reads every listed manifest and its index list, then keeps in use the old versions commits
  /// in flight may need (keep_versions_after), then reads the journals. Errors: the listings';
  /// the first manifest or journal that cannot be read (nothing is deleted then).
  [[nodiscard]] Result<CleanupInspection> process_manifests() const;
  /// The smallest read version of the transaction files no manifest names whose claim holds
  /// (claim_holds at the run's time) and that are not older than the unverified-file age (none
  /// with `delete_unverified`): versions after it stay in use. Errors: the listing's.
  [[nodiscard]] Result<std::optional<std::uint64_t>> oldest_commit_in_flight(
      const CleanupInspection& inspection) const;
  /// Moves the old manifests whose version is after `read_version` back into use, reading each
  /// again to record its files. Errors: the reads'.
  [[nodiscard]] Result<void> keep_versions_after(std::uint64_t read_version,
                                                 CleanupInspection& inspection) const;
  /// Records one manifest file into `inspection`, locking `mutex` to do so.
  [[nodiscard]] Result<void> process_manifest_file(const Path& path, std::mutex& mutex,
                                                   CleanupInspection& inspection) const;
  /// Records what `manifest` references; `in_use` picks the set. Requires: the inspection locked.
  void process_manifest(const Manifest& manifest, const std::vector<Index>& indices, bool in_use,
                        CleanupInspection& inspection) const;
  /// Records the files only old manifests reference in a journal, deletes the old manifests,
  /// then the listed files path_if_not_referenced picks, then the journals (the earlier ones
  /// count into bytes_removed, this run's own does not). Errors: the first failing size,
  /// journal write, listing or deletion (what was deleted before stays deleted, and the
  /// journals stay for the next run).
  [[nodiscard]] Result<CleanupStats> delete_unreferenced_files(
      const CleanupInspection& inspection) const;
  /// `path` when the rules say the listed file goes, else none.
  std::optional<Path> path_if_not_referenced(const Path& path, bool maybe_in_progress,
                                             const CleanupInspection& inspection) const;
  /// Whether a manifest is in use by the version and cut-off rule.
  bool in_use(const Manifest& manifest) const;

 private:
  /// Deletes the local store's leftover temporary files; answers the bytes removed.
  [[nodiscard]] Result<std::uint64_t> sweep_temporary_files() const;
  /// Whether a file modified at `modified` may belong to a write in flight.
  bool maybe_in_progress(UtcDateTime modified) const;
  /// Whether a staging copy of `version`'s manifest is no longer needed by its commit.
  bool staging_is_unreferenced(std::uint64_t version, const CleanupInspection& inspection) const;

  Dataset dataset_;
  UtcDateTime before_;
  bool delete_unverified_;
  UtcDateTime now_;
};

/// The cut-off `now - older_than`. Errors: InvalidInput when it falls outside the date-times the
/// engine represents (nanoseconds in 64 bits around the Unix epoch).
[[nodiscard]] Result<UtcDateTime> cut_off(UtcDateTime now, std::chrono::seconds older_than);

/// Runs a cleanup of `dataset` with the cut-off now minus `older_than`; `delete_unverified`
/// absent means false. Errors: cut_off's, before anything is read; the task's.
[[nodiscard]] Result<CleanupStats> cleanup_old_versions(const Dataset& dataset,
                                                        std::chrono::seconds older_than,
                                                        std::optional<bool> delete_unverified);

}  // namespace vrell::dataset::cleanup
