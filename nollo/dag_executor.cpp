/*
 * Builds the indexing executor on first use and hands out a pointer to the one kept in
 * DAG_EXECUTOR. The builder gathers the process's services in turn, and the first one that fails
 * ends the build with its own error, which get_dag_executor passes on unchanged.
 */
#include "nollo/dag_executor.hpp"

#include "nollo/ingest/actions.hpp"
#include "nollo/pool.hpp"
#include "nollo/resources.hpp"
#include "nollo/shared_splitter.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"

namespace nollo {

OnceCell<nodrin::DagExecutor> DAG_EXECUTOR;

namespace {

// The process's services for the actions, read here, where the executor is built once.
Result<nodrin::DagExecutor> build_process_executor() {
  // The resource directory must be recorded before the first call succeeds, since the workers, the
  // splitter source and the graph are all set up from it.
  const std::filesystem::path* resources = RESOURCE_PATH.get();
  if (resources == nullptr)
    return std::unexpected(Error("the resource directory is not known yet"));
  ZORV_ASSIGN_OR_RETURN(const platform::sqlite::Pool* pool, get_pool());
  ZORV_ASSIGN_OR_RETURN(ingest::WorkerSettings workers, ingest::application_workers(*resources));
  const ingest::IndexingServices services{*pool,
                                          shared_splitter_source(*resources),
                                          ingest::process_semantic_source(),
                                          ingest::process_vector_remover(),
                                          ingest::process_vector_cleanup(),
                                          std::move(workers)};
  auto built = ingest::build_indexing_executor(*resources, services);
  if (!built) {
    // message() is the short form, so causes further down the chain reach neither the log nor the
    // returned error.
    const std::string text = "Failed to load YAML file: " + built.error().message();
    ZORV_ERROR("nollo", "{}", text);
    return std::unexpected(Error(text));
  }
  return std::move(*built);
}

}  // namespace

Result<const nodrin::DagExecutor*> get_dag_executor() {
  auto executor = DAG_EXECUTOR.get_or_try_init(build_process_executor);
  if (!executor) return std::unexpected(executor.error());
  return *executor;
}

}  // namespace nollo
