#pragma once
// Reading the catalogue's files by folder: the rows of one walk's root, and the browsing
// commands of the documents screen.
//
// Thread-safety: read-only queries through the repository given; call from any thread.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "nollo/models/files.hpp"

namespace nollo::fileops::fetch_files {

using Files = std::vector<models::files::File>;

/// The stored rows whose added_path equals `path`, or the database error's text.
[[nodiscard]] std::expected<Files, std::string> get_all_children_by_root_folder(
    const models::files::FileRepository& files, const std::string& path);

/// The command get_root_folders: the rows without a parent (every chosen folder and every file
/// chosen on its own), in the database's order, or the database error's text.
[[nodiscard]] std::expected<Files, std::string> get_root_folders(
    const models::files::FileRepository& files);

/// The command get_child_files_folders: the rows whose parent_path equals `path` exactly, or
/// with no path the rows of get_root_folders; the database error's text on failure.
[[nodiscard]] std::expected<Files, std::string> get_child_files_folders(
    const models::files::FileRepository& files, const std::optional<std::string>& path);

}  // namespace nollo::fileops::fetch_files
