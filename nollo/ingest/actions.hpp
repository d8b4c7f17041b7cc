#pragma once
// The three task-graph actions of indexing and the graph file that uses them.
//
// Thread-safety: the actions are stateless; any number of nodes may run them at once.

#include <filesystem>

#include "nodrin/dag_executor.hpp"
#include "nollo/error.hpp"

namespace nollo::ingest {

/// The graph file, relative to the resource directory.
inline constexpr std::string_view kGraphFile = "resources/shared/dags/file_loader.yaml";

/// The graph that the indexing commands run.
inline constexpr std::string_view kGraphName = "folder_walker";

/// Registers "walk_folder", "extract_content" and "embed_content", in this order.
void register_indexing_actions(nodrin::DagExecutor& executor);

/// A new executor with the three actions, loaded with the graph file under `resource_dir`.
/// Errors: the load error, as its short form.
[[nodiscard]] nodrin::Result<nodrin::DagExecutor> build_indexing_executor(
    const std::filesystem::path& resource_dir);

}  // namespace nollo::ingest
