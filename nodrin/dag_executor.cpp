/*
 * Loads task graphs from YAML files and keeps them beside the registered actions. A file passes
 * through reading, parsing, graph building, action and type checks and a cycle test, and is stored
 * only after the last of them. Actions must be registered before a graph that names them is
 * loaded. The first check that fails decides the error returned.
 */
#include "nodrin/dag_executor.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "nodrin/quote.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"
#include "platform/text/utf8.hpp"

namespace nodrin {
namespace {

constexpr std::string_view kTarget = "nodrin";

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Reads the whole file as text; open failures are told apart because they are reported as the
// system error itself.
Result<std::string> read_graph_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // The text is taken before logging, since the log call may change errno.
    const std::string text = errno_text(errno);
    ZORV_ERROR(kTarget, "Failed to open file: {}", text);
    return std::unexpected(Error(text));
  }
  std::string contents;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(Error("Failed to read file", Error(errno_text(error))));
    }
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked on the whole contents, since a multi-byte character may straddle two 8192-byte reads.
  if (!platform::text::is_valid_utf8(contents)) {
    return std::unexpected(
        Error("Failed to read file", Error("stream did not contain valid UTF-8")));
  }
  return contents;
}

// Needs the complete id map, so that a node may depend on one listed after it in the file.
Result<void> check_dependencies(const BuiltGraph& built) {
  for (const Node& node : built.nodes) {
    for (const std::string& dependency : node.dependencies) {
      if (!built.ids.contains(dependency)) {
        return std::unexpected(
            Error(fmt::format("Dependency '{}' for node '{}' not found.", dependency, node.id)));
      }
    }
  }
  return {};
}

Result<void> check_types(const Node& node, const std::vector<IOField>& fields,
                         std::string_view which) {
  for (const IOField& field : fields) {
    if (field.type != "Integer" && field.type != "String" && field.type != "Float") {
      return std::unexpected(Error(fmt::format("Unsupported data type '{}' in {} for node '{}'.",
                                               field.type, which, node.id)));
    }
  }
  return {};
}

}  // namespace

void DagExecutor::register_action(std::shared_ptr<NodeAction> action) {
  // The name is copied out before the action pointer is moved into the map.
  std::string name = action->name();
  ZORV_INFO(kTarget, "Registered action: {}", quoted(name));
  actions_.insert_or_assign(std::move(name), std::move(action));
}

Result<void> validate_node_actions(const DagExecutor& executor, const std::vector<Node>& nodes) {
  for (const Node& node : nodes) {
    if (!executor.actions().contains(node.action)) {
      return std::unexpected(
          Error(fmt::format("Action '{}' for node '{}' is not registered.", node.action, node.id)));
    }
  }
  return {};
}

Result<void> validate_io_data_types(const std::vector<Node>& nodes) {
  for (const Node& node : nodes) {
    ZORV_TRY(check_types(node, node.inputs, "inputs"));
    ZORV_TRY(check_types(node, node.outputs, "outputs"));
  }
  return {};
}

// Works in three passes: a vertex for each node, then the dependency check, then the edges. The
// check has to precede the edges, because it guarantees that the at() lookups find their ids. If b
// lists a, and they are vertices 0 (a) and 1 (b), the edge runs 0 to 1. When an id is repeated,
// each node still gets a vertex, but edges naming that id use the last one.
Result<BuiltGraph> build_graph(std::string name, std::vector<Node> nodes) {
  BuiltGraph built;
  built.name = std::move(name);
  built.nodes = std::move(nodes);
  for (const Node& node : built.nodes)
    built.ids.insert_or_assign(node.id, built.graph.add_vertex());
  ZORV_TRY(check_dependencies(built));
  for (const Node& node : built.nodes) {
    for (const std::string& dependency : node.dependencies) {
      built.graph.add_edge(built.ids.at(dependency), built.ids.at(node.id));
    }
  }
  return built;
}

Result<void> DagExecutor::load_yaml_file(const std::string& path) {
  ZORV_ASSIGN_OR_RETURN(std::string text, read_graph_file(path));
  auto parsed = parse_graph_yaml(text);
  // The parser's own message is kept as the cause under a fixed outer message.
  if (!parsed) return std::unexpected(Error("Failed to parse YAML", std::move(parsed).error()));

  ZORV_ASSIGN_OR_RETURN(BuiltGraph built,
                        build_graph(std::move(parsed->name), std::move(parsed->nodes)));
  ZORV_TRY(validate_node_actions(*this, built.nodes));
  ZORV_TRY(validate_io_data_types(built.nodes));
  // Needed here because build_graph accepts cycles.
  if (platform::graph::has_cycle(built.graph)) {
    return std::unexpected(Error("The graph is not a DAG as it contains cycles."));
  }
  // The key is a separate copy because the graph, its own name included, is moved into the map in
  // the same call.
  std::string name = built.name;
  dags_.insert_or_assign(std::move(name), std::move(built));
  return {};
}

}  // namespace nodrin
