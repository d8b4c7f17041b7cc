// Cleanup of old versions, its first step: reading every manifest, the claims of commits in
// flight and the journals of earlier cleanups into an inspection (cleanup_delete.cpp deletes).

#include "vrell/dataset/cleanup/cleanup.hpp"

#include <fmt/format.h>

#include <limits>

#include "vrell/dataset/cleanup/cleanup_internal.hpp"
#include "vrell/dataset/cleanup/journal.hpp"
#include "vrell/io/commit/transaction_file.hpp"
#include "vrell/io/commit/version_claim.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_table/io/commit.hpp"
#include "vrell_table/io/deletion.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell::dataset::cleanup {

using vrell_core::Error;
using vrell_io::client::ObjectMeta;

namespace rt = vrell_core::utils::runtime;

namespace {

/// Nanoseconds since the epoch of a manifest's commit; 0 when absent or out of range, as
/// Manifest::timestamp reads it.
__int128 commit_nanos(const Manifest& manifest) {
  constexpr unsigned __int128 kNanos = 1'000'000'000;
  // The bound is on whole seconds, so a value that passes can still exceed 64 bits of nanoseconds;
  // hence the 128-bit result. A commit at 1'700'000'000 s passes. With 0 for an out-of-range time,
  // a manifest counts as old by date unless the cut-off is at or before the epoch.
  if (manifest.timestamp_nanos / kNanos >
      static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) {
    return 0;
  }
  return static_cast<__int128>(manifest.timestamp_nanos);
}

// A name already in `to` stays behind in `from`, so `from` is not necessarily empty afterwards and
// is meant to be discarded.
void merge_into(ReferencedFiles& to, ReferencedFiles& from) {
  to.data_paths.merge(from.data_paths);
  to.delete_paths.merge(from.delete_paths);
  to.tx_paths.merge(from.tx_paths);
  to.index_uuids.merge(from.index_uuids);
}

/// Whether a read failed because the manifest is gone (another cleanup removed it meanwhile).
bool vanished(const ObjectStore& store, const Path& path) {
  // A failed existence check answers false, so the caller reports its own read error rather than
  // skipping the manifest.
  auto there = store.exists(path);
  return there && !*there;
}

}  // namespace

// Gives names in the form the ReferencedFiles sets hold, which are matched as plain strings. With
// base "a/b", "a/b/data/x" gives "data/x": the 3 characters of the base and the slash are cut. For
// a path equal to the base the cut would start past its end, so it is returned whole.
std::string relative(const Path& base, const Path& path) {
  if (base.is_root() || !path.starts_with(base) || path == base) return path.to_string();
  return path.to_string().substr(base.to_string().size() + 1);
}

CleanupTask::CleanupTask(const Dataset& dataset, UtcDateTime before, bool delete_unverified,
                         UtcDateTime now)
    : dataset_(dataset), before_(before), delete_unverified_(delete_unverified), now_(now) {}

Result<CleanupStats> CleanupTask::run() const {
  VRELL_ASSIGN_OR_RETURN(const auto inspection, process_manifests());
  return delete_unreferenced_files(inspection);
}

bool CleanupTask::in_use(const Manifest& manifest) const {
  // Versions from the handle's on are kept whatever their commit time: with the handle at 7,
  // versions 7 and 9 are in use, while 5 is only if committed at or after the cut-off.
  if (manifest.version >= dataset_.manifest->version) return true;
  return commit_nanos(manifest) >= static_cast<__int128>(before_.time_since_epoch().count());
}

