// Version names, the two listings and the handlers' default resolution.

#include "vrell_table/io/commit.hpp"

#include <fmt/format.h>

#include <limits>

namespace vrell_table::io::commit {

namespace stream = vrell_core::utils::stream;
using vrell_io::client::ObjectMeta;

namespace {

constexpr std::string_view kVersionsDir = "_versions";
constexpr std::string_view kManifestExtension = "manifest";

Path versions_dir(const Path& base) { return base.known_child(kVersionsDir); }

/// The version a file name names: a decimal version text, ".", then exactly "manifest". Any other
/// name ("12.oldmanifest", "7.old.manifest", "notes.manifest", staging and temporary copies) is
/// no manifest, so a stray file can neither pose as the newest version nor block the commits.
std::optional<std::uint64_t> version_of_name(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || name.substr(dot + 1) != kManifestExtension) {
    return std::nullopt;
  }
  return parse_version_number(name.substr(0, dot));
}

}  // namespace

std::optional<std::uint64_t> parse_version_number(std::string_view text) {
  // One spelling per number: a stray copy named "09.manifest" or "+3.manifest" must not pose as
  // version 9 or 3, whose name is a different file.
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Error CommitError::into_error(vrell_core::Here loc) && {
  if (is_conflict()) return Error::internal("Commit conflict", loc);
  return std::move(std::get<Error>(value_));
}

std::string CommitError::to_string() const {
  if (is_conflict()) return "Conflict";
  return "Failure(" + std::get<Error>(value_).to_string() + ")";
}

Path manifest_path(const Path& base, std::uint64_t version) {
  return versions_dir(base).known_child(fmt::format("{}.{}", version, kManifestExtension));
}

Path latest_manifest_path(const Path& base) { return base.known_child("_latest.manifest"); }

Result<std::uint64_t> parse_version_from_path(const Path& path) {
  if (auto version = version_of_name(path.filename())) return *version;
  return std::unexpected(
      Error::internal(fmt::format("Expected manifest file, but found {}", path.to_string())));
}

Result<Path> current_manifest_path(vrell_io::client::Store& store, const Path& base) {
  // Names only: with one manifest per commit, the sizes and times of thousands of old versions
  // would cost every commit a look at each of them.
  const Path dir = versions_dir(base);
  auto names = store.list_object_names(dir);
  if (!names) return std::unexpected(Error::io_from(names.error()));
  const std::string* best = nullptr;
  std::uint64_t best_version = 0;
  for (const std::string& name : *names) {
    const auto version = version_of_name(name);
    if (!version) continue;
    if (best == nullptr || *version >= best_version) {
      best = &name;
      best_version = *version;
    }
  }
  if (best == nullptr) return std::unexpected(Error::not_found(manifest_path(base, 1).to_string()));
  return dir.known_child(*best);
}

Result<ManifestStream> list_manifests(const Path& base, const StorePtr& store) {
  const Path dir = versions_dir(base);
  auto listing = vrell_io::object_store::read_dir_all(store, dir, std::nullopt);
  return stream::map_stream<Result<ObjectMeta>, Result<Path>>(
      std::move(listing),
      [](Result<ObjectMeta> item) -> Result<Path> {
        if (!item) return std::unexpected(std::move(item).error());
        return std::move(item->location);
      },
      [dir](const Result<ObjectMeta>& item) {
        if (!item) return true;
        // Only files directly in the folder are versions; what sub-folders hold is not.
        const Path& location = item->location;
        if (location.parts().size() != dir.parts().size() + 1) return false;
        return version_of_name(location.filename()).has_value();
      });
}

Result<Path> CommitHandler::resolve_latest_version(const Path& base, const StorePtr& store) const {
  return current_manifest_path(*store, base);
}

Result<std::uint64_t> CommitHandler::resolve_latest_version_id(const Path& base,
                                                               const StorePtr& store) const {
  VRELL_ASSIGN_OR_RETURN(const Path latest, resolve_latest_version(base, store));
  return parse_version_from_path(latest);
}

Result<Path> CommitHandler::resolve_version(const Path& base, std::uint64_t version,
                                            const StorePtr&) const {
  return manifest_path(base, version);
}

Result<ManifestStream> CommitHandler::list_manifests(const Path& base,
                                                     const StorePtr& store) const {
  return commit::list_manifests(base, store);
}

}  // namespace vrell_table::io::commit
