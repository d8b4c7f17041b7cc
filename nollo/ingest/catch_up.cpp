// The catch-up after a restart: the indexing graph without its walk, once, in the turn.

#include "nollo/ingest/catch_up.hpp"

#include <fmt/format.h>

#include <set>

#include "nollo/ingest/actions.hpp"
#include "nollo/ingest/run_reports.hpp"
#include "nollo/ingest/run_turn.hpp"
#include "nollo/models/content.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"

namespace nollo::ingest {
namespace {

constexpr std::string_view kTarget = "nollo::ingest";
// Must equal the name the walk is registered under; with another name catch_up_graph() would drop
// no node and the catch-up would walk again.
constexpr std::string_view kWalkAction = "walk_folder";

}  // namespace

// If either query fails the whole count fails, so a caller never takes half a count for the full
// one.
Result<LeftOver> left_over(const models::files::FileRepository& files) {
  LeftOver left;
  auto queued = files.list_by_to_extract(models::files::kFileQueued);
  if (!queued) return std::unexpected(Error(queued.error().to_string()));
  left.files = static_cast<std::int64_t>(queued->size());
  auto waiting =
      models::content::count_content_by_status(files.pool(), models::content::kInitialWrite);
  if (!waiting) return std::unexpected(Error(waiting.error().to_string()));
  left.chunks = *waiting;
  return left;
}

nodrin::Result<nodrin::BuiltGraph> catch_up_graph(const nodrin::DagExecutor& executor) {
  const auto loaded = executor.dags().find(kGraphName);
  if (loaded == executor.dags().end()) {
    return std::unexpected(nodrin::Error(fmt::format("Graph '{}' not found", kGraphName)));
  }
  // The walk ids are gathered in a pass of their own, since a node may be listed before the walk
  // it depends on.
  std::set<std::string> walks;
  for (const nodrin::Node& node : loaded->second.nodes) {
    if (node.action == kWalkAction) walks.insert(node.id);
  }
  std::vector<nodrin::Node> kept;
  for (const nodrin::Node& node : loaded->second.nodes) {
    if (node.action == kWalkAction) continue;
    kept.push_back(node);
    // If E depends on walk W, and M on E, then E ends with no dependencies and can start at once,
    // while M still waits for E. What W itself depended on is not passed on to E.
    std::erase_if(kept.back().dependencies,
                  [&](const std::string& id) { return walks.contains(id); });
  }
  // The loaded graph was checked: every dependency left names a kept node, and no cycle.
  return nodrin::build_graph(loaded->second.name, std::move(kept));
}

Result<void> catch_up(const nodrin::DagExecutor& executor,
                      const models::files::FileRepository& files) {
  auto graph = catch_up_graph(executor);
  if (!graph) return std::unexpected(Error(graph.error().message()));
  ZORV_INFO(kTarget, "Catching up on what interrupted runs left");
  auto done = run_in_turn(files, [&](std::shared_ptr<const void> hold, const std::string& report) {
    // The report id goes in as a graph input, where the extraction body looks for it; the hold is
    // handed on to the run rather than released when this lambda returns.
    return nodrin::execute_dag_async(executor, *graph,
                                     {{std::string(kReportInput), nodrin::DataValue(report)}},
                                     std::move(hold));
  });
  if (!done) return std::unexpected(std::move(done).error());
  ZORV_INFO(kTarget, "Caught up");
  return {};
}

CatchUpOnce::Status CatchUpOnce::begin(const models::files::FileRepository& files, bool& start) {
  // The lock covers the test of asked_ and the count together, so of several callers at once just
  // one can see `start` set.
  std::lock_guard lock(mutex_);
  start = false;
  if (asked_) return status_;
  // Set before counting, so a failed count is not tried again: the status then stays kNone with
  // zero counts.
  asked_ = true;
  auto left = left_over(files);
  if (!left) {
    ZORV_WARN(kTarget, "Could not tell what interrupted runs left: {}", left.error().to_string());
    return status_;
  }
  status_.left = *left;
  if (left->empty()) return status_;
  status_.state = State::kRunning;
  start = true;
  return status_;
}

CatchUpOnce::Status CatchUpOnce::finish(const Result<void>& outcome) {
  std::lock_guard lock(mutex_);
  // A failed run ends as kDone too; only the failure text tells it apart, and the counts taken by
  // begin() stay as they were.
  status_.state = State::kDone;
  if (!outcome) status_.failure = outcome.error().to_string();
  return status_;
}

std::string_view state_name(CatchUpOnce::State state) {
  switch (state) {
    case CatchUpOnce::State::kNone:
      return "none";
    case CatchUpOnce::State::kRunning:
      return "running";
    case CatchUpOnce::State::kDone:
      return "done";
  }
  // Reached only by a value outside the enumerators, each of which has its case above.
  return "none";
}

}  // namespace nollo::ingest
