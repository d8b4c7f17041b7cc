#pragma once
// The records of a task-graph file: a graph of nodes, each naming its action, its dependencies,
// its declared inputs and outputs, a time limit per attempt and a budget of attempts.
//
// Thread-safety: plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nodrin/data_value.hpp"
#include "nodrin/error.hpp"

namespace nodrin {

/// A declared input or output of a node. Only `type` is checked (on load).
struct IOField {
  std::string name;
  std::optional<std::string> description;
  std::string type;  // "Integer", "String" or "Float"
  std::optional<std::string> reference;
  std::optional<DataValue> default_value;  // the file's key "default"

  bool operator==(const IOField&) const = default;
};

/// One step of a graph.
struct Node {
  std::string id;
  std::vector<std::string> dependencies;  // ids of the nodes that must finish first
  std::vector<IOField> inputs;
  std::vector<IOField> outputs;
  std::string action;  // name of a registered action
  std::string failure;
  bool onfailure = false;  // true: retry, then record the failure and go on
  std::string description;
  std::uint64_t timeout = 0;   // seconds per attempt
  std::uint8_t try_count = 0;  // most attempts

  bool operator==(const Node&) const = default;
};

/// A whole graph file.
struct Graph {
  std::vector<Node> nodes;  // file order decides vertex numbers and tie-breaks
  std::string name;
  std::string description;
  std::optional<std::vector<std::string>> tags;

  bool operator==(const Graph&) const = default;
};

/// Parses one YAML document as a Graph. Keys match exactly; unknown keys are ignored; a missing
/// required key, a repeated key, a value of the wrong kind, a number out of range or an invalid
/// value tag fails with a message naming the key and its position in the text.
Result<Graph> parse_graph_yaml(std::string_view text);

}  // namespace nodrin
