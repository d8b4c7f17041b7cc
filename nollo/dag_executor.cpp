#include "nollo/dag_executor.hpp"

#include "nollo/ingest/actions.hpp"
#include "nollo/resources.hpp"
#include "platform/log/log.hpp"

namespace nollo {

OnceCell<nodrin::DagExecutor> DAG_EXECUTOR;

Result<const nodrin::DagExecutor*> get_dag_executor() {
  auto executor = DAG_EXECUTOR.get_or_try_init([]() -> Result<nodrin::DagExecutor> {
    const std::filesystem::path* resources = RESOURCE_PATH.get();
    if (resources == nullptr)
      return std::unexpected(Error("the resource directory is not known yet"));
    auto built = ingest::build_indexing_executor(*resources);
    if (!built) {
      const std::string text = "Failed to load YAML file: " + built.error().message();
      ZORV_ERROR("nollo", "{}", text);
      return std::unexpected(Error(text));
    }
    return std::move(*built);
  });
  if (!executor) return std::unexpected(executor.error());
  return *executor;
}

}  // namespace nollo
