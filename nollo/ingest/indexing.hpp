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

#include <optional>
#include <string>

#include "nodrin/dag_executor.hpp"
#include "nollo/error.hpp"
#include "nollo/models/files.hpp"

namespace nollo::ingest {

/// The command add_parent_folder: runs the graph of `executor` over `selected`, which must be an
/// absolute path of an existing folder or regular file (check_chosen_path's refusals, before any
/// run), or one that is gone from disk but catalogued, whose rows the walk then removes with
/// their chunks and vectors. The answer: what the walk says of such a removal, else nothing.
/// Errors: run_in_turn's (run_turn.hpp): entries the walk could not read, a node's failure,
/// files the run tried and could not extract (a file marked failed by an earlier run is tried
/// again only once it changes), files not read because of their type, chunks that could not be
/// embedded.
[[nodiscard]] Result<std::optional<std::string>> add_parent_folder(
    const nodrin::DagExecutor& executor, const models::files::FileRepository& files,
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
