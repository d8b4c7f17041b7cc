#pragma once
// Debug texts of engine values (errors, fields, schemas, dictionaries): a small tree of records,
// tuples, lists and maps rendered either on one line or one member per line, indented by four
// spaces per level. The shapes follow the usual struct notation:
//
//   compact:  Name { a: 1, b: [x, y] }      Some(Plain)      {"k": "v"}
//   pretty:   Name {
//                 a: 1,
//                 b: [
//                     x,
//                     y,
//                 ],
//             }
//
// Thread-safety: nodes are plain values.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrell_core::utils::debug_text {

class Node {
 public:
  enum class Shape { kLeaf, kRecord, kTuple, kList, kMap };

  Shape shape() const { return shape_; }

 private:
  friend Node leaf(std::string text);
  friend Node record(std::string name, std::vector<std::pair<std::string, Node>> fields);
  friend Node tuple(std::string name, std::vector<Node> items);
  friend Node list(std::vector<Node> items);
  friend Node map(std::vector<std::pair<Node, Node>> entries);
  friend void render_into(const Node& node, bool pretty, int indent, std::string& out);

  Shape shape_ = Shape::kLeaf;
  std::string text_;               // leaf text, or the record's / tuple's name
  std::vector<std::string> keys_;  // record member names
  std::vector<Node> items_;        // record members, tuple items, list items, map keys and values
};

/// A value printed as it is (numbers, enumerators, texts that carry their own notation).
Node leaf(std::string text);
/// A string literal: the text in double quotes with quotes, backslashes and control characters
/// escaped.
Node str(std::string_view text);
/// `Name { a: x, b: y }`; a record without members prints as its name alone.
Node record(std::string name, std::vector<std::pair<std::string, Node>> fields);
/// `Name(x, y)`.
Node tuple(std::string name, std::vector<Node> items);
/// `[x, y]`.
Node list(std::vector<Node> items);
/// `{k: v, k2: v2}`.
Node map(std::vector<std::pair<Node, Node>> entries);
/// `Some(x)`.
Node some(Node value);
/// `None`.
Node none();

/// The quoted, escaped form used by `str`.
std::string quote(std::string_view text);

/// Renders on one line (`pretty` false) or one member per line.
std::string render(const Node& node, bool pretty);

}  // namespace vrell_core::utils::debug_text
