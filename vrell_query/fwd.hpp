#pragma once
// Forward declarations of the engine's query-engine glue.

namespace vrell_query {
namespace exec {
struct PlanExecutionOptions;
class OneShotExec;
}  // namespace exec
class PoolExecutor;
}  // namespace vrell_query
