// Cleanup of old versions, its second step: recording what it chose, then deleting the old
// manifests, the listed files the rules pick, the local store's leftover temporary files and the
// journals.

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "vrell/dataset/cleanup/cleanup.hpp"
#include "vrell/dataset/cleanup/cleanup_internal.hpp"
#include "vrell/dataset/cleanup/journal.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_io/client/local_fs.hpp"
#include "vrell_table/format/uuid.hpp"
#include "vrell_table/io/commit.hpp"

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

/// Drains a delete stream; the first failure ends it. A file already gone (another cleanup
/// deleted it meanwhile) is what a deletion asks for.
Result<void> drain(stream::BoxedStream<Result<Path>> deleted) {
  while (auto item = deleted->next()) {
    if (item->has_value()) continue;
    if (item->error().condition() == vrell_core::error::Condition::kMissingFile) continue;
    return std::unexpected(std::move(*item).error());
  }
  return {};
}

/// `from` without what `in_use` holds.
std::unordered_set<std::string> without(const std::unordered_set<std::string>& from,
                                        const std::unordered_set<std::string>& in_use) {
  std::unordered_set<std::string> out;
  for (const auto& entry : from) {
    if (!in_use.contains(entry)) out.insert(entry);
  }
  return out;
}

/// What the old manifests alone reference: the files this run deletes that a later run could no
/// longer tell from files of writes in flight once the manifests are gone.
ReferencedFiles chosen_files(const CleanupInspection& inspection) {
  const ReferencedFiles& old = inspection.verified_files;
  const ReferencedFiles& used = inspection.referenced_files;
  return {without(old.data_paths, used.data_paths), without(old.delete_paths, used.delete_paths),
          without(old.tx_paths, used.tx_paths), without(old.index_uuids, used.index_uuids)};
}

}  // namespace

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
    const bool verified = rule.set && ((inspection.verified_files.*rule.set).contains(*key) ||
                                       (inspection.journaled_files.*rule.set).contains(*key));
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
      vrell_core::utils::fan_out::in_order(
          rt::blocking_pool(), old.size(), rt::processor_count(),
          [&](std::size_t i) -> Result<std::uint64_t> {
            auto size = store.size(old[i]);
            // Gone meanwhile: another cleanup removed it.
            if (!size && size.error().condition() == vrell_core::error::Condition::kMissingFile) {
              return 0;
            }
            return size;
          }));
  std::uint64_t bytes = 0;
  for (const auto size : sizes) bytes += size;
  std::vector<Path> journals = inspection.journals;
  // Recorded before the manifests go, which alone tell these files from those of writes in
  // flight.
  if (const ReferencedFiles chosen = chosen_files(inspection); !names_nothing(chosen)) {
    VRELL_ASSIGN_OR_RETURN(Path own, write_journal(store, dataset_.base, chosen));
    journals.push_back(std::move(own));
  }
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
  VRELL_TRY(remove_journals(store, journals));
  std::lock_guard lock(mutex);
  return CleanupStats{bytes + removed + swept + inspection.journal_bytes, old.size()};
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

}  // namespace vrell::dataset::cleanup
