#pragma once
// The folder walk of indexing: every sub-folder and every regular file larger than 2000 bytes
// below the chosen folder or file becomes a catalogue row with the status "FileQueued". A walk
// of a folder catalogued before brings its rows up to date: a file whose size or modification
// time changed is queued again (its chunks and their vectors removed), a file or folder no
// longer there (or no longer a folder or a file of more than 2000 bytes) is removed with its
// chunks and vectors, and unchanged rows keep their status. Also the path rules of those rows.
// (The graph action that runs the walk is nollo/ingest/actions.hpp's.)
//
// Thread-safety: any function may be called from any thread; a walk blocks until it is done.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "nollo/error.hpp"
#include "nollo/models/files.hpp"

namespace nollo::fileops::list_files {

/// Files of at most this many bytes are neither hashed nor recorded.
inline constexpr std::int64_t kSmallFileBytes = 2000;

/// Removes the vectors of the chunks of the files with these ids (the vector table's
/// source_id). An empty function stands for a catalogue without a vector table.
using VectorRemover = std::function<Result<void>(std::span<const std::int64_t> file_ids)>;

/// What a walk did, and what it could not do.
struct WalkReport {
  /// One entry per entry that could not be catalogued: the quoted path, ": ", the reason
  /// (an unreadable file or folder, a name that is not UTF-8, a dangling link, ...).
  std::vector<std::string> failures;
  std::size_t added = 0;     // new rows
  std::size_t requeued = 0;  // changed files queued again
  std::size_t removed = 0;   // rows of entries no longer there
  /// When the chosen path itself is gone from disk and its rows were removed: what the command
  /// tells the user ("<quoted path> is no longer on disk: removed it with its <n> files, their
  /// chunks and their vectors", or for a file "...: removed it, its chunks and its vectors").
  std::optional<std::string> gone;
};

/// Refuses what cannot be walked. Errors: "No folder or file was chosen" (empty); "Cannot add a
/// path that holds a NUL character"; "Cannot add <quoted>: not an absolute path"; "Cannot add
/// <quoted>: <system error>" when it cannot be read (it does not exist, say); "Cannot add
/// <quoted>: neither a folder nor a regular file".
[[nodiscard]] Result<void> check_chosen_path(std::string_view chosen);

/// Whether `chosen` is gone from disk (it, or a folder on its way, does not exist) while the
/// catalogue of `files` holds rows at or below it. False when the catalogue cannot be read.
[[nodiscard]] bool gone_but_catalogued(const models::files::FileRepository& files,
                                       std::string_view chosen);

/// Walks `chosen` (a folder, or a file as a one-entry walk) and brings the catalogue's rows
/// below it up to date through `files`, in one transaction, after removing the vectors of the
/// files it re-queues or removes through `vectors`. A chosen path that is gone from disk (see
/// gone_but_catalogued) has all its rows removed, with their chunks and vectors (WalkReport::
/// gone tells so). Entries that cannot be catalogued are
/// reported in the result (and logged at warn level, target "nollo::fileops::list_files"); rows
/// below a folder that could not be read are kept as they are. When the vectors cannot be
/// removed, the re-queues and removals wait for the next walk (reported as one failure).
/// Linear in the number of entries and stored rows.
/// Errors: check_chosen_path's (for a gone path only when nothing is catalogued there);
/// "Folder walk stopped" when `stop` was requested (nothing is
/// stored then); "Error reading the catalogue: ..." and "Error inserting files: ..." (also
/// logged) when the stored rows cannot be read or the changes cannot be stored (none are then).
[[nodiscard]] Result<WalkReport> catalogue_folder(const models::files::FileRepository& files,
                                                  const VectorRemover& vectors,
                                                  std::string_view chosen,
                                                  std::stop_token stop = {});

/// The parent-directory text of `path` (invalid UTF-8 replaced), or absent when `path` equals
/// `root` component by component (repeated and trailing separators and "." components after
/// the first are ignored).
std::optional<std::string> get_parent_path(std::string_view path, std::string_view root);

/// `path` without trailing separators ("/" itself stays).
std::string normalise_chosen_path(std::string_view path);

}  // namespace nollo::fileops::list_files
