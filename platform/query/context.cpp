/*
 * Validates the disk settings before anything else is built, then fills in an unbounded memory
 * pool when none was given, so memory_pool() is never null.
 */
#include "platform/query/context.hpp"

namespace platform::query {

Result<std::shared_ptr<RuntimeEnv>> RuntimeEnv::make(RuntimeConfig config) {
  auto disk = DiskManager::make(std::move(config.disk_manager));
  if (!disk) return std::unexpected(std::move(disk).error());
  std::shared_ptr<MemoryPool> pool = config.memory_pool;
  if (!pool) pool = std::make_shared<UnboundedMemoryPool>();
  return std::shared_ptr<RuntimeEnv>(new RuntimeEnv(std::move(pool), std::move(*disk)));
}

}  // namespace platform::query
