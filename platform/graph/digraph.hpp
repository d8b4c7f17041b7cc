#pragma once
// A small directed graph over dense vertex numbers, with topological order and cycle detection.
// Vertices are numbered 0, 1, 2, ... in the order they are added; each vertex keeps its outgoing
// and incoming edges in insertion order, and an edge listed twice is kept twice.
//
// Thread-safety: const members may be called from any number of threads at once; mutation needs
// exclusive access.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace platform::graph {

using Vertex = std::size_t;

class Digraph {
 public:
  Digraph() = default;

  /// Adds a vertex and returns its number (the number of vertices before the call).
  Vertex add_vertex();

  /// Adds an edge from `from` to `to`. Requires: both vertices exist.
  void add_edge(Vertex from, Vertex to);

  std::size_t vertex_count() const { return out_.size(); }
  std::size_t edge_count() const { return edge_count_; }

  /// Targets of the edges leaving `v`, in insertion order. Requires: `v` exists.
  std::span<const Vertex> successors(Vertex v) const { return out_[v]; }

  /// Sources of the edges entering `v`, in insertion order. Requires: `v` exists.
  std::span<const Vertex> predecessors(Vertex v) const { return in_[v]; }

 private:
  std::vector<std::vector<Vertex>> out_;
  std::vector<std::vector<Vertex>> in_;
  std::size_t edge_count_ = 0;
};

/// A topological order (every edge goes from an earlier to a later vertex), preferring the
/// smallest ready vertex at each step; absent when the graph holds a directed cycle (a self-loop
/// included).
std::optional<std::vector<Vertex>> topological_order(const Digraph& graph);

/// True when the graph holds a directed cycle.
bool has_cycle(const Digraph& graph);

}  // namespace platform::graph
