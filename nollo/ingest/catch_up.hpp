#pragma once
// The catch-up after a restart: a run that was interrupted (the window closed, the process
// killed) leaves files still "FileQueued" and chunks still "InitialWrite", which nothing would
// take up until the user adds or resyncs again. The catch-up runs the indexing graph without its
// walk (extraction, then embedding) once, in the indexing turn, so it never overlaps a run.
//
// Thread-safety: catch_up and left_over from any thread; a CatchUpOnce from any threads at once.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "nodrin/dag_executor.hpp"
#include "nollo/error.hpp"
#include "nollo/models/files.hpp"

namespace nollo::ingest {

/// What interrupted runs left.
struct LeftOver {
  std::int64_t files = 0;   // files (not folders) still "FileQueued"
  std::int64_t chunks = 0;  // content rows still "InitialWrite"
  bool empty() const { return files == 0 && chunks == 0; }
};

/// Counts what is left in the catalogue of `files`. Errors: the catalogue's.
[[nodiscard]] Result<LeftOver> left_over(const models::files::FileRepository& files);

/// The graph "folder_walker" of `executor` without its "walk_folder" nodes: the other nodes, as
/// loaded, with the dependencies among them. Errors: "Graph 'folder_walker' not found".
[[nodiscard]] nodrin::Result<nodrin::BuiltGraph> catch_up_graph(
    const nodrin::DagExecutor& executor);

/// Runs catch_up_graph in the indexing turn over the catalogue of `files` (every queued file,
/// every waiting chunk, whatever folder they belong to). Errors: run_in_turn's (run_turn.hpp).
[[nodiscard]] Result<void> catch_up(const nodrin::DagExecutor& executor,
                                    const models::files::FileRepository& files);

/// The catch-up of one process, as the page asks about it: started by the first ask, never
/// again.
class CatchUpOnce {
 public:
  enum class State { kNone, kRunning, kDone };

  struct Status {
    State state = State::kNone;
    LeftOver left;                       // what was left when it was asked first
    std::optional<std::string> failure;  // kDone: the run's error text, if any
  };

  /// The first call counts what is left (an unreadable catalogue counts as nothing, logged):
  /// with something left the status becomes kRunning and `start` is set, for that call only;
  /// the caller then runs the catch-up and calls finish(). Every call returns the status.
  Status begin(const models::files::FileRepository& files, bool& start);

  /// Records how the catch-up ended; returns the final status (kDone).
  Status finish(const Result<void>& outcome);

 private:
  std::mutex mutex_;
  bool asked_ = false;
  Status status_;
};

/// "none", "running" or "done".
std::string_view state_name(CatchUpOnce::State state);

}  // namespace nollo::ingest