Result<CleanupInspection> CleanupTask::process_manifests() const {
  VRELL_ASSIGN_OR_RETURN(auto listing, dataset_.commit_handler->list_manifests(
                                           dataset_.base, dataset_.object_store->inner));
  std::vector<Path> paths;
  while (auto item = listing->next()) {
    // A listing cut short must fail the run: files named only by a manifest that was not seen
    // would look unreferenced.
    if (!item->has_value()) return std::unexpected(std::move(*item).error());
    paths.push_back(std::move(**item));
  }
  std::mutex mutex;
  CleanupInspection inspection;
  VRELL_ASSIGN_OR_RETURN(auto done,
                         vrell_core::utils::fan_out::in_order(
                             rt::blocking_pool(), paths.size(), rt::processor_count(),
                             [&](std::size_t i) -> Result<bool> {
                               VRELL_TRY(process_manifest_file(paths[i], mutex, inspection));
                               return true;
                             }));
  (void)done;
  // Listed after every manifest was read: a commit whose manifest came too late to be read is
  // taken for one in flight, which only keeps more.
  VRELL_ASSIGN_OR_RETURN(const auto oldest, oldest_commit_in_flight(inspection));
  if (oldest) {
    // Runs after the fan-out, with no worker left on the inspection, so it changes it without the
    // mutex.
    VRELL_TRY(keep_versions_after(*oldest, inspection));
  }
  VRELL_ASSIGN_OR_RETURN(auto journals, read_journals(*dataset_.object_store, dataset_.base));
  inspection.journaled_files = std::move(journals.files);
  inspection.journals = std::move(journals.paths);
  inspection.journal_bytes = journals.bytes;
  return inspection;
}

Result<void> CleanupTask::process_manifest_file(const Path& path, std::mutex& mutex,
                                                CleanupInspection& inspection) const {
  const auto& store = *dataset_.object_store;
  auto manifest = vrell_table::io::manifest::read_manifest(store, path);
  if (!manifest) {
    if (vanished(store, path)) return {};
    return std::unexpected(std::move(manifest).error());
  }
  VRELL_ASSIGN_OR_RETURN(const auto indices,
                         vrell_table::io::manifest::read_manifest_indexes(store, path, *manifest));
  const bool used = in_use(*manifest);
  // The paths are built and hashed outside the lock; merging moves the nodes with their hashes.
  CleanupInspection own;
  process_manifest(*manifest, indices, used, own);
  std::lock_guard lock(mutex);
  merge_into(inspection.referenced_files, own.referenced_files);
  merge_into(inspection.verified_files, own.verified_files);
  inspection.listed_versions.insert(manifest->version);
  if (!used) inspection.old_manifests.push_back(path);
  return {};
}

Result<std::optional<std::uint64_t>> CleanupTask::oldest_commit_in_flight(
    const CleanupInspection& inspection) const {
  if (delete_unverified_) return std::nullopt;
  const Path dir = dataset_.base.known_child(io::commit::kTransactionsDir);
  auto listing = vrell_io::object_store::read_dir_all(dataset_.object_store->inner, dir,
                                                      std::nullopt);
  std::optional<std::uint64_t> oldest;
  while (auto item = listing->next()) {
    if (!item->has_value()) return std::unexpected(std::move(*item).error());
    const ObjectMeta& meta = **item;
    const auto read_version = io::commit::read_version_of_transaction_file(meta.location.filename());
    if (!read_version) continue;  // not a claim (a claim's mark, for one)
    const std::string rel = relative(dataset_.base, meta.location);
    // A transaction file that a manifest names belongs to a commit that has made its version,
    // whether that version is old or in use. The set lookups and the age come first, so
    // claim_holds is asked only about the files left.
    if (inspection.referenced_files.tx_paths.contains(rel) ||
        inspection.verified_files.tx_paths.contains(rel) ||
        !maybe_in_progress(meta.last_modified) ||
        !io::commit::claim_holds(*dataset_.object_store, meta, now_)) {
      continue;
    }
    // With claims that read versions 12 and 9 the answer is 9, so that versions from 10 on are
    // kept for both; with no claim it stays empty.
    if (!oldest || *read_version < *oldest) oldest = read_version;
  }
  return oldest;
}

