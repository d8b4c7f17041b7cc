/*
 * Feeds graph files to DagExecutor's loader and checks what is stored or which error comes back.
 * Texts are put together by node_yaml and graph_yaml, written to a temporary directory by the
 * fixture's write(), and loaded by path. The error cases compare the short message exactly and
 * look for the reader's detail in the full form. The remaining tests cover files that cannot be
 * read, repeated ids, reloading under the same graph name and the replacing of actions.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "nodrin/dag_executor.hpp"
#include "nodrin/tests/test_actions.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using nodrin::DagExecutor;
using nodrin::testing::ScriptedAction;
using platform::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One node in the file's block form; `extra` lines are appended inside the node.
std::string node_yaml(const std::string& id, const std::string& deps,
                      const std::string& action = "act", const std::string& extra = "",
                      const std::string& inputs = "[]", const std::string& outputs = "[]") {
  // The id is used twice, as the id and in the description. Inputs and outputs are pasted in as
  // YAML lists, and extra must be whole lines with four spaces of indentation and a line end. Some
  // error cases search for "timeout: 5", "try_count: 1" and "onfailure: false", so these texts
  // must stay as they are.
  return fmt::format(
      "  - id: {}\n    dependencies: {}\n    inputs: {}\n    outputs: {}\n    action: {}\n"
      "    failure: stop\n    onfailure: false\n    description: step {}\n    timeout: 5\n"
      "    try_count: 1\n{}",
      id, deps, inputs, outputs, action, id, extra);
}

// The name is the key under which the executor stores the graph, so texts built with the default
// replace each other.
std::string graph_yaml(const std::string& nodes, const std::string& name = "g") {
  return fmt::format("name: {}\ndescription: test graph\ntags: [t]\nnodes:\n{}", name, nodes);
}

class GraphFile : public ::testing::Test {
 protected:
  // Registers the action that node_yaml uses by default, so a graph is not refused for its action
  // unless a test wants that. The log line this writes is then dropped.
  GraphFile() {
    executor_.register_action(ScriptedAction::ok("act"));
    LogCapture::instance().take();
  }

  std::string write(const std::string& text, const std::string& name = "graph.yaml") {
    // Binary mode keeps the bytes exactly as given, which the test with invalid UTF-8 depends on.
    // The unnamed stream closes here, so the file is complete before its path is returned.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }

  platform::testing::TempDir dir_;
  DagExecutor executor_;
};

struct LoadErrorCase {
  std::string name;
  std::string yaml;
  std::string message;     // the short form, exactly
  std::string cause_part;  // a part of the full form (the reader's own message), if any
  friend void PrintTo(const LoadErrorCase& c, std::ostream* out) { *out << c.name; }
};

// A case that needs another value in a fixed field cuts the old text out by its length:
// "try_count: 1" has 12 characters and becomes "try_count: 256", one above what 8 bits hold. If
// node_yaml's defaults change, these lengths must change with them.
class GraphFileErrors : public GraphFile, public ::testing::WithParamInterface<LoadErrorCase> {};

TEST_P(GraphFileErrors, ReportTheExactMessageAndStoreNothing) {
  const LoadErrorCase& c = GetParam();
  auto loaded = executor_.load_yaml_file(write(c.yaml));
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), c.message);
  // An empty cause_part means that only the short message is checked.
  if (!c.cause_part.empty()) {
    EXPECT_THAT(loaded.error().to_string(), HasSubstr(c.cause_part));
  }
  // The executor starts without graphs, so an empty map shows that the failed load left nothing
  // behind, even when the text parsed and a later check refused it.
  EXPECT_TRUE(executor_.dags().empty());
}

// A valid pair in which b waits for a, so a case built on it fails only for what surrounds the
// nodes.
const std::string kTwoNodes = node_yaml("a", "[]") + node_yaml("b", "[a]");

// Cases with two mistakes fix the order of the checks: dependencies of all nodes, then actions of
// all nodes, then data types. With an unregistered action on a and a missing dependency on b, the
// error is about b, although a comes first in the file. Within a node, inputs are checked before
// outputs. Type names must match exactly, so 'integer' and 'Float ' are both refused.
INSTANTIATE_TEST_SUITE_P(
    Loader, GraphFileErrors,
    ::testing::Values(
        LoadErrorCase{"NotYaml", "name: [unclosed\n", "Failed to parse YAML", "flow"},
        LoadErrorCase{"EmptyFile", "", "Failed to parse YAML", ""},
        LoadErrorCase{"TopLevelList", "- a\n- b\n", "Failed to parse YAML", "expected a graph"},
        LoadErrorCase{"NoDescription", "name: g\nnodes:\n" + kTwoNodes, "Failed to parse YAML",
                      "missing field `description`"},
        LoadErrorCase{"NodeWithoutDependencies",
                      graph_yaml("  - id: a\n    inputs: []\n    outputs: []\n    action: act\n"
                                 "    failure: x\n    onfailure: false\n    description: d\n"
                                 "    timeout: 1\n    try_count: 1\n"),
                      "Failed to parse YAML", "nodes[0]: missing field `dependencies`"},
        LoadErrorCase{
            "TryCountOutOfRange",
            graph_yaml(node_yaml("a", "[]").replace(node_yaml("a", "[]").find("try_count: 1"), 12,
                                                    "try_count: 256")),
            "Failed to parse YAML", "nodes[0].try_count"},
        LoadErrorCase{
            "NegativeTimeout",
            graph_yaml(node_yaml("a", "[]").replace(node_yaml("a", "[]").find("timeout: 5"), 10,
                                                    "timeout: -1")),
            "Failed to parse YAML", "nodes[0].timeout"},
        LoadErrorCase{
            "OnFailureNotBoolean",
            graph_yaml(node_yaml("a", "[]").replace(node_yaml("a", "[]").find("onfailure: false"),
                                                    16, "onfailure: maybe")),
            "Failed to parse YAML", "expected a boolean"},
        LoadErrorCase{"RepeatedKey", graph_yaml(node_yaml("a", "[]", "act", "    action: act\n")),
                      "Failed to parse YAML", "nodes[0].action: duplicate field"},
        LoadErrorCase{"DependenciesNotAList", graph_yaml(node_yaml("a", "{x: 1}")),
                      "Failed to parse YAML", "nodes[0].dependencies"},
        LoadErrorCase{"DefaultAsUntaggedMapping",
                      graph_yaml(node_yaml("a", "[]", "act", "",
                                           "[{name: n, type: Integer, default: {x: 1}}]")),
                      "Failed to parse YAML", "nodes[0].inputs[0].default"},
        LoadErrorCase{"DefaultWithUnknownTag",
                      graph_yaml(node_yaml("a", "[]", "act", "",
                                           "[{name: n, type: Integer, default: !Decimal 4}]")),
                      "Failed to parse YAML", "unknown variant tag `!Decimal`"},
        LoadErrorCase{"MissingDependency",
                      graph_yaml(node_yaml("a", "[]") + node_yaml("b", "[ghost]")),
                      "Dependency 'ghost' for node 'b' not found.", ""},
        LoadErrorCase{"MissingDependencyBeforeUnregisteredAction",
                      graph_yaml(node_yaml("a", "[]", "nobody") + node_yaml("b", "[ghost]")),
                      "Dependency 'ghost' for node 'b' not found.", ""},
        LoadErrorCase{"UnregisteredAction",
                      graph_yaml(node_yaml("a", "[]") + node_yaml("b", "[a]", "nobody")),
                      "Action 'nobody' for node 'b' is not registered.", ""},
        LoadErrorCase{"UnregisteredActionBeforeBadType",
                      graph_yaml(node_yaml("a", "[]", "act", "", "[{name: n, type: Text}]") +
                                 node_yaml("b", "[a]", "nobody")),
                      "Action 'nobody' for node 'b' is not registered.", ""},
        LoadErrorCase{"LowerCaseInputType",
                      graph_yaml(node_yaml("a", "[]", "act", "", "[{name: n, type: integer}]")),
                      "Unsupported data type 'integer' in inputs for node 'a'.", ""},
        LoadErrorCase{
            "PaddedOutputType",
            graph_yaml(node_yaml("a", "[]", "act", "", "[]", "[{name: n, type: 'Float '}]")),
            "Unsupported data type 'Float ' in outputs for node 'a'.", ""},
        LoadErrorCase{"InputCheckedBeforeOutputOfSameNode",
                      graph_yaml(node_yaml("a", "[]", "act", "", "[{name: i, type: Bool}]",
                                           "[{name: o, type: Date}]")),
                      "Unsupported data type 'Bool' in inputs for node 'a'.", ""},
        LoadErrorCase{"SelfDependency", graph_yaml(node_yaml("a", "[a]")),
                      "The graph is not a DAG as it contains cycles.", ""},
        LoadErrorCase{"TwoNodeCycle", graph_yaml(node_yaml("a", "[b]") + node_yaml("b", "[a]")),
                      "The graph is not a DAG as it contains cycles.", ""}),
    [](const auto& info) { return info.param.name; });

// The caller gets the system's bare text, while the log line puts "Failed to open file: " in front
// of it.
TEST_F(GraphFile, MissingFileIsTheSystemErrorAndLogged) {
  auto loaded = executor_.load_yaml_file((dir_ / "absent.yaml").string());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "No such file or directory");
  EXPECT_THAT(LogCapture::instance().take_messages("Failed to open"),
              ElementsAre("Failed to open file: No such file or directory"));
}

TEST_F(GraphFile, UnreadableContentIsAReadFailure) {
  // E9 opens a three-byte sequence in UTF-8, but a line end follows it. It stands in a YAML
  // comment, so the graph itself is in order and the refusal must come from reading the text,
  // before any parsing.
  const std::string not_utf8 = write(graph_yaml(kTwoNodes) + "# caf\xE9\n");
  auto loaded = executor_.load_yaml_file(not_utf8);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "Failed to read file");
  EXPECT_THAT(loaded.error().to_string(), HasSubstr("UTF-8"));

  // A directory exists, so the error is not the one for a missing file; it counts as a read
  // failure and keeps its cause.
  auto directory = executor_.load_yaml_file(dir_.path().string());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().message(), "Failed to read file");
  EXPECT_NE(directory.error().cause(), nullptr);
}

// Unknown keys are placed at three levels: owner in the graph, colour in the node and hint in the
// input. The head is written by hand because graph_yaml would add tags.
TEST_F(GraphFile, LoadsWithoutTagsAndIgnoresUnknownKeys) {
  const std::string text = "name: g\ndescription: d\nowner: someone\nnodes:\n" +
                           node_yaml("a", "[]", "act", "    colour: blue\n",
                                     "[{name: n, type: Integer, default: !Integer 42, hint: x}]");
  ASSERT_OK(executor_.load_yaml_file(write(text)));
  const nodrin::BuiltGraph& built = executor_.dags().at("g");
  // Ends the test on a wrong count, since the lines below index the first node.
  ASSERT_EQ(built.nodes.size(), 1u);
  EXPECT_EQ(built.nodes[0].inputs[0].default_value, nodrin::DataValue(std::int64_t{42}));
  // The 5 and the 1 below are the fixed values that node_yaml writes.
  EXPECT_EQ(built.nodes[0].timeout, 5u);
  EXPECT_EQ(built.nodes[0].try_count, 1u);
  EXPECT_FALSE(built.nodes[0].onfailure);
}

TEST_F(GraphFile, RepeatedIdsPointAtTheLaterNode) {
  // a(0) b(1) a(2, depends on b) c(3, depends on a): "a" is vertex 2.
  const std::string text = graph_yaml(node_yaml("a", "[]") + node_yaml("b", "[]") +
                                      node_yaml("a", "[b]") + node_yaml("c", "[a]"));
  ASSERT_OK(executor_.load_yaml_file(write(text)));
  const nodrin::BuiltGraph& built = executor_.dags().at("g");
  // An id maps to one vertex and the later node wins, yet both nodes named a stay in the graph.
  EXPECT_EQ(built.ids.at("a"), 2u);
  // Vertex 0 can no longer be reached by name, so no edge starts or ends there.
  EXPECT_TRUE(built.graph.predecessors(0).empty());
  EXPECT_TRUE(built.graph.successors(0).empty());
  // The dependency of c on "a" leads to vertex 2 and not to vertex 0.
  EXPECT_THAT(std::vector<std::size_t>(built.graph.predecessors(3).begin(),
                                       built.graph.predecessors(3).end()),
              ElementsAre(2u));
  // The edge from b also ends at vertex 2, the node that listed b as its dependency.
  EXPECT_THAT(
      std::vector<std::size_t>(built.graph.successors(1).begin(), built.graph.successors(1).end()),
      ElementsAre(2u));
}

// The three files have different names but the same graph name g, and the graph name decides what
// is replaced.
TEST_F(GraphFile, ReloadReplacesAndAFailedLoadKeepsTheEarlierGraph) {
  ASSERT_OK(executor_.load_yaml_file(write(graph_yaml(node_yaml("a", "[]")), "one.yaml")));
  ASSERT_OK(executor_.load_yaml_file(write(graph_yaml(kTwoNodes), "two.yaml")));
  EXPECT_EQ(executor_.dags().at("g").nodes.size(), 2u);

  // A node that depends on itself parses well and fails only at the cycle check, so this load gets
  // far before it is refused.
  auto broken = executor_.load_yaml_file(write(graph_yaml(node_yaml("a", "[a]")), "three.yaml"));
  EXPECT_FALSE(broken.has_value());
  // Still the two nodes of the second file: a graph is replaced only once the new one has passed
  // its checks.
  EXPECT_EQ(executor_.dags().at("g").nodes.size(), 2u);
}

TEST_F(GraphFile, RegistrationLogsTheQuotedNameAndReplaces) {
  // Both actions share one name, and it contains quotation marks so that the escaping in the log
  // line can be seen.
  auto first = ScriptedAction::ok("walk \"x\"");
  auto second = ScriptedAction::ok("walk \"x\"");
  executor_.register_action(first);
  executor_.register_action(second);
  // Each registration writes its own line, the replacing one included, with the inner quotes
  // escaped by a backslash.
  EXPECT_THAT(LogCapture::instance().take_messages("Registered"),
              ElementsAre("Registered action: \"walk \\\"x\\\"\"",
                          "Registered action: \"walk \\\"x\\\"\""));
  // Compares addresses, because the names are equal and only identity tells the second action from
  // the first.
  EXPECT_EQ(executor_.actions().at("walk \"x\"").get(), second.get());
}

}  // namespace
