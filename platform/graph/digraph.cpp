/*
 * Stores each edge twice, under its source and under its target, and derives orders from both
 * lists: incoming edges give the starting counts, outgoing ones lower them. The cycle test
 * computes a whole order and checks whether one exists.
 */
#include "platform/graph/digraph.hpp"

#include <cassert>
#include <functional>
#include <queue>

namespace platform::graph {

Vertex Digraph::add_vertex() {
  out_.emplace_back();
  in_.emplace_back();
  return out_.size() - 1;
}

void Digraph::add_edge(Vertex from, Vertex to) {
  assert(from < out_.size() && to < out_.size());
  out_[from].push_back(to);
  in_[to].push_back(from);
  ++edge_count_;
}

std::optional<std::vector<Vertex>> topological_order(const Digraph& graph) {
  // Kahn's algorithm; counting edges (not distinct predecessors) keeps repeated edges right.
  const std::size_t n = graph.vertex_count();
  std::vector<std::size_t> waiting(n);
  // std::greater turns the queue into a min-heap, so top() is the smallest ready vertex.
  std::priority_queue<Vertex, std::vector<Vertex>, std::greater<>> ready;
  for (Vertex v = 0; v < n; ++v) {
    waiting[v] = graph.predecessors(v).size();
    if (waiting[v] == 0) ready.push(v);
  }
  std::vector<Vertex> order;
  order.reserve(n);
  while (!ready.empty()) {
    Vertex v = ready.top();
    ready.pop();
    order.push_back(v);
    for (Vertex next : graph.successors(v)) {
      // An edge listed twice was counted twice and is subtracted twice, so the vertex becomes
      // ready once, at its last incoming edge.
      if (--waiting[next] == 0) ready.push(next);
    }
  }
  // Vertices on a cycle, or reachable from one, keep a count above zero and are not placed.
  if (order.size() != n) return std::nullopt;
  return order;
}

bool has_cycle(const Digraph& graph) { return !topological_order(graph).has_value(); }

}  // namespace platform::graph