Result<void> CleanupTask::keep_versions_after(std::uint64_t read_version,
                                              CleanupInspection& inspection) const {
  const auto& store = *dataset_.object_store;
  std::vector<Path> still_old;
  for (Path& path : inspection.old_manifests) {
    VRELL_ASSIGN_OR_RETURN(const std::uint64_t version,
                           vrell_table::io::commit::parse_version_from_path(path));
    // The version comes from the path, so only manifests to be kept are read again. With
    // read_version 9, versions 8 and 9 stay old and 10 goes back into use.
    if (version <= read_version) {
      still_old.push_back(std::move(path));
      continue;
    }
    auto manifest = vrell_table::io::manifest::read_manifest(store, path);
    if (!manifest) {
      if (vanished(store, path)) continue;
      return std::unexpected(std::move(manifest).error());
    }
    VRELL_ASSIGN_OR_RETURN(const auto indices,
                           vrell_table::io::manifest::read_manifest_indexes(store, path, *manifest));
    // The names this version added to verified_files stay there, so one file can be in both sets;
    // deletion must let referenced_files win.
    process_manifest(*manifest, indices, /*in_use=*/true, inspection);
  }
  // Replaced only after the loop, which moves paths out of the old list. On an earlier error
  // return that list may hold moved-from paths, and process_manifests then drops the whole
  // inspection.
  inspection.old_manifests = std::move(still_old);
  return {};
}

void CleanupTask::process_manifest(const Manifest& manifest, const std::vector<Index>& indices,
                                   bool in_use, CleanupInspection& inspection) const {
  ReferencedFiles& target = in_use ? inspection.referenced_files : inspection.verified_files;
  for (const auto& fragment : *manifest.fragments) {
    // The prefix turns the stored name into a path relative to the base: "x" becomes "data/x", the
    // form relative() gives for a file under the base.
    for (const auto& file : fragment.files) target.data_paths.insert("data/" + file.path);
    if (fragment.deletion_file) {
      const auto path = vrell_table::io::deletion::deletion_file_path(dataset_.base, fragment.id,
                                                                      *fragment.deletion_file);
      target.delete_paths.insert(relative(dataset_.base, path));
    }
  }
  if (manifest.transaction_file) {
    target.tx_paths.insert("_transactions/" + *manifest.transaction_file);
  }
  for (const auto& index : indices) target.index_uuids.insert(index.uuid.to_string());
}

Result<UtcDateTime> cut_off(UtcDateTime now, std::chrono::seconds older_than) {
  constexpr __int128 kNanos = 1'000'000'000;
  // The product can overflow 64 bits although the result fits: with now at 1.7e18 ns,
  // 10'000'000'000 s is 1e19 ns, above the 64-bit limit of about 9.22e18, yet the cut-off of
  // -8.3e18 is in range. The range is therefore tested after the subtraction, in 128 bits.
  const __int128 at =
      static_cast<__int128>(now.time_since_epoch().count()) - older_than.count() * kNanos;
  if (at < std::numeric_limits<std::int64_t>::min() ||
      at > std::numeric_limits<std::int64_t>::max()) {
    return std::unexpected(Error::invalid_input(
        fmt::format("Cannot clean up versions older than {} seconds: the cut-off is outside the "
                    "representable date range",
                    older_than.count())));
  }
  return UtcDateTime(std::chrono::nanoseconds(static_cast<std::int64_t>(at)));
}

Result<CleanupStats> cleanup_old_versions(const Dataset& dataset, std::chrono::seconds older_than,
                                          std::optional<bool> delete_unverified) {
  // The clock is read once, so the cut-off and the task's age and claim checks count from the same
  // moment.
  const UtcDateTime now = vrell_core::utils::temporal::utc_now();
  VRELL_ASSIGN_OR_RETURN(const UtcDateTime before, cut_off(now, older_than));
  return CleanupTask(dataset, before, delete_unverified.value_or(false), now).run();
}

}  // namespace vrell::dataset::cleanup

namespace vrell::dataset {

Result<cleanup::CleanupStats> Dataset::cleanup_old_versions(
    std::chrono::seconds older_than, std::optional<bool> delete_unverified) const {
  // The qualified name is needed: inside this member the plain name would find the member itself,
  // which takes two arguments.
  return cleanup::cleanup_old_versions(*this, older_than, delete_unverified);
}

}  // namespace vrell::dataset
