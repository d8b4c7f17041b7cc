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

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

#include "nodrin/dag_executor.hpp"
#include "nollo/error.hpp"
#include "nollo/fileops/list_files.hpp"
#include "nollo/ingest/extract_file.hpp"
#include "nollo/ingest/worker_extractors.hpp"
#include "nollo/models/files.hpp"
#include "nollo/semantic/semantic.hpp"
#include "nollo/shared_splitter.hpp"
#include "platform/sqlite/pool.hpp"

namespace nollo::ingest {

/// The graph file, relative to the resource directory.
inline constexpr std::string_view kGraphFile = "resources/shared/dags/file_loader.yaml";

/// The graph that the indexing commands run.
inline constexpr std::string_view kGraphName = "folder_walker";

/// How the embed action reaches the semantic service: the application's asks get_semantic on
/// each run (so a failed first build is tried again), tests give their own.
using SemanticSource = std::function<Result<semantic::semantic::Semantic>()>;

/// The application's source: a copy of the process's service (get_semantic).
SemanticSource process_semantic_source();

/// The application's remover of the vectors of files the walk re-queues or removes: the
/// process's vector table (get_vector_table), which needs no model.
fileops::list_files::VectorRemover process_vector_remover();

/// Removes the vector table's old versions and the files only they hold once a run has written
/// its changes (semantic::semantic::remove_old_versions). An empty function stands for a
/// catalogue without a vector table.
using VectorCleanup = std::function<Result<void>()>;

/// The application's cleanup: the process's vector table (get_vector_table, no model needed),
/// versions older than semantic::semantic::kOldVersionAge.
VectorCleanup process_vector_cleanup();

/// What the indexing actions work with.
struct IndexingServices {
  platform::sqlite::Pool pool;                   // the catalogue
  SplitterSource splitter;                       // the Markdown and DOCX extractors' splitter
  SemanticSource semantic{};                     // the embed action's vector table and model
  fileops::list_files::VectorRemover vectors{};  // the walk's; empty: no vector table
  VectorCleanup cleanup{};                       // after the embed action; empty: none
  std::optional<WorkerSettings> workers{};       // extraction in workers; none: in process
};

/// The output of "walk_folder" that lists the entries it could not catalogue (a list of text,
/// each the quoted path, ": " and the reason).
inline constexpr std::string_view kWalkFailures = "walk_failures";

/// The body of "walk_folder": catalogues inputs["path"] (a String) through `files` and
/// `vectors` (nollo::fileops::list_files::catalogue_folder). Outputs: kWalkFailures, the
/// walk's failures (present only when there are some), also added to the run report that
/// inputs["report"] names (run_reports.hpp), if any, with what the walk says of a chosen path
/// it removed because it is gone from disk.
/// Errors: "Input path not found." when "path" is missing or not text; the walk's own.
[[nodiscard]] nodrin::Result<nodrin::ValueMap> walk_folder(
    const models::files::FileRepository& files, const fileops::list_files::VectorRemover& vectors,
    const nodrin::ValueMap& inputs, std::stop_token stop = {});

/// The body of "extract_content": one pass of the extraction queue (extraction_queue.hpp) over
/// `files` with `extractors`; no outputs. The files it could not extract (quoted path, ": ",
/// reason) and those whose type has no extractor (quoted path, ": ", MIME type) are added to
/// the run report that inputs["report"] names, if any. Errors: the queue's.
[[nodiscard]] nodrin::Result<nodrin::ValueMap> extract_content(
    const models::files::FileRepository& files, const ExtractorTable& extractors,
    const nodrin::ValueMap& inputs, std::stop_token stop = {});

/// The body of "embed_content": every content row of `pool` still "InitialWrite" (by id,
/// printing each text quoted) is embedded in slices of min(rows, 250) ("Chunk size: {s}"),
/// each slice embedded ("Embedding batch done in: {elapsed}"), stored in the vector table
/// (replacing rows of the same ids) and marked "ContentEmbedded"; with nothing waiting the
/// service is not asked for. A slice the model cannot embed has its chunks marked
/// "EmbeddingFailed", logged at warn level with the reason, and the run goes on with the next
/// slice. Reads no input, no outputs. A failure of the catalogue or the vector table ends the
/// run; slices done before it stay. Errors: the catalogue's, the service's, the table's.
[[nodiscard]] nodrin::Result<nodrin::ValueMap> embed_content(const platform::sqlite::Pool& pool,
                                                             const SemanticSource& semantic,
                                                             const nodrin::ValueMap& inputs,
                                                             std::stop_token stop = {});

/// Runs `cleanup` (nothing when it is empty); the embed action calls it when its pass is over,
/// whatever the pass's outcome, so every run that reached it (a single file's as well) leaves
/// no old versions behind. A failure is logged at warn level (target "nollo::ingest") and
/// never fails the run: the next run tries again.
void clean_up_vector_table(const VectorCleanup& cleanup);

/// A duration as a decimal number and the unit that keeps it readable: "1.234s", "845.2ms",
/// "12µs", "100ns".
std::string format_elapsed(std::chrono::nanoseconds elapsed);

/// Registers "walk_folder", "extract_content" and "embed_content", in this order, each running
/// its body over `services` (the application's extractors for "extract_content", in workers
/// when services.workers is set, a table for each run; the embed action runs
/// clean_up_vector_table after its body).
void register_indexing_actions(nodrin::DagExecutor& executor, const IndexingServices& services);

/// A new executor (with `policy`) with the three actions, loaded with the graph file under
/// `resource_dir`. Errors: the load error, as its short form.
[[nodiscard]] nodrin::Result<nodrin::DagExecutor> build_indexing_executor(
    const std::filesystem::path& resource_dir, const IndexingServices& services,
    nodrin::RunPolicy policy = {});

}  // namespace nollo::ingest
