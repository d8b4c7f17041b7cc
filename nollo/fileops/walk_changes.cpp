/*
 * Indexes the stored rows by path, marks each one that an entry of the walk meets, and gathers
 * added, re-queued and removed rows until finish() turns the unmarked rest into removals. Changes
 * to a stored row go by its id, so requeue() and replace() look that up before the new row is
 * moved into the change list.
 */
#include "nollo/fileops/walk_changes.hpp"

#include <algorithm>
#include <string_view>

namespace nollo::fileops::list_files::internal {

using models::files::File;

WalkChanges::WalkChanges(std::vector<File> stored) {
  stored_.reserve(stored.size());
  for (File& row : stored) {
    // Copied out first, because the row, path included, is moved into the map; of two rows with
    // one path the later wins.
    std::string path = row.path;
    stored_.insert_or_assign(std::move(path), Stored{std::move(row)});
  }
}

const File* WalkChanges::stored(const std::string& path) const {
  const auto found = stored_.find(path);
  return found == stored_.end() ? nullptr : &found->second.row;
}

void WalkChanges::match(const std::string& path) {
  const auto found = stored_.find(path);
  // Counting a path twice would make unmatched_left() turn false while rows are still unmatched.
  if (found == stored_.end() || found->second.matched) return;
  found->second.matched = true;
  ++matched_;
}

void WalkChanges::keep(const std::string& path) { match(path); }

void WalkChanges::keep_below(const std::string& path) {
  match(path);
  kept_whole_.insert(path);
}

void WalkChanges::add(File row) { changes_.added.push_back(std::move(row)); }

void WalkChanges::requeue(File row) {
  // at() throws std::out_of_range when no row is stored at the path.
  row.id = stored_.at(row.path).row.id;
  match(row.path);
  changes_.requeued.push_back(std::move(row));
}

void WalkChanges::replace(File row) {
  changes_.removed.push_back(stored_.at(row.path).row.id);
  // Without this mark finish() would list the old id in removed a second time.
  match(row.path);
  changes_.added.push_back(std::move(row));
}

// Whether `path` or one of its parent folders was kept whole: O(depth) look-ups.
bool WalkChanges::below_kept(const std::string& path) const {
  if (kept_whole_.empty()) return false;
  std::string_view at = path;
  // "/a/b" is looked up as "/a/b", "/a" and "/"; the root check ends the loop there, since "/"
  // would be cut to itself for ever.
  while (!at.empty()) {
    if (kept_whole_.contains(std::string(at))) return true;
    const std::size_t slash = at.rfind('/');
    if (slash == std::string_view::npos || at == "/") break;
    at = at.substr(0, slash == 0 ? 1 : slash);
  }
  return false;
}

models::files::WalkChanges WalkChanges::finish() && {
  for (const auto& [path, stored] : stored_) {
    if (!stored.matched && !below_kept(path)) changes_.removed.push_back(stored.row.id);
  }
  // The hash map yields its rows in no set order; sorting makes the list of ids repeatable.
  std::sort(changes_.removed.begin(), changes_.removed.end());
  return std::move(changes_);
}

std::vector<std::int64_t> purged_file_ids(const models::files::WalkChanges& changes) {
  std::vector<std::int64_t> ids = changes.removed;
  // A replaced row needs no step here: its old id is already in removed.
  for (const File& row : changes.requeued) ids.push_back(row.id);
  return ids;
}

}  // namespace nollo::fileops::list_files::internal
