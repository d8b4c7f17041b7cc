#pragma once
// The indexing commands: add_parent_folder runs the graph "folder_walker" over a folder or file
// the user chose; add_demo_file downloads a document into the demo folder first and runs the
// graph there.
//
// Runs never overlap, so two commands never extract or embed the same rows twice: a run waits
// for the one before it, including any action that run left running after its time-out (that
// action keeps the runs waiting until it ends).
//
// Thread-safety: any function from any thread; each blocks until its run is done.

#include <string>

#include "nodrin/dag_executor.hpp"
#include "nollo/error.hpp"
#include "nollo/models/files.hpp"

namespace nollo::ingest {

/// The command add_parent_folder: runs the graph of `executor` over `selected`, which must be an
/// absolute path of an existing folder or regular file (check_chosen_path's refusals, before any
/// run). Errors, joined by "; ": the graph's failure text when a node failed, whether it stopped
/// the run or was recorded under "error"; "<n> files or folders could not be read (<the first
/// three, quoted path and reason>[; and <k> more]); the reasons are in the log file <path>" for
/// entries the walk could not catalogue; "<n> files could not be extracted (<the first three,
/// quoted path and reason>[; and <k> more]); the reasons are in the log file <path>" for the
/// files the run tried and could not extract (a file marked failed by an earlier run is tried
/// again only once it changes); "<n> chunks could not be embedded; ..." for chunks the run
/// marked "EmbeddingFailed".
[[nodiscard]] Result<void> add_parent_folder(const nodrin::DagExecutor& executor,
                                             const models::files::FileRepository& files,
                                             const std::string& selected);

/// The command add_demo_file: downloads `selected` to "zorv/demo/demo.pdf" in the data folder,
/// then runs the graph of `executor` over "zorv/demo". Errors: "Failed to download the file"
/// (cause attached, no graph run) when no response arrives or the transfer breaks off; after a
/// response whose status is not 2xx the graph still runs and the error is "Failed to download
/// the file: " followed by the status; the graph's own failure text (and failed files)
/// otherwise.
[[nodiscard]] Result<void> add_demo_file(const nodrin::DagExecutor& executor,
                                         const models::files::FileRepository& files,
                                         const std::string& selected);

}  // namespace nollo::ingest
