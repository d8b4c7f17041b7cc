/*
 * Builds trees of debug nodes and renders them as text. The builder functions fill one common node
 * type, storing members in a shape-specific layout that `render_into` must read back the same way.
 * Rendering recurses over the tree and appends to a single string, passing the indentation level
 * down.
 */
#include "vrell_core/utils/debug_text.hpp"

#include "platform/text/quote.hpp"

namespace vrell_core::utils::debug_text {

Node leaf(std::string text) {
  Node node;
  node.shape_ = Node::Shape::kLeaf;
  node.text_ = std::move(text);
  return node;
}

Node str(std::string_view text) { return leaf(quote(text)); }

// `keys_` and `items_` grow together, so entry i of one belongs to entry i of the other. The
// renderer relies on their equal length.
Node record(std::string name, std::vector<std::pair<std::string, Node>> fields) {
  Node node;
  node.shape_ = Node::Shape::kRecord;
  node.text_ = std::move(name);
  for (auto& [key, value] : fields) {
    node.keys_.push_back(std::move(key));
    node.items_.push_back(std::move(value));
  }
  return node;
}

Node tuple(std::string name, std::vector<Node> items) {
  Node node;
  node.shape_ = Node::Shape::kTuple;
  node.text_ = std::move(name);
  node.items_ = std::move(items);
  return node;
}

Node list(std::vector<Node> items) {
  Node node;
  node.shape_ = Node::Shape::kList;
  node.items_ = std::move(items);
  return node;
}

// Keys and values alternate in `items_`: entry i has its key at 2i and its value at 2i+1. Two
// entries therefore take four items.
Node map(std::vector<std::pair<Node, Node>> entries) {
  Node node;
  node.shape_ = Node::Shape::kMap;
  for (auto& [key, value] : entries) {
    node.items_.push_back(std::move(key));
    node.items_.push_back(std::move(value));
  }
  return node;
}

Node some(Node value) {
  std::vector<Node> items;
  items.push_back(std::move(value));
  return tuple("Some", std::move(items));
}

Node none() { return leaf("None"); }

std::string quote(std::string_view text) { return platform::text::debug_quoted(text); }

namespace {

void newline(int indent, std::string& out) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * 4, ' ');
}

// A leaf that spans several lines keeps its inner lines at the current indentation.
void append_leaf(const std::string& text, bool pretty, int indent, std::string& out) {
  // In compact form a leaf's own line breaks are copied unchanged; only the pretty form re-indents
  // them.
  if (!pretty || text.find('\n') == std::string::npos) {
    out += text;
    return;
  }
  for (char c : text) {
    if (c == '\n') {
      newline(indent, out);
    } else {
      out += c;
    }
  }
}

}  // namespace

void render_into(const Node& node, bool pretty, int indent, std::string& out) {
  using Shape = Node::Shape;
  if (node.shape_ == Shape::kLeaf) {
    append_leaf(node.text_, pretty, indent, out);
    return;
  }
  const bool is_map = node.shape_ == Shape::kMap;
  // Counts members, not nodes, since each map entry takes two items.
  const std::size_t count = is_map ? node.items_.size() / 2 : node.items_.size();
  const char* open = "[";
  const char* close = "]";
  if (node.shape_ == Shape::kRecord) {
    out += node.text_;
    // An empty record prints its name without braces, whereas an empty tuple goes on to print
    // `Name()`.
    if (count == 0) return;
    open = " {";
    close = "}";
  } else if (node.shape_ == Shape::kTuple) {
    out += node.text_;
    open = "(";
    close = ")";
  } else if (is_map) {
    open = "{";
    close = "}";
  }
  out += open;
  if (count == 0) {
    out += close;
    return;
  }
  // Compact records alone have inner spaces: `Name { a: 1 }`, against `Name(x)` and `[x]`.
  if (!pretty && node.shape_ == Shape::kRecord) out += ' ';
  for (std::size_t i = 0; i < count; ++i) {
    if (pretty) {
      newline(indent + 1, out);
    } else if (i > 0) {
      out += ", ";
    }
    if (node.shape_ == Shape::kRecord) {
      out += node.keys_[i];
      out += ": ";
      // Passing the deeper level puts a nested value's closing bracket in line with its own
      // member. In a top-level record, a list's items sit at 8 spaces and its `]` at 4.
      render_into(node.items_[i], pretty, indent + 1, out);
    } else if (is_map) {
      render_into(node.items_[2 * i], pretty, indent + 1, out);
      out += ": ";
      render_into(node.items_[2 * i + 1], pretty, indent + 1, out);
    } else {
      render_into(node.items_[i], pretty, indent + 1, out);
    }
    // The pretty form puts a comma after the last member too; the compact form only separates
    // members.
    if (pretty) out += ',';
  }
  if (pretty) {
    newline(indent, out);
  } else if (node.shape_ == Shape::kRecord) {
    out += ' ';
  }
  out += close;
}

std::string render(const Node& node, bool pretty) {
  std::string out;
  render_into(node, pretty, 0, out);
  return out;
}

}  // namespace vrell_core::utils::debug_text
