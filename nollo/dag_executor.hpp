#pragma once
// The process-wide task-graph executor of indexing, with its three actions and the graph file
// "resources/shared/dags/file_loader.yaml" loaded.
//
// Thread-safety: get_dag_executor may be called from any thread; the first caller builds the
// executor while later ones wait. The executor is read-only once stored.

#include "nodrin/dag_executor.hpp"
#include "nollo/error.hpp"
#include "nollo/once_cell.hpp"

namespace nollo {

/// Empty until the first successful get_dag_executor(), then never changed.
extern OnceCell<nodrin::DagExecutor> DAG_EXECUTOR;

/// The shared executor, built on the first call from the resource directory
/// (nollo::RESOURCE_PATH), its actions working on the process's catalogue (get_pool()) and
/// shared splitter (get_textcleave). A failed build logs "Failed to load YAML file: " and the
/// load error's short form, leaves the cell empty (the next call tries again) and returns that
/// same text; an unrecorded resource directory or a catalogue that cannot be opened fail
/// likewise, with their own errors.
[[nodiscard]] Result<const nodrin::DagExecutor*> get_dag_executor();

}  // namespace nollo
