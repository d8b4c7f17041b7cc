#pragma once
// The indexing turn: one run at a time, whatever started it (an add, a Resync, the demo
// document, the catch-up at start-up), and the answer a run gives the command that started it.
// Package-private to nollo/ingest.
//
// Thread-safety: any function from any thread; run_in_turn blocks until the run is done.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nodrin/dag_executor.hpp"
#include "nollo/error.hpp"
#include "nollo/models/files.hpp"

namespace nollo::ingest {

/// What a run answers beyond success: a note for the user (a chosen path that was removed
/// because it is gone from disk), or nothing.
using RunAnswer = std::optional<std::string>;

/// One run: gets the turn's hold (every attempt must keep a copy, so that an action left
/// running after its time-out keeps the next run waiting) and the id of the run's report
/// (run_reports.hpp), and returns the run's final values.
using RunBody = std::function<nodrin::Result<nodrin::ValueMap>(std::shared_ptr<const void> hold,
                                                               const std::string& report)>;

/// Waits for the turn, runs `body` and builds its answer. Errors, joined by "; ": "<n> files or
/// folders could not be read (<the first three, quoted path and reason>[; and <k> more]); <where
/// the log is>" for entries the walk could not catalogue; the graph's failure text when a node
/// failed, whether it stopped the run or was recorded under "error"; "<n> files could not be
/// extracted (...); <where the log is>"; "<n> files were not read: their type is not one that
/// is read (<the first three, quoted path and type>[; and <k> more]); Markdown, PDF, DOCX, EPUB
/// and HTML files are read"; "<n> chunks could not be embedded; <where the log is>" for chunks
/// the run marked "EmbeddingFailed"; and, after any of these, the note the answer would carry.
[[nodiscard]] Result<RunAnswer> run_in_turn(const models::files::FileRepository& files,
                                            const RunBody& body);

}  // namespace nollo::ingest
