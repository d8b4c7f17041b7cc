/*
 * Names the engine's types without defining them, so headers can refer to them without including
 * one another; a plan held through PlanPtr is shared and cannot be changed through that pointer.
 */
#pragma once
// Forward declarations of the query engine's types.

#include <memory>

namespace platform::query {

class Error;
class Expr;
class PhysicalExpr;
class ScalarFunction;
class UdfFunction;
class RecordBatchStream;
class ExecutionPlan;
class TaskContext;
class RuntimeEnv;
class SessionState;
class MemoryPool;
class MemoryReservation;
class DiskManager;
class TempFile;
class Executor;
class ContextProvider;
class PhysicalOptimizerRule;
struct Statistics;
struct Partitioning;
struct Guarantee;

using PlanPtr = std::shared_ptr<const ExecutionPlan>;

}  // namespace platform::query
