#pragma once
// The catalogue side of one folder walk: the rows stored at and below the chosen path, matched
// by path as the walk's entries come (one hash look-up each), and the changes they call for.
// Package-private to the folder walk (list_files.cpp).
//
// Thread-safety: belongs to the walk's thread.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "nollo/models/files.hpp"

namespace nollo::fileops::list_files::internal {

class WalkChanges {
 public:
  /// Over the rows stored at and below the chosen path.
  explicit WalkChanges(std::vector<models::files::File> stored);

  /// The stored row at `path` (the stored path text), or null.
  const models::files::File* stored(const std::string& path) const;
  /// Whether stored rows are left that no entry has matched yet.
  bool unmatched_left() const { return matched_ < stored_.size(); }

  /// The entry at `path` stays as it is stored.
  void keep(const std::string& path);
  /// The entry at `path` could not be read: its row and the rows below it stay as they are.
  void keep_below(const std::string& path);
  /// A new row (no row is stored at its path).
  void add(models::files::File row);
  /// The file at `row.path` changed: the stored row takes `row`'s fields (its id is set here).
  /// Requires: a row is stored at that path.
  void requeue(models::files::File row);
  /// The entry at `row.path` is now of the other kind (a folder for a file, or the reverse): the
  /// stored row goes and `row` is added.
  void replace(models::files::File row);

  /// The changes: every stored row that no entry matched (and that lies below no folder kept
  /// whole) is removed.
  models::files::WalkChanges finish() &&;

 private:
  void match(const std::string& path);
  bool below_kept(const std::string& path) const;

  struct Stored {
    models::files::File row;
    bool matched = false;  // an entry of the walk met it
  };

  std::unordered_map<std::string, Stored> stored_;  // by path
  std::size_t matched_ = 0;
  std::unordered_set<std::string> kept_whole_;
  models::files::WalkChanges changes_;
};

/// The ids of the files whose vectors must go before `changes` are stored: those removed and
/// those re-queued.
std::vector<std::int64_t> purged_file_ids(const models::files::WalkChanges& changes);

}  // namespace nollo::fileops::list_files::internal
