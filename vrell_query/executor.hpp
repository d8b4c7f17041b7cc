#pragma once
// The query engine's executor over the engine's thread pools. The handle does not own the pool:
// the process-wide pools live for the whole process, and a pool a test builds must outlive every
// stream of the plans run on it (and their queued jobs).
//
// Thread-safety: as the pool.

#include <memory>

#include "platform/query/executor.hpp"
#include "vrell_core/utils/runtime.hpp"

namespace vrell_query {

class PoolExecutor final : public platform::query::Executor {
 public:
  explicit PoolExecutor(vrell_core::utils::runtime::ThreadPool& pool) : pool_(pool) {}
  void spawn(std::move_only_function<void()> job) override { pool_.submit(std::move(job)); }

 private:
  vrell_core::utils::runtime::ThreadPool& pool_;
};

/// An executor handle over `pool`.
std::shared_ptr<platform::query::Executor> executor_for(
    vrell_core::utils::runtime::ThreadPool& pool);

/// The executor over the engine's CPU pool ("vrell-cpu").
std::shared_ptr<platform::query::Executor> cpu_executor();

}  // namespace vrell_query
