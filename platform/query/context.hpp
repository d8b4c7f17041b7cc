#pragma once
// The configuration and shared services of one run of a plan:
// - SessionConfig: options read by nodes (batch size);
// - RuntimeConfig -> RuntimeEnv: the memory pool and the disk manager of the run;
// - TaskContext: what execute() receives: the session options, the runtime environment and the
//   executor for background work. Streams keep their task context (and so the pool and the disk
//   manager) alive as long as they live.
// - SessionState: builds task contexts from a configuration and an environment.
//
// Thread-safety: immutable once built; shared by every node and stream of a run.

#include <cstddef>
#include <memory>

#include "platform/query/disk_manager.hpp"
#include "platform/query/error.hpp"
#include "platform/query/executor.hpp"
#include "platform/query/memory_pool.hpp"

namespace platform::query {

struct SessionConfig {
  /// Rows per batch that operators producing new batches aim for.
  std::size_t batch_size = 8192;
};

struct RuntimeConfig {
  /// Null: an UnboundedMemoryPool.
  std::shared_ptr<MemoryPool> memory_pool;
  DiskManagerConfig disk_manager;
};

class RuntimeEnv {
 public:
  /// Errors: those of the disk manager's configuration.
  [[nodiscard]] static Result<std::shared_ptr<RuntimeEnv>> make(RuntimeConfig config);

  const std::shared_ptr<MemoryPool>& memory_pool() const { return memory_pool_; }
  const std::shared_ptr<DiskManager>& disk_manager() const { return disk_manager_; }

 private:
  RuntimeEnv(std::shared_ptr<MemoryPool> pool, std::shared_ptr<DiskManager> disk)
      : memory_pool_(std::move(pool)), disk_manager_(std::move(disk)) {}

  std::shared_ptr<MemoryPool> memory_pool_;
  std::shared_ptr<DiskManager> disk_manager_;
};

class TaskContext {
 public:
  /// Requires: `runtime` and `executor` are not null.
  TaskContext(SessionConfig config, std::shared_ptr<RuntimeEnv> runtime,
              std::shared_ptr<Executor> executor)
      : config_(config), runtime_(std::move(runtime)), executor_(std::move(executor)) {}

  const SessionConfig& session_config() const { return config_; }
  const std::shared_ptr<RuntimeEnv>& runtime_env() const { return runtime_; }
  const std::shared_ptr<MemoryPool>& memory_pool() const { return runtime_->memory_pool(); }
  const std::shared_ptr<Executor>& executor() const { return executor_; }

 private:
  SessionConfig config_;
  std::shared_ptr<RuntimeEnv> runtime_;
  std::shared_ptr<Executor> executor_;
};

class SessionState {
 public:
  SessionState(SessionConfig config, std::shared_ptr<RuntimeEnv> runtime,
               std::shared_ptr<Executor> executor)
      : context_(config, std::move(runtime), std::move(executor)) {}

  /// A task context sharing this state's environment and executor.
  std::shared_ptr<TaskContext> task_ctx() const { return std::make_shared<TaskContext>(context_); }

 private:
  TaskContext context_;
};

}  // namespace platform::query
