#pragma once
// The folder walk of indexing: every sub-folder and every regular file larger than 2000 bytes
// below the chosen folder or file becomes a catalogue row with the status "FileQueued", all
// stored in one transaction; paths already catalogued keep their rows. Also the path rules of
// those rows. (The graph action that runs the walk is nollo/ingest/actions.hpp's.)
//
// Thread-safety: any function may be called from any thread; a walk blocks until it is done.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "nollo/error.hpp"
#include "nollo/models/files.hpp"

namespace nollo::fileops::list_files {

/// Files of at most this many bytes are neither hashed nor recorded.
inline constexpr std::int64_t kSmallFileBytes = 2000;

/// Walks `chosen` (a folder, or a file as a one-entry walk) and stores the rows through `files`.
/// Failures below it, a missing `chosen` included, and a failed insert are logged (target
/// "nollo::fileops::list_files") and absorbed.
/// Errors: "Folder walk stopped" when `stop` was requested (nothing is stored then).
[[nodiscard]] Result<void> catalogue_folder(const models::files::FileRepository& files,
                                            std::string_view chosen, std::stop_token stop = {});

/// The parent-directory text of `path` (invalid UTF-8 replaced), or absent when `path` equals
/// `root` component by component (repeated and trailing separators and "." components after
/// the first are ignored).
std::optional<std::string> get_parent_path(std::string_view path, std::string_view root);

/// `path` without trailing separators ("/" itself stays).
std::string normalise_chosen_path(std::string_view path);

}  // namespace nollo::fileops::list_files
