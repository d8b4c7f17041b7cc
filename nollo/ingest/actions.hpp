#pragma once
// The three task-graph actions of indexing ("walk_folder", "extract_content", "embed_content"),
// their bodies, and the graph file that uses them.
//
// The actions hold the services they work with: where the application builds its executor
// (nollo/dag_executor.hpp) those come from the process's once-cells; tests give their own
// catalogue. The bodies take them as parameters and touch no process-wide state.
//
// Thread-safety: the actions keep nothing but their services; any number of nodes may run them
// at once.

#include <filesystem>
#include <stop_token>
#include <string_view>

#include "nodrin/dag_executor.hpp"
#include "nollo/error.hpp"
#include "nollo/ingest/extract_file.hpp"
#include "nollo/models/files.hpp"
#include "nollo/shared_splitter.hpp"
#include "platform/sqlite/pool.hpp"

namespace nollo::ingest {

/// The graph file, relative to the resource directory.
inline constexpr std::string_view kGraphFile = "resources/shared/dags/file_loader.yaml";

/// The graph that the indexing commands run.
inline constexpr std::string_view kGraphName = "folder_walker";

/// What the indexing actions work with.
struct IndexingServices {
  platform::sqlite::Pool pool;  // the catalogue
  SplitterSource splitter;      // the Markdown and DOCX extractors' splitter
};

/// The body of "walk_folder": catalogues inputs["path"] (a String) through `files`
/// (nollo::fileops::list_files::catalogue_folder); no outputs.
/// Errors: "Input path not found." when "path" is missing or not text; the walk's own.
[[nodiscard]] nodrin::Result<nodrin::ValueMap> walk_folder(
    const models::files::FileRepository& files, const nodrin::ValueMap& inputs,
    std::stop_token stop = {});

/// The body of "extract_content": one pass of the extraction queue (extraction_queue.hpp) over
/// `files` with `extractors`; reads no input, no outputs. Errors: the queue's.
[[nodiscard]] nodrin::Result<nodrin::ValueMap> extract_content(
    const models::files::FileRepository& files, const ExtractorTable& extractors,
    const nodrin::ValueMap& inputs, std::stop_token stop = {});

/// The body of "embed_content": the content rows of `pool` still "InitialWrite" go to the
/// embedding stage (embed_content.cpp); reads no input, no outputs. Errors: the catalogue's, or
/// that this build cannot embed the rows it found.
[[nodiscard]] nodrin::Result<nodrin::ValueMap> embed_content(const platform::sqlite::Pool& pool,
                                                             const nodrin::ValueMap& inputs,
                                                             std::stop_token stop = {});

/// Registers "walk_folder", "extract_content" and "embed_content", in this order, each running
/// its body over `services` (the application's extractors for "extract_content").
void register_indexing_actions(nodrin::DagExecutor& executor, const IndexingServices& services);

/// A new executor (with `policy`) with the three actions, loaded with the graph file under
/// `resource_dir`. Errors: the load error, as its short form.
[[nodiscard]] nodrin::Result<nodrin::DagExecutor> build_indexing_executor(
    const std::filesystem::path& resource_dir, const IndexingServices& services,
    nodrin::RunPolicy policy = {});

}  // namespace nollo::ingest
