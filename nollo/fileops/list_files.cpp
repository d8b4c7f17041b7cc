#include "nollo/fileops/list_files.hpp"

#include <variant>
#include <vector>

#include "nodrin/quote.hpp"
#include "nollo/fileops/dir_walk.hpp"
#include "nollo/fileops/file_entry.hpp"
#include "nollo/fileops/hasher.hpp"
#include "nollo/models/files.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace nollo::fileops::list_files {
namespace {

constexpr std::string_view kTarget = "nollo::fileops::list_files";

using models::files::File;

// The path's components for comparison: repeated and trailing separators dropped, "." dropped
// after the first component, a leading "/" kept as a component of its own.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.emplace_back("/");
  std::size_t pos = 0;
  while (pos < path.size()) {
    const std::size_t end = std::min(path.find('/', pos), path.size());
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
    pos = end + 1;
  }
  return parts;
}

// The last path component, when the path has one.
std::optional<std::string_view> file_name_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::string_view name = path.substr(path.rfind('/') + 1);
  if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
  return name;
}

// Working state of one walk: the rows already stored for the chosen path, which shrinks as
// entries match them, and the new rows in walk order.
struct Walk {
  std::string chosen;
  std::vector<File> stored;
  std::vector<File> rows;
};

// The unchanged-file check; true when the entry is unchanged and must be skipped.
bool unchanged(Walk& walk, const std::string& raw_path, const std::string& path,
               const models::datetime::DateTime& modified) {
  auto same_path = [&](const File& row) { return row.path == path; };
  auto match = std::ranges::find_if(walk.stored, same_path);
  if (match != walk.stored.end() && match->updated_at == modified) {
    walk.stored.erase(match);
    return true;
  }
  if (match != walk.stored.end()) {
    walk.stored.erase(match);  // modified since it was recorded: offered to the insert again
  } else {
    // A new path: reported once by the search and once more by the removal that finds nothing.
    ZORV_ERROR(kTarget, "Child path not found {}", nodrin::quoted(raw_path));
    ZORV_ERROR(kTarget, "Child path not found {}", nodrin::quoted(raw_path));
  }
  return false;
}

// Builds the row of one entry, or nothing when the entry is skipped. `skip_subtree` is set when
// a skipped directory must take its contents with it (their rows would name a missing parent).
std::optional<File> row_for(Walk& walk, const dir_walk::Entry& entry, bool& skip_subtree) {
  auto metadata = file_entry::read_metadata(entry.path);
  if (!metadata) {
    ZORV_INFO(kTarget, "Failed to get metadata for path: {}, error: {}", nodrin::quoted(entry.path),
              metadata.error());
    skip_subtree = true;
    return std::nullopt;
  }
  const auto name = file_name_of(entry.path);
  if (!name || !platform::text::is_valid_utf8(*name)) {
    ZORV_INFO(kTarget, "Failed to get file name for path: {}", nodrin::quoted(entry.path));
    skip_subtree = true;
    return std::nullopt;
  }
  File row;
  row.name = std::string(*name);
  row.path = platform::text::to_utf8_lossy(entry.path);
  row.added_path = walk.chosen;
  row.parent_path = get_parent_path(entry.path, walk.chosen);
  row.updated_at = file_entry::modified_or_now(*metadata);
  row.created_at = file_entry::created_or_now(*metadata);
  row.to_scan = std::string(models::files::kFileQueued);

  if (!walk.stored.empty() && metadata->size > kSmallFileBytes &&
      unchanged(walk, entry.path, row.path, *row.updated_at)) {
    return std::nullopt;
  }
  switch (metadata->kind) {
    case file_entry::Kind::kDirectory:
      row.is_folder = true;
      row.size = 0;
      return row;
    case file_entry::Kind::kRegular:
      break;
    case file_entry::Kind::kOther:
      return std::nullopt;
  }
  if (metadata->size <= kSmallFileBytes) return std::nullopt;
  auto hash = hasher::file_sample_hash(entry.path);
  if (!hash) {
    ZORV_INFO(kTarget, "Failed to hash file: {}, error: {}", nodrin::quoted(entry.path),
              hash.error().message());
    return std::nullopt;
  }
  row.hash = std::move(*hash);
  row.size = metadata->size;
  auto types = file_entry::detect_type(entry.path, row.name);
  row.matcher_type = std::move(types.matcher_type);
  row.mime_type = std::move(types.mime_type);
  row.extension = std::move(types.extension);
  return row;
}

}  // namespace

std::string normalise_chosen_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::optional<std::string> get_parent_path(std::string_view path, std::string_view root) {
  if (components(path) == components(root)) return std::nullopt;
  std::string_view parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  const std::size_t slash = parent.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  parent = parent.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty() && path.starts_with('/')) parent = "/";
  return platform::text::to_utf8_lossy(parent);
}

Result<void> catalogue_folder(const models::files::FileRepository& files, std::string_view chosen,
                              std::stop_token stop) {
  Walk walk;
  walk.chosen = normalise_chosen_path(chosen);
  if (auto stored = files.list_by_added_root_folder(walk.chosen)) walk.stored = std::move(*stored);
  dir_walk::DirWalk walker(walk.chosen);
  while (auto item = walker.next()) {
    if (stop.stop_requested()) {
      ZORV_INFO(kTarget, "Folder walk stopped before its end; nothing was stored");
      return std::unexpected(Error("Folder walk stopped"));
    }
    if (const auto* error = std::get_if<dir_walk::WalkError>(&*item)) {
      ZORV_INFO(kTarget, "Failed to read directory entry, error: {}", error->message);
      continue;
    }
    const auto& entry = std::get<dir_walk::Entry>(*item);
    bool skip_subtree = false;
    if (auto row = row_for(walk, entry, skip_subtree)) walk.rows.push_back(std::move(*row));
    if (skip_subtree) walker.skip_current_dir();
  }
  if (auto inserted = files.batch_insert(walk.rows); !inserted) {
    ZORV_ERROR(kTarget, "Error inserting files: {}", inserted.error().to_string());
  }
  ZORV_INFO(kTarget, "Completed Folder walk");
  return {};
}

}  // namespace nollo::fileops::list_files
