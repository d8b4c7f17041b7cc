/*
 * Thin queries over the file repository, which differ in the column and value they match and share
 * one conversion of database errors to text.
 */
#include "nollo/fileops/fetch_files.hpp"

namespace nollo::fileops::fetch_files {
namespace {

using models::files::FileRepository;

// Touches only the error side: the rows are moved out as they are.
template <typename T>
std::expected<T, std::string> as_text_error(platform::sqlite::Result<T> result) {
  if (!result) return std::unexpected(result.error().to_string());
  return std::move(*result);
}

}  // namespace

std::expected<Files, std::string> get_all_children_by_root_folder(const FileRepository& files,
                                                                  const std::string& path) {
  return as_text_error(files.list_by_added_root_folder(path));
}

std::expected<Files, std::string> get_root_folders(const FileRepository& files) {
  return as_text_error(files.list_by_parent_path(std::nullopt));
}

std::expected<Files, std::string> get_child_files_folders(const FileRepository& files,
                                                          const std::optional<std::string>& path) {
  // Only an absent path means the top level; an empty string still counts as a path and is matched
  // as given.
  if (!path) return get_root_folders(files);
  return as_text_error(files.list_by_parent_path(*path));
}

}  // namespace nollo::fileops::fetch_files
