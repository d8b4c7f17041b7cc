#include "nollo/fileops/list_files.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <variant>
#include <vector>

#include "nodrin/quote.hpp"
#include "nollo/fileops/dir_walk.hpp"
#include "nollo/fileops/file_entry.hpp"
#include "nollo/fileops/hasher.hpp"
#include "nollo/fileops/walk_changes.hpp"
#include "nollo/models/files.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"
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

// Working state of one walk: the stored rows and the changes they call for, and the entries
// that could not be catalogued.
struct Walk {
  std::string chosen;
  internal::WalkChanges changes;
  std::vector<std::string> failures;
};

void fail(Walk& walk, std::string_view raw_path, std::string_view reason) {
  walk.failures.push_back(nodrin::quoted(std::string(raw_path)) + ": " + std::string(reason));
}

// A new path is reported once by the search and once more by the removal that finds nothing,
// while stored rows are left to match.
void report_new_path(const Walk& walk, const std::string& raw_path, std::int64_t size) {
  if (!walk.changes.unmatched_left() || size <= kSmallFileBytes) return;
  ZORV_ERROR(kTarget, "Child path not found {}", nodrin::quoted(raw_path));
  ZORV_ERROR(kTarget, "Child path not found {}", nodrin::quoted(raw_path));
}

// A regular file's row: hash and type fields. False (reported) when it cannot be hashed.
bool fill_file_fields(Walk& walk, const std::string& raw_path, std::int64_t size, File& row) {
  auto hash = hasher::file_sample_hash(raw_path);
  if (!hash) {
    ZORV_WARN(kTarget, "Failed to hash file: {}, error: {}", nodrin::quoted(raw_path),
              hash.error().to_string());
    // The system's reason: the entry already names the file.
    const Error* root = &hash.error();
    while (root->cause() != nullptr) root = root->cause();
    fail(walk, raw_path, root->message());
    return false;
  }
  row.hash = std::move(*hash);
  row.size = size;
  auto types = file_entry::detect_type(raw_path, row.name);
  row.matcher_type = std::move(types.matcher_type);
  row.mime_type = std::move(types.mime_type);
  row.extension = std::move(types.extension);
  return true;
}

// The regular file `row` (fields of every row filled): unchanged, changed, new or replacing a
// folder.
void visit_file(Walk& walk, const std::string& raw_path, const file_entry::Metadata& metadata,
                File row) {
  // A file of 2000 bytes or less is not catalogued: a stored row for it goes.
  if (metadata.size <= kSmallFileBytes) return;
  const File* stored = walk.changes.stored(row.path);
  if (stored != nullptr && !stored->is_folder && stored->size == metadata.size &&
      stored->updated_at == row.updated_at) {
    walk.changes.keep(row.path);  // unchanged: neither hashed nor sniffed
    return;
  }
  if (!fill_file_fields(walk, raw_path, metadata.size, row)) {
    walk.changes.keep(row.path);  // its stored row, if any, stays until it can be read
    return;
  }
  if (stored == nullptr) {
    walk.changes.add(std::move(row));
  } else if (stored->is_folder) {
    walk.changes.replace(std::move(row));
  } else {
    walk.changes.requeue(std::move(row));
  }
}

