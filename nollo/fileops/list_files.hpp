#pragma once
// Indexing: the bodies of the task-graph actions "walk_folder", "extract_content" and
// "embed_content", and of the commands add_parent_folder and add_demo_file, which run the graph
// "folder_walker" over a chosen folder or file.
//
// Everything here works on the process-wide catalogue (nollo::get_pool()) and blocks until done.
// Thread-safety: any function may be called from any thread; the two commands serialise their
// graph runs on one process-wide lock.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "nodrin/data_value.hpp"
#include "nodrin/error.hpp"
#include "nollo/error.hpp"

namespace nollo::fileops::list_files {

/// Files of at most this many bytes are neither hashed nor recorded.
inline constexpr std::int64_t kSmallFileBytes = 2000;

/// The walk: records every folder and every regular file larger than 2000 bytes below
/// inputs["path"] (a String) with the status "FileQueued"; paths already catalogued keep their
/// rows. Failures below the input are logged (target "nollo::fileops::list_files") and absorbed.
/// Errors: "Input path not found." when "path" is missing or not text; "Folder walk stopped"
/// when `stop` was requested (nothing is stored then).
[[nodiscard]] nodrin::Result<nodrin::ValueMap> walk_folder(const nodrin::ValueMap& inputs,
                                                           std::stop_token stop = {});

/// The extraction queue: extracts every queued file, smallest first, at most three at once, and
/// marks files whose type has no extractor "MimeFailed". Errors: the database error of the
/// selection or of the status update; "Content extraction stopped" when `stop` was requested
/// (the running extractions are waited for, no new one starts).
[[nodiscard]] nodrin::Result<nodrin::ValueMap> extract_content(const nodrin::ValueMap& inputs,
                                                               std::stop_token stop = {});

/// The embedding stage: embeds the content rows still "InitialWrite" and marks them
/// "ContentEmbedded".
[[nodiscard]] nodrin::Result<nodrin::ValueMap> embed_content(const nodrin::ValueMap& inputs,
                                                             std::stop_token stop = {});

/// The parent-directory text of `path` (invalid UTF-8 replaced), or absent when `path` equals
/// `root` component by component (repeated and trailing separators and "." components after
/// the first are ignored).
std::optional<std::string> get_parent_path(std::string_view path, std::string_view root);

/// `path` without trailing separators ("/" itself stays).
std::string normalise_chosen_path(std::string_view path);

/// The command add_parent_folder: runs the graph over `selected` (a folder or a file).
/// Errors: the executor could not be built; the graph's failure text when a node failed; and,
/// after it, "<n> files could not be extracted; the reasons are in the log file <path>" when
/// files failed in the run (those still queued after it, and those it marked
/// "ContentWriteFailed").
[[nodiscard]] Result<void> add_parent_folder(const std::string& selected);

/// The command add_demo_file: downloads `selected` to "zorv/demo/demo.pdf" in the data folder,
/// then runs the graph over "zorv/demo". Errors: "Failed to download the file" (cause attached,
/// no graph run) when no response arrives or the transfer breaks off; after a response whose
/// status is not 2xx the graph still runs and the error is "Failed to download the file: "
/// followed by the status; the graph's own failure text (and failed files) otherwise.
[[nodiscard]] Result<void> add_demo_file(const std::string& selected);

}  // namespace nollo::fileops::list_files
