/*
 * Runs small graphs through DagExecutor with scripted actions and checks the node order, the
 * returned values, the error texts, the log lines and what becomes of attempts that fail, time out
 * or will not stop. A test describes its nodes as NodeSpec values; load() turns them into YAML,
 * writes a temporary file and reads it back through the executor's own loader. Extra actions have
 * to be added before load(), because it builds a new executor and registers what has been added so
 * far. The captured log is shared between tests, so the fixture drains it at the start and again
 * after loading.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "nodrin/dag_executor.hpp"
#include "nodrin/tests/test_actions.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using nodrin::DagExecutor;
using nodrin::DataValue;
using nodrin::Node;
using nodrin::ValueMap;
using nodrin::testing::ScriptedAction;
using platform::log::Level;
using platform::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests fill these fields by position, so their order matters: {"a", {}, "act", false, 0, 1} means
// no dependencies, no onfailure, a limit of 0 seconds and one attempt. The defaults let {"b",
// {"a"}} stand for a plain node after a.
struct NodeSpec {
  std::string id;
  std::vector<std::string> deps;
  std::string action = "act";
  bool onfailure = false;
  std::uint64_t timeout = 30;
  // Counts attempts in all, not extra ones: 1 gives a single attempt and 0 means the action is
  // never started.
  int try_count = 1;
};

// The graph is always named g, which is the name the tests run. Ids and actions go in unquoted, so
// they must be plain YAML words. Repeated dependencies are kept: {"a", "a"} becomes [a, a].
std::string graph_text(const std::vector<NodeSpec>& nodes) {
  std::string text = "name: g\ndescription: run test\nnodes:\n";
  for (const NodeSpec& n : nodes) {
    text += fmt::format(
        "  - id: {}\n    dependencies: [{}]\n    inputs: []\n    outputs: []\n    action: {}\n"
        "    failure: f\n    onfailure: {}\n    description: d\n    timeout: {}\n"
        "    try_count: {}\n",
        n.id, fmt::join(n.deps, ", "), n.action, n.onfailure, n.timeout, n.try_count);
  }
  return text;
}

// An executor with fast retries and a short grace, loaded with one graph "g".
class DagRun : public ::testing::Test {
 protected:
  // Drops lines left by an earlier test in the same process, so that later takes see only this
  // test's lines.
  DagRun() { LogCapture::instance().take(); }

  // Can be called more than once in a test; the graph file is overwritten each time. It returns
  // void because ASSERT_TRUE needs that.
  void load(const std::vector<NodeSpec>& nodes,
            nodrin::RunPolicy policy = {.retry_pause = 10ms, .stop_grace = 2000ms}) {
    // A new executor forgets earlier graphs and actions, which is why the whole of actions_ is
    // registered again on the next line.
    executor_ = DagExecutor(policy);
    for (auto& action : actions_) executor_.register_action(action);
    const auto path = dir_ / "g.yaml";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // loader opens the file.
    std::ofstream(path) << graph_text(nodes);
    auto loaded = executor_.load_yaml_file(path.string());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
    // Registering actions writes log lines of its own; without this they would mix with the lines
    // of the run.
    LogCapture::instance().take();
  }

  // Gives the action back so that a test can ask it afterwards which nodes it ran for. The
  // executor learns of it only at the next load().
  std::shared_ptr<ScriptedAction> add(std::shared_ptr<ScriptedAction> action) {
    actions_.push_back(action);
    return action;
  }

  std::vector<std::shared_ptr<ScriptedAction>> actions_;
  // Its initializer calls add(), which writes to actions_, so actions_ must stay declared above
  // it: members are built in declaration order.
  std::shared_ptr<ScriptedAction> recorder_ = add(ScriptedAction::ok("act"));
  platform::testing::TempDir dir_;
  DagExecutor executor_;
};

// Returns the full Result type, so a lambda that only fails still has the return type an action
// needs.
nodrin::Result<ValueMap> fail_with(std::string text) {
  return std::unexpected(nodrin::Error(std::move(text)));
}

// The name becomes the test's suffix, so it may hold only letters, digits and underscores. PrintTo
// shows it in place of the raw contents.
struct OrderCase {
  std::string name;
  std::vector<NodeSpec> nodes;
  std::vector<std::string> order;
  friend void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }
};

class DagRunOrder : public DagRun, public ::testing::WithParamInterface<OrderCase> {};

// The recorder notes an id for each call, so comparing the whole list catches a node that ran
// twice or not at all as well as a wrong order.
TEST_P(DagRunOrder, RunsEachNodeOnceAfterItsDependencies) {
  load(GetParam().nodes);
  ASSERT_OK(executor_.execute_dag("g", {}));
  EXPECT_EQ(recorder_->ran(), GetParam().order);
}

// The expected orders are those of a stack of ready nodes: roots go on in file order and the last
// one is taken first, and a released node goes ahead of roots still waiting. With r, a and b after
// a, the run takes a, releases b, takes b and ends with r. Successors released together run in
// file order, so b comes before c when both wait for a.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DagRunOrder,
    ::testing::Values(
        OrderCase{"LastRootFirst", {{"a", {}}, {"b", {}}}, {"b", "a"}},
        OrderCase{
            "RootsThenReleasedSuccessor", {{"a", {}}, {"b", {}}, {"c", {"a"}}}, {"b", "a", "c"}},
        OrderCase{"ChainListedBackwards", {{"c", {"b"}}, {"b", {"a"}}, {"a", {}}}, {"a", "b", "c"}},
        OrderCase{"EarliestEdgeFirst", {{"a", {}}, {"b", {"a"}}, {"c", {"a"}}}, {"a", "b", "c"}},
        OrderCase{"DiamondJoinRunsOnce",
                  {{"a", {}}, {"b", {"a"}}, {"c", {"a"}}, {"d", {"b", "c"}}},
                  {"a", "b", "c", "d"}},
        OrderCase{"RepeatedDependency", {{"a", {}}, {"b", {"a", "a"}}}, {"a", "b"}},
        OrderCase{
            "ReleasedBeforeEarlierRoots", {{"r", {}}, {"a", {}}, {"b", {"a"}}}, {"a", "b", "r"}},
        OrderCase{"MissingEdgeRunsLaterRootFirst",
                  {{"walk", {}}, {"extract", {}}, {"embed", {"extract"}}},
                  {"extract", "embed", "walk"}}),
    [](const auto& info) { return info.param.name; });

// A graph is loaded first, so the lookup fails on the name h and not because the executor is
// empty.
TEST_F(DagRun, UnknownGraphIsReported) {
  load({{"a", {}}});
  auto run = executor_.execute_dag("h", {});
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().message(), "Graph 'h' not found");
}

TEST_F(DagRun, EmptyOutputsGiveBackTheInputsAndPrintEachNode) {
  load({{"a", {}}, {"b", {"a"}}});
  ::testing::internal::CaptureStdout();
  auto run = executor_.execute_dag("g", {{"path", DataValue("/x")}});
  // Fetched before the assertion, since a failing ASSERT_OK leaves the test and the capture would
  // stay switched on.
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_OK(run);
  // Nodes without outputs add no keys, not even empty ones, so the result equals the caller's
  // inputs.
  EXPECT_EQ(*run, (ValueMap{{"path", DataValue("/x")}}));
  EXPECT_EQ(printed, "Executing node: a\nExecuting node: b\n");
  EXPECT_THAT(LogCapture::instance().take_messages("Executing action"),
              ElementsAre("Executing action for node: a", "Executing action for node: b"));
}

// An output is stored as node id, dot, output name, while the caller's inputs keep their bare
// names. So path, a.path and c.path live side by side although all three started as path.
TEST_F(DagRun, OutputsAreKeyedByNodeAndSeenByLaterNodes) {
  std::vector<ValueMap> seen;
  add(std::make_shared<ScriptedAction>(
      "emit", [](const Node& node, const ValueMap&, std::stop_token) {
        return ValueMap{{"path", DataValue("out-" + node.id)}, {"n", DataValue(std::int64_t{1})}};
      }));
  add(std::make_shared<ScriptedAction>("look",
                                       [&](const Node&, const ValueMap& in, std::stop_token) {
                                         // Copies the values as they stand at this node's turn;
                                         // later outputs cannot change the copy.
                                         seen.push_back(in);
                                         return ValueMap{};
                                       }));
  // The chain puts the observer b between two emitting nodes, so it must see the outputs of a and
  // not yet those of c.
  load({{"a", {}, "emit"}, {"b", {"a"}, "look"}, {"c", {"b"}, "emit"}});
  ASSERT_OK_AND_ASSIGN(ValueMap values, executor_.execute_dag("g", {{"path", DataValue("in")}}));
  EXPECT_EQ(values, (ValueMap{{"path", DataValue("in")},
                              {"a.path", DataValue("out-a")},
                              {"a.n", DataValue(std::int64_t{1})},
                              {"c.path", DataValue("out-c")},
                              {"c.n", DataValue(std::int64_t{1})}}));
  // Stops the test here if the observer did not run exactly once, since the next lines index the
  // first entry.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].at("a.path"), DataValue("out-a"));
  EXPECT_FALSE(seen[0].contains("c.path"));
}

struct ZeroTriesCase {
  std::string name;
  bool onfailure;
  friend void PrintTo(const ZeroTriesCase& c, std::ostream* out) { *out << c.name; }
};

class DagRunZeroTries : public DagRun, public ::testing::WithParamInterface<ZeroTriesCase> {};

// Node a uses the recorder too, so a started attempt would show up as "a" in the list. Only b may
// appear, and only when onfailure lets the run go on.
TEST_P(DagRunZeroTries, NeverStartsTheAction) {
  load({{"a", {}, "act", GetParam().onfailure, 30, 0}, {"b", {"a"}}});
  auto run = executor_.execute_dag("g", {});
  EXPECT_EQ(recorder_->ran(),
            GetParam().onfailure ? std::vector<std::string>{"b"} : std::vector<std::string>{});
  if (GetParam().onfailure) {
    ASSERT_OK(run);
    // A recorded failure is the node id, a colon and the message, whereas a failure that ends the
    // run carries the prefix "Node execution failed: ".
    EXPECT_EQ(run->at("error"),
              DataValue(std::vector<std::string>{"a: Node 'a' failed after 0 retries"}));
  } else {
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message(), "Node execution failed: Node 'a' failed after 0 retries");
  }
}

INSTANTIATE_TEST_SUITE_P(Budget, DagRunZeroTries,
                         ::testing::Values(ZeroTriesCase{"StopsTheRun", false},
                                           ZeroTriesCase{"IsRecordedAndTheRunGoesOn", true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DagRun, ActionErrorWithoutOnFailureEndsTheRunAfterOneAttempt) {
  auto failing = add(std::make_shared<ScriptedAction>(
      "boom",
      [](const Node&, const ValueMap&, std::stop_token) { return fail_with("disk on fire"); }));
  // Three attempts are allowed, yet with onfailure false the first error is final: retries belong
  // to nodes with onfailure set.
  load({{"a", {}, "boom", false, 30, 3}, {"b", {"a"}}});
  auto run = executor_.execute_dag("g", {});
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().message(),
            "Node execution failed: Node 'a' execution failed: disk on fire");
  EXPECT_THAT(failing->ran(), ElementsAre("a"));
  EXPECT_THAT(recorder_->ran(), IsEmpty());
  auto lines = LogCapture::instance().take();
  std::vector<std::string> warnings_and_errors;
  for (const auto& line : lines) {
    if (line.level >= Level::kWarn) warnings_and_errors.push_back(line.message);
  }
  // The exact list also shows that no "Retrying" line was written.
  EXPECT_THAT(warnings_and_errors, ElementsAre("Node 'a' execution failed: disk on fire"));
}

TEST_F(DagRun, FailOnceThenSucceedRetriesAfterTheDefaultPause) {
  std::atomic<int> calls = 0;
  add(std::make_shared<ScriptedAction>("flaky", [&](const Node&, const ValueMap&, std::stop_token) {
    // The first call makes calls 1 and fails; the second makes it 2 and succeeds. Both branches of
    // the conditional need one type, hence the explicit Result around the empty map.
    return ++calls == 1 ? fail_with("busy") : nodrin::Result<ValueMap>(ValueMap{});
  }));
  // Passes a default policy in place of the fixture's 10 ms pause, because the default pause is
  // what gets measured.
  load({{"a", {}, "flaky", true, 30, 3}}, nodrin::RunPolicy{});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_OK_AND_ASSIGN(ValueMap values, executor_.execute_dag("g", {}));
  // Only a lower bound is checked; an upper one would depend on how busy the machine is.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(values.contains("error"));
  std::vector<std::string> messages;
  for (const auto& line : LogCapture::instance().take()) {
    if (line.level >= Level::kWarn) messages.push_back(line.message);
  }
  // The number still includes the attempt that just failed: after the first of three it says 3.
  EXPECT_THAT(messages, ElementsAre("Node 'a' execution failed: busy",
                                    "Retrying node 'a' (3 retries left)..."));
}

TEST_F(DagRun, FailuresWithOnFailureAreListedInRunOrderAndDependentsStillRun) {
  add(std::make_shared<ScriptedAction>("boom", [](const Node& n, const ValueMap&, std::stop_token) {
    return fail_with("no " + n.id);
  }));
  // The chain x, y, z fixes the run order and thereby the order of the list. Node y runs although
  // x failed, and z although y failed.
  load({{"x", {}, "boom", true, 30, 1}, {"y", {"x"}, "boom", true, 30, 2}, {"z", {"y"}}});
  ASSERT_OK_AND_ASSIGN(ValueMap values, executor_.execute_dag("g", {}));
  // The entries give the number of attempts, 1 and 2, and not the action's own text such as "no
  // x", which goes to the log.
  EXPECT_EQ(values.at("error"),
            DataValue(std::vector<std::string>{"x: Node 'x' failed after 1 retries",
                                               "y: Node 'y' failed after 2 retries"}));
  EXPECT_THAT(recorder_->ran(), ElementsAre("z"));
}

// The key "error" serves both the caller's inputs and the failure list. The integer 7 cannot take
// a list entry, so it is replaced.
TEST_F(DagRun, ACallersErrorInputOfAnotherKindGivesWayToTheFailureList) {
  add(std::make_shared<ScriptedAction>(
      "boom", [](const Node&, const ValueMap&, std::stop_token) { return fail_with("no"); }));
  load({{"x", {}, "boom", true, 30, 1}});
  ASSERT_OK_AND_ASSIGN(ValueMap values,
                       executor_.execute_dag("g", {{"error", DataValue(std::int64_t{7})}}));
  EXPECT_EQ(values.at("error"),
            DataValue(std::vector<std::string>{"x: Node 'x' failed after 1 retries"}));
}

// An action that waits until it is asked to stop, then reports how it ended.
std::shared_ptr<ScriptedAction> stoppable(std::string name, std::atomic<int>& stopped) {
  // The counter is held by reference and must outlive each attempt. The loop ends only through the
  // stop token, so without a stop request the attempt would run on.
  return std::make_shared<ScriptedAction>(
      std::move(name), [&stopped](const Node&, const ValueMap&, std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        ++stopped;
        return fail_with("stopped");
      });
}

TEST_F(DagRun, TimeOutWithoutOnFailureStopsTheActionAndTheRun) {
  std::atomic<int> stopped = 0;
  add(stoppable("wait", stopped));
  // A limit of 0 seconds expires at once for an action that waits. The three attempts are not
  // used, because onfailure is false.
  load({{"a", {}, "wait", false, 0, 3}, {"b", {"a"}}});
  auto run = executor_.execute_dag("g", {});
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().message(), "Node execution failed: Node 'a' execution timed out");
  // Read directly after the run returns, so the attempt must have ended by then; the fixture's
  // grace of 2000 ms leaves it time to notice the stop.
  EXPECT_EQ(stopped, 1) << "the timed-out attempt was told to stop and ended";
  EXPECT_THAT(recorder_->ran(), IsEmpty());
  EXPECT_THAT(LogCapture::instance().take_messages("Node 'a'"),
              ElementsAre("Node 'a' execution timed out after 0 seconds"));
}

TEST_F(DagRun, TimeOutsWithOnFailureRetryThenRecordTheNode) {
  std::atomic<int> stopped = 0;
  add(stoppable("wait", stopped));
  load({{"a", {}, "wait", true, 0, 2}, {"b", {"a"}}});
  ASSERT_OK_AND_ASSIGN(ValueMap values, executor_.execute_dag("g", {}));
  EXPECT_EQ(stopped, 2);
  EXPECT_EQ(values.at("error"),
            DataValue(std::vector<std::string>{"a: Node 'a' failed after 2 retries"}));
  EXPECT_THAT(recorder_->ran(), ElementsAre("b"));
  std::vector<std::string> messages;
  for (const auto& line : LogCapture::instance().take()) {
    if (line.level >= Level::kWarn) messages.push_back(line.message);
  }
  // A retry line follows each time-out, the last one included: two attempts give "2 retries left"
  // and then "1 retries left".
  EXPECT_THAT(messages, ElementsAre("Node 'a' execution timed out after 0 seconds",
                                    "Retrying node 'a' (2 retries left)...",
                                    "Node 'a' execution timed out after 0 seconds",
                                    "Retrying node 'a' (1 retries left)..."));
}

TEST_F(DagRun, ATimeLimitBeyondTheClockMeansNone) {
  // The largest 64-bit value is about 1.8e19 seconds, while a clock counting nanoseconds in 64
  // signed bits ends near 9.2e9 seconds. Added to the current time it would overflow, so the run
  // has to treat it as no limit.
  load({{"a", {}, "act", false, std::numeric_limits<std::uint64_t>::max(), 1}});
  ASSERT_OK(executor_.execute_dag("g", {}));
  EXPECT_THAT(recorder_->ran(), ElementsAre("a"));
}

TEST_F(DagRun, AnActionThatIgnoresTheStopIsLeftBehindVisibly) {
  std::atomic<bool> release = false;
  std::atomic<bool> finished = false;
  add(std::make_shared<ScriptedAction>("stuck", [&](const Node&, const ValueMap&, std::stop_token) {
    while (!release) std::this_thread::sleep_for(1ms);
    // The last use of the test's locals by the action, which is what makes it a fit signal for the
    // wait at the end.
    finished = true;
    return ValueMap{};
  }));
  // The short grace makes the run give up on the stuck attempt after about 20 ms; onfailure then
  // lets b run.
  load({{"a", {}, "stuck", true, 0, 1}, {"b", {"a"}}}, {.retry_pause = 1ms, .stop_grace = 20ms});
  ASSERT_OK_AND_ASSIGN(ValueMap values, executor_.execute_dag("g", {}));
  EXPECT_THAT(recorder_->ran(), ElementsAre("b"));
  EXPECT_THAT(LogCapture::instance().take_messages("Node 'a' did not stop"), testing::SizeIs(1));
  // The left-over attempt still refers to release and finished, so the test lets it go and waits
  // for it before these locals disappear.
  release = true;
  while (!finished) std::this_thread::sleep_for(1ms);
}

// An action that needs no waiting completes within a zero time limit, whether or not its thread
// got to run before the run looked: the outcome is the same on every run.
TEST_F(DagRun, AZeroTimeLimitLetsAnActionThatReturnsAtOnceSucceedEveryTime) {
  load({{"a", {}, "act", false, 0, 1}});
  // Repeats the run because a dependence on thread timing would show only now and then. The
  // capture keeps the 1000 "Executing node" lines out of the test output.
  constexpr int kRuns = 1000;
  ::testing::internal::CaptureStdout();
  int failed = 0;
  std::string first_error;
  for (int i = 0; i < kRuns; ++i) {
    auto run = executor_.execute_dag("g", {});
    // Counts each failure but keeps only the first text: the increment is reached only for a
    // failed run, and the old count is 0 just once.
    if (!run.has_value() && failed++ == 0) first_error = run.error().message();
  }
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(failed, 0) << first_error;
  EXPECT_EQ(recorder_->ran().size(), static_cast<std::size_t>(kRuns));
  EXPECT_THAT(LogCapture::instance().take_messages("Node 'a'"), IsEmpty());
}

// The caller's hold goes when the run's work has ended: at once after a run whose attempts all
// ended, only later when an attempt was left running after its time-out.
TEST_F(DagRun, TheHoldIsKeptUntilAnActionLeftBehindEnds) {
  std::atomic<bool> release = false;
  add(std::make_shared<ScriptedAction>("stuck", [&](const Node&, const ValueMap&, std::stop_token) {
    while (!release) std::this_thread::sleep_for(1ms);
    return ValueMap{};
  }));
  // The first node ends normally, so the hold has to outlast a finished attempt as well as the
  // stuck one.
  load({{"quick", {}, "act", false, 30, 1}, {"a", {"quick"}, "stuck", false, 0, 1}},
       {.retry_pause = 1ms, .stop_grace = 20ms});
  std::promise<void> released;
  std::future<void> gone = released.get_future();
  {
    // A shared_ptr calls its deleter even for a null pointer, so the promise is fulfilled exactly
    // when the last copy of the hold goes.
    std::shared_ptr<const void> hold(nullptr, [&](const void*) { released.set_value(); });
    auto run = executor_.execute_dag("g", {}, hold);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message(), "Node execution failed: Node 'a' execution timed out");
  }
  // The test's own copy went with the block above, so whatever still keeps the hold belongs to the
  // run.
  EXPECT_EQ(gone.wait_for(50ms), std::future_status::timeout) << "the left-over attempt holds it";
  release = true;
  // Ten seconds is only a ceiling; the wait returns as soon as the attempt has ended and dropped
  // the hold.
  EXPECT_EQ(gone.wait_for(10s), std::future_status::ready);

  load({{"quick", {}, "act", false, 30, 1}});
  std::promise<void> second;
  std::future<void> second_gone = second.get_future();
  {
    std::shared_ptr<const void> hold(nullptr, [&](const void*) { second.set_value(); });
    ASSERT_OK(executor_.execute_dag("g", {}, hold));
  }
  // Waits for no time at all: with its attempts ended, the run may not keep a copy past its
  // return.
  EXPECT_EQ(second_gone.wait_for(0ms), std::future_status::ready);
}

TEST_F(DagRun, AThrowingActionFailsLikeAnError) {
  // The lambda spells out its return type because its body only throws, and the deduced type would
  // be void.
  add(std::make_shared<ScriptedAction>(
      "throws", [](const Node&, const ValueMap&, std::stop_token) -> nodrin::Result<ValueMap> {
        throw std::runtime_error("bad input");
      }));
  load({{"a", {}, "throws"}});
  auto run = executor_.execute_dag("g", {});
  ASSERT_FALSE(run.has_value());
  EXPECT_THAT(run.error().message(), testing::HasSubstr("bad input"));
}

}  // namespace
