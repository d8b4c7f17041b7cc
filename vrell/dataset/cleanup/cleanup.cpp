// Cleanup of old versions: reading every manifest into an inspection, then deleting the old
// manifests and the files only they referenced.

#include "vrell/dataset/cleanup/cleanup.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <limits>
#include <string_view>

#include "vrell_core/utils/fan_out.hpp"
#include "vrell/io/commit/transaction_file.hpp"
#include "vrell/io/commit/version_claim.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_io/client/local_fs.hpp"
#include "vrell_table/format/uuid.hpp"
#include "vrell_table/io/commit.hpp"
#include "vrell_table/io/deletion.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell::dataset::cleanup {

using vrell_core::Error;
using vrell_io::client::ObjectMeta;

namespace rt = vrell_core::utils::runtime;
namespace stream = vrell_core::utils::stream;

namespace {

/// One rule of path_if_not_referenced. A listed path matches when it starts with `prefix` (empty:
/// any) and its extension is one of `extensions` (empty: any). A matching path outside `under`
/// (empty: anywhere) is kept. Its key is the path itself or, for `index_directory`, the index
/// directory's name (kept when there is none). The key is kept when the versions in use list it in
/// `set`; otherwise deleted unless the file may belong to a write in flight and no old version
/// lists it (`set` null: nothing lists it). The first matching rule decides; no match keeps.
struct Rule {
  std::string_view prefix;
  std::array<std::string_view, 2> extensions;
  std::string_view under;
  bool index_directory;
  std::unordered_set<std::string> ReferencedFiles::*set;
};

constexpr std::array<Rule, 6> kRules = {{
    {"_versions/.tmp", {}, "", false, nullptr},  // temporary manifests
    {"_indices", {}, "", true, &ReferencedFiles::index_uuids},
    {"", {"bin", "arrow"}, "_deletions", false, &ReferencedFiles::delete_paths},
    {"", {"txn"}, "_transactions", false, &ReferencedFiles::tx_paths},
    {"", {"unlocked"}, "_transactions", false, nullptr},  // marks of claims without a lock
    {"", {"vrell"}, "data", false, &ReferencedFiles::data_paths},
}};
// Manifests ("manifest", "_latest.manifest" too) match no rule: only old_manifests deletes them.

/// `path` below `base`, segments joined by "/"; the whole path when it is not below it.
std::string relative(const Path& base, const Path& path) {
  if (base.is_root() || !path.starts_with(base) || path == base) return path.to_string();
  return path.to_string().substr(base.to_string().size() + 1);
}

std::string_view extension(std::string_view rel) {
  const auto slash = rel.rfind('/');
  const auto name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

/// The second "/"-separated component, or none.
std::optional<std::string> second_component(std::string_view rel) {
  const auto slash = rel.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto rest = rel.substr(slash + 1);
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

bool matches(const Rule& rule, std::string_view rel) {
  if (!rel.starts_with(rule.prefix)) return false;
  if (rule.extensions[0].empty()) return true;
  const auto ext = extension(rel);
  return std::ranges::any_of(rule.extensions,
                             [&](std::string_view e) { return !e.empty() && e == ext; });
}

/// Nanoseconds since the epoch of a manifest's commit; 0 when absent or out of range, as
/// Manifest::timestamp reads it.
__int128 commit_nanos(const Manifest& manifest) {
  constexpr unsigned __int128 kNanos = 1'000'000'000;
  if (manifest.timestamp_nanos / kNanos >
      static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) {
    return 0;
  }
  return static_cast<__int128>(manifest.timestamp_nanos);
}

/// The listing's objects that the rules delete, their sizes added to `removed`.
class Doomed final : public stream::Stream<Result<Path>> {
 public:
  Doomed(stream::BoxedStream<Result<ObjectMeta>> listing, const CleanupTask& task,
         const CleanupInspection& inspection, std::function<bool(const ObjectMeta&)> in_progress,
         std::mutex& mutex, std::uint64_t& removed)
      : listing_(std::move(listing)),
        task_(task),
        inspection_(inspection),
        in_progress_(std::move(in_progress)),
        mutex_(mutex),
        removed_(removed) {}

  std::optional<Result<Path>> next() override {
    while (auto item = listing_->next()) {
      if (!item->has_value()) return Result<Path>(std::unexpected(std::move(*item).error()));
      const ObjectMeta& meta = **item;
      auto doomed = task_.path_if_not_referenced(meta.location, in_progress_(meta), inspection_);
      if (!doomed) continue;
      std::lock_guard lock(mutex_);
      removed_ += meta.size;
      return Result<Path>(std::move(*doomed));
    }
    return std::nullopt;
  }

 private:
  stream::BoxedStream<Result<ObjectMeta>> listing_;
  const CleanupTask& task_;
  const CleanupInspection& inspection_;
  std::function<bool(const ObjectMeta&)> in_progress_;
  std::mutex& mutex_;
  std::uint64_t& removed_;
};

void merge_into(ReferencedFiles& to, ReferencedFiles& from) {
  to.data_paths.merge(from.data_paths);
  to.delete_paths.merge(from.delete_paths);
  to.tx_paths.merge(from.tx_paths);
  to.index_uuids.merge(from.index_uuids);
}

/// The version of a staging copy "_versions/{version}.manifest-{uuid}" (a reader finishing a
/// commit may add "-{uuid}" again), or none for any other path: other files in "_versions" are
/// left alone.
std::optional<std::uint64_t> staging_version(std::string_view rel) {
  constexpr std::string_view kFolder = "_versions/";
  constexpr std::string_view kManifest = ".manifest";
  constexpr std::size_t kUuidText = 36;
  if (!rel.starts_with(kFolder)) return std::nullopt;
  std::string_view name = rel.substr(kFolder.size());
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  const auto version = vrell_table::io::commit::parse_version_number(name.substr(0, dot));
  if (!version) return std::nullopt;
  std::string_view rest = name.substr(dot);
  if (!rest.starts_with(kManifest)) return std::nullopt;
  rest.remove_prefix(kManifest.size());
  if (rest.empty()) return std::nullopt;  // the manifest itself
  while (!rest.empty()) {
    if (rest.size() < 1 + kUuidText || rest[0] != '-') return std::nullopt;
    if (!vrell_table::format::uuid::Uuid::parse(rest.substr(1, kUuidText))) return std::nullopt;
    rest.remove_prefix(1 + kUuidText);
  }
  return version;
}

/// Whether a read failed because the manifest is gone (another cleanup removed it meanwhile).
bool vanished(const ObjectStore& store, const Path& path) {
  auto there = store.exists(path);
  return there && !*there;
}

/// Drains a delete stream; the first failure ends it.
Result<void> drain(stream::BoxedStream<Result<Path>> deleted) {
  while (auto item = deleted->next()) {
    if (!item->has_value()) return std::unexpected(std::move(*item).error());
  }
  return {};
}

}  // namespace

CleanupTask::CleanupTask(const Dataset& dataset, UtcDateTime before, bool delete_unverified,
                         UtcDateTime now)
    : dataset_(dataset), before_(before), delete_unverified_(delete_unverified), now_(now) {}

Result<CleanupStats> CleanupTask::run() const {
  VRELL_ASSIGN_OR_RETURN(const auto inspection, process_manifests());
  return delete_unreferenced_files(inspection);
}

bool CleanupTask::in_use(const Manifest& manifest) const {
  if (manifest.version >= dataset_.manifest->version) return true;
  return commit_nanos(manifest) >= static_cast<__int128>(before_.time_since_epoch().count());
}

Result<CleanupInspection> CleanupTask::process_manifests() const {
  VRELL_ASSIGN_OR_RETURN(auto listing, dataset_.commit_handler->list_manifests(
                                           dataset_.base, dataset_.object_store->inner));
  std::vector<Path> paths;
  while (auto item = listing->next()) {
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
    VRELL_TRY(keep_versions_after(*oldest, inspection));
  }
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
    if (inspection.referenced_files.tx_paths.contains(rel) ||
        inspection.verified_files.tx_paths.contains(rel) ||
        !maybe_in_progress(meta.last_modified) ||
        !io::commit::claim_holds(*dataset_.object_store, meta, now_)) {
      continue;
    }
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
    process_manifest(*manifest, indices, /*in_use=*/true, inspection);
  }
  inspection.old_manifests = std::move(still_old);
  return {};
}

void CleanupTask::process_manifest(const Manifest& manifest, const std::vector<Index>& indices,
                                   bool in_use, CleanupInspection& inspection) const {
  ReferencedFiles& target = in_use ? inspection.referenced_files : inspection.verified_files;
  for (const auto& fragment : *manifest.fragments) {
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

std::optional<Path> CleanupTask::path_if_not_referenced(const Path& path, bool maybe_in_progress,
                                                        const CleanupInspection& inspection) const {
  const std::string rel = relative(dataset_.base, path);
  if (const auto version = staging_version(rel)) {
    if (maybe_in_progress || !staging_is_unreferenced(*version, inspection)) return std::nullopt;
    return path;
  }
  for (const Rule& rule : kRules) {
    if (!matches(rule, rel)) continue;
    if (!std::string_view(rel).starts_with(rule.under)) return std::nullopt;
    const auto key = rule.index_directory ? second_component(rel) : std::optional(rel);
    if (!key) return std::nullopt;
    if (rule.set && (inspection.referenced_files.*rule.set).contains(*key)) return std::nullopt;
    const bool verified = rule.set && (inspection.verified_files.*rule.set).contains(*key);
    if (!maybe_in_progress || verified) return path;
    return std::nullopt;
  }
  return std::nullopt;
}

bool CleanupTask::maybe_in_progress(UtcDateTime modified) const {
  return !delete_unverified_ && modified >= now_ - kUnverifiedAge;
}

bool CleanupTask::staging_is_unreferenced(std::uint64_t version,
                                          const CleanupInspection& inspection) const {
  // Below the handle's version every commit has finished (the handle's own commit read them);
  // a listed manifest means the commit that staged it put it in place.
  return version < dataset_.manifest->version || inspection.listed_versions.contains(version);
}

Result<CleanupStats> CleanupTask::delete_unreferenced_files(
    const CleanupInspection& inspection) const {
  const auto& store = *dataset_.object_store;
  const auto& old = inspection.old_manifests;
  VRELL_ASSIGN_OR_RETURN(
      const auto sizes,
      vrell_core::utils::fan_out::in_order(rt::blocking_pool(), old.size(), rt::processor_count(),
                                           [&](std::size_t i) { return store.size(old[i]); }));
  std::uint64_t bytes = 0;
  for (const auto size : sizes) bytes += size;
  // Manifests first: a version stays listed only while all its files are still there.
  VRELL_TRY(drain(
      store.remove_stream(stream::from_vector(std::vector<Result<Path>>(old.begin(), old.end())))));
  std::mutex mutex;
  std::uint64_t removed = 0;
  auto in_progress = [this](const ObjectMeta& meta) {
    return maybe_in_progress(meta.last_modified);
  };
  VRELL_TRY(drain(store.remove_stream(
      std::make_unique<Doomed>(store.read_dir_all(dataset_.base, before_), *this, inspection,
                               in_progress, mutex, removed))));
  VRELL_ASSIGN_OR_RETURN(const std::uint64_t swept, sweep_temporary_files());
  std::lock_guard lock(mutex);
  return CleanupStats{bytes + removed + swept, old.size()};
}

Result<std::uint64_t> CleanupTask::sweep_temporary_files() const {
  namespace fs = std::filesystem;
  if (!dataset_.object_store->is_local()) return 0;
  const fs::path root = vrell_io::client::LocalFileSystem::file_path(dataset_.base);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return 0;
  std::vector<std::pair<fs::path, std::uint64_t>> doomed;
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(vrell_io::client::kTempPrefix)) continue;
    const bool directory = it->is_directory(ec);
    if (directory) it.disable_recursion_pending();
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;  // gone meanwhile
    const UtcDateTime modified{std::chrono::seconds(st.st_mtim.tv_sec) +
                               std::chrono::nanoseconds(st.st_mtim.tv_nsec)};
    if (modified >= before_ || maybe_in_progress(modified)) continue;
    doomed.emplace_back(it->path(), directory ? 0 : static_cast<std::uint64_t>(st.st_size));
  }
  if (ec)
    return std::unexpected(Error::io(fmt::format("listing {}: {}", root.string(), ec.message())));
  std::uint64_t bytes = 0;
  for (const auto& [path, size] : doomed) {
    fs::remove_all(path, ec);
    if (ec) {
      return std::unexpected(
          Error::io(fmt::format("deleting {}: {}", path.string(), ec.message())));
    }
    bytes += size;
  }
  return bytes;
}

Result<UtcDateTime> cut_off(UtcDateTime now, std::chrono::seconds older_than) {
  constexpr __int128 kNanos = 1'000'000'000;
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
  const UtcDateTime now = vrell_core::utils::temporal::utc_now();
  VRELL_ASSIGN_OR_RETURN(const UtcDateTime before, cut_off(now, older_than));
  return CleanupTask(dataset, before, delete_unverified.value_or(false), now).run();
}

}  // namespace vrell::dataset::cleanup

namespace vrell::dataset {

Result<cleanup::CleanupStats> Dataset::cleanup_old_versions(
    std::chrono::seconds older_than, std::optional<bool> delete_unverified) const {
  return cleanup::cleanup_old_versions(*this, older_than, delete_unverified);
}

}  // namespace vrell::dataset