// One entry of the walk. `skip_subtree` is set when a skipped directory must take its contents
// with it (their rows would name a missing parent).
void visit(Walk& walk, const dir_walk::Entry& entry, bool& skip_subtree) {
  auto metadata = file_entry::read_metadata(entry.path);
  if (!metadata) {
    ZORV_WARN(kTarget, "Failed to get metadata for path: {}, error: {}", nodrin::quoted(entry.path),
              metadata.error());
    fail(walk, entry.path, metadata.error());
    walk.changes.keep_below(platform::text::to_utf8_lossy(entry.path));
    skip_subtree = true;
    return;
  }
  const auto name = file_name_of(entry.path);
  if (!name || !platform::text::is_valid_utf8(*name)) {
    ZORV_WARN(kTarget, "Failed to get file name for path: {}", nodrin::quoted(entry.path));
    fail(walk, entry.path, name ? "the name is not valid UTF-8" : "the path has no name");
    skip_subtree = true;
    return;
  }
  File row;
  row.name = std::string(*name);
  row.path = platform::text::to_utf8_lossy(entry.path);
  row.added_path = walk.chosen;
  row.parent_path = get_parent_path(entry.path, walk.chosen);
  row.updated_at = file_entry::modified_or_now(*metadata);
  row.created_at = file_entry::created_or_now(*metadata);
  row.to_scan = std::string(models::files::kFileQueued);
  const File* stored = walk.changes.stored(row.path);
  if (stored == nullptr) report_new_path(walk, entry.path, metadata->size);

  switch (metadata->kind) {
    case file_entry::Kind::kDirectory:
      row.is_folder = true;
      row.size = 0;
      if (stored == nullptr) {
        walk.changes.add(std::move(row));
      } else if (stored->is_folder) {
        walk.changes.keep(row.path);
      } else {
        walk.changes.replace(std::move(row));
      }
      return;
    case file_entry::Kind::kRegular:
      visit_file(walk, entry.path, *metadata, std::move(row));
      return;
    case file_entry::Kind::kOther:
      return;  // sockets, pipes and devices are not documents
  }
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Removes the vectors of the files whose rows go or are queued again; when that fails, those
// changes wait for the next walk (their rows stay as they are, so it finds them again).
void remove_vectors_first(Walk& walk, const VectorRemover& vectors,
                          models::files::WalkChanges& changes) {
  const auto purged = internal::purged_file_ids(changes);
  if (purged.empty() || !vectors) return;
  auto removed = vectors(purged);
  if (removed) return;
  ZORV_WARN(kTarget, "Could not remove the vectors of {} changed or removed files: {}",
            purged.size(), removed.error().to_string());
  walk.failures.push_back(fmt::format(
      "{} changed or removed files are indexed again by the next walk: their vectors could not "
      "be removed ({})",
      purged.size(), removed.error().message()));
  changes.removed.clear();
  changes.requeued.clear();
}

// Stores what the walk found: the vectors of the rows it removes or requeues first, then the
// rows. Returns the changes stored.
Result<models::files::WalkChanges> store_walk(Walk& walk,
                                              const models::files::FileRepository& files,
                                              const VectorRemover& vectors) {
  models::files::WalkChanges changes = std::move(walk.changes).finish();
  remove_vectors_first(walk, vectors, changes);
  if (auto applied = files.apply_walk(changes); !applied) {
    ZORV_ERROR(kTarget, "Error inserting files: {}", applied.error().to_string());
    return std::unexpected(Error("Error inserting files: " + applied.error().to_string()));
  }
  return changes;
}

// An absolute path that does not exist (or a folder on its way is not one): gone from disk.
bool missing_on_disk(std::string_view chosen) {
  if (!chosen.starts_with('/') || chosen.find('\0') != std::string_view::npos) return false;
  struct stat info {};
  const std::string path(chosen);
  return ::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The chosen path is gone from disk: every row at or below it goes, with their chunks and
// vectors (the vectors first, as for any walk).
Result<WalkReport> remove_gone(const models::files::FileRepository& files,
                               const VectorRemover& vectors, std::string root,
                               std::vector<File> stored) {
  const auto file_count =
      std::ranges::count_if(stored, [](const File& row) { return !row.is_folder; });
  const bool folder = std::ranges::any_of(
      stored, [&](const File& row) { return row.path == root && row.is_folder; });
  Walk walk{root, internal::WalkChanges(std::move(stored)), {}};
  ZORV_ASSIGN_OR_RETURN(const models::files::WalkChanges changes,
                        store_walk(walk, files, vectors));
  WalkReport report{std::move(walk.failures), 0, 0, changes.removed.size(), std::nullopt};
  if (!changes.removed.empty()) {
    ZORV_INFO(kTarget, "{} is no longer on disk: removed its {} rows", nodrin::quoted(root),
              changes.removed.size());
    report.gone =
        folder ? fmt::format(
                     "{} is no longer on disk: removed it with its {} {}, their chunks and their "
                     "vectors",
                     nodrin::quoted(root), file_count, file_count == 1 ? "file" : "files")
               : fmt::format("{} is no longer on disk: removed it, its chunks and its vectors",
                             nodrin::quoted(root));
  }
  return report;
}

}  // namespace

bool gone_but_catalogued(const models::files::FileRepository& files, std::string_view chosen) {
  if (!missing_on_disk(chosen)) return false;
  auto stored = files.list_under(normalise_chosen_path(chosen));
  return stored && !stored->empty();
}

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

Result<void> check_chosen_path(std::string_view chosen) {
  if (chosen.empty()) return std::unexpected(Error("No folder or file was chosen"));
  if (chosen.find('\0') != std::string_view::npos) {
    return std::unexpected(Error("Cannot add a path that holds a NUL character"));
  }
  const std::string path(chosen);
  if (!chosen.starts_with('/')) {
    return std::unexpected(
        Error(fmt::format("Cannot add {}: not an absolute path", nodrin::quoted(path))));
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return std::unexpected(
        Error(fmt::format("Cannot add {}: {}", nodrin::quoted(path), errno_text(errno))));
  }
  if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
    return std::unexpected(Error(
        fmt::format("Cannot add {}: neither a folder nor a regular file", nodrin::quoted(path))));
  }
  return {};
}

Result<WalkReport> catalogue_folder(const models::files::FileRepository& files,
                                    const VectorRemover& vectors, std::string_view chosen,
                                    std::stop_token stop) {
  auto checked = check_chosen_path(chosen);
  if (!checked && !missing_on_disk(chosen)) return std::unexpected(std::move(checked).error());
  const std::string root = normalise_chosen_path(chosen);
  auto stored = files.list_under(root);
  if (!stored) {
    ZORV_ERROR(kTarget, "Error reading the catalogue: {}", stored.error().to_string());
    return std::unexpected(Error("Error reading the catalogue: " + stored.error().to_string()));
  }
  if (!checked) {
    if (stored->empty()) return std::unexpected(std::move(checked).error());
    return remove_gone(files, vectors, root, std::move(*stored));
  }
  Walk walk{root, internal::WalkChanges(std::move(*stored)), {}};
  dir_walk::DirWalk walker(walk.chosen);
  while (auto item = walker.next()) {
    if (stop.stop_requested()) {
      ZORV_INFO(kTarget, "Folder walk stopped before its end; nothing was stored");
      return std::unexpected(Error("Folder walk stopped"));
    }
    if (const auto* error = std::get_if<dir_walk::WalkError>(&*item)) {
      ZORV_WARN(kTarget, "Failed to read directory entry, error: {}: {}",
                nodrin::quoted(error->path), error->reason);
      fail(walk, error->path, error->reason);
      walk.changes.keep_below(platform::text::to_utf8_lossy(error->path));
      continue;
    }
    bool skip_subtree = false;
    visit(walk, std::get<dir_walk::Entry>(*item), skip_subtree);
    if (skip_subtree) walker.skip_current_dir();
  }
  ZORV_ASSIGN_OR_RETURN(const models::files::WalkChanges changes,
                        store_walk(walk, files, vectors));
  ZORV_INFO(kTarget, "Completed Folder walk");
  return WalkReport{std::move(walk.failures), changes.added.size(), changes.requeued.size(),
                    changes.removed.size(), std::nullopt};
}

}  // namespace nollo::fileops::list_files
