/*
 * Builds executor handles that forward jobs to a thread pool held by reference, by default the
 * shared CPU pool.
 */
#include "vrell_query/executor.hpp"

namespace vrell_query {

std::shared_ptr<platform::query::Executor> executor_for(
    vrell_core::utils::runtime::ThreadPool& pool) {
  return std::make_shared<PoolExecutor>(pool);
}

std::shared_ptr<platform::query::Executor> cpu_executor() {
  return executor_for(vrell_core::utils::runtime::cpu_pool());
}

}  // namespace vrell_query
