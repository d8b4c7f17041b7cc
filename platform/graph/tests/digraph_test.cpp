/*
 * Checks Digraph and its topological order on small graphs. A table of shapes, some cyclic, is
 * tested by a property that an order must have, while two single tests fix exact results: the
 * insertion order of edges and the choice of the smallest ready vertex.
 */
#include "platform/graph/digraph.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using platform::graph::Digraph;
using platform::graph::Vertex;

struct GraphCase {
  std::string name;
  std::size_t vertices;
  std::vector<std::pair<Vertex, Vertex>> edges;
  bool cyclic;
  // gtest finds this by argument-dependent lookup and prints the name in place of the object's raw
  // bytes.
  friend void PrintTo(const GraphCase& c, std::ostream* out) { *out << c.name; }
};

Digraph build(const GraphCase& c) {
  Digraph g;
  // All vertices come first, because add_edge requires both ends to exist.
  for (std::size_t i = 0; i < c.vertices; ++i) g.add_vertex();
  for (auto [from, to] : c.edges) g.add_edge(from, to);
  return g;
}

class DigraphCycles : public ::testing::TestWithParam<GraphCase> {};

TEST_P(DigraphCycles, OrderRespectsEveryEdgeOrIsAbsent) {
  const GraphCase& c = GetParam();
  Digraph g = build(c);
  auto order = platform::graph::topological_order(g);
  EXPECT_EQ(platform::graph::has_cycle(g), c.cyclic);
  ASSERT_EQ(order.has_value(), !c.cyclic);
  // Cyclic cases are finished here, as they have no order to examine.
  if (!order) return;
  ASSERT_EQ(order->size(), c.vertices);
  std::vector<std::size_t> position(c.vertices);
  // Inverts the order: {1, 2, 3, 0} gives vertex 0 position 3. Comparing positions accepts any
  // valid order instead of one particular one.
  for (std::size_t i = 0; i < order->size(); ++i) position[(*order)[i]] = i;
  for (auto [from, to] : c.edges) EXPECT_LT(position[from], position[to]) << from << "->" << to;
}

// In CycleBehindAcyclicPart 0 and 1 can be placed, but 2 still waits for the edge from 4. In
// SelfLoop vertex 1 waits for itself after 0 is placed.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DigraphCycles,
    ::testing::Values(
        GraphCase{"Empty", 0, {}, false}, GraphCase{"LoneVertices", 3, {}, false},
        GraphCase{"Chain", 3, {{0, 1}, {1, 2}}, false},
        GraphCase{"ChainAddedBackwards", 3, {{2, 1}, {1, 0}}, false},
        GraphCase{"Diamond", 4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, false},
        GraphCase{"RepeatedEdge", 2, {{0, 1}, {0, 1}}, false},
        GraphCase{"SelfLoop", 2, {{0, 1}, {1, 1}}, true},
        GraphCase{"TwoCycle", 2, {{0, 1}, {1, 0}}, true},
        GraphCase{"CycleBehindAcyclicPart", 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 2}}, true},
        GraphCase{"CycleInSecondComponent", 4, {{0, 1}, {2, 3}, {3, 2}}, true}),
    [](const auto& info) { return info.param.name; });

TEST(Digraph, KeepsEdgesInInsertionOrderBothWays) {
  Digraph g;
  for (int i = 0; i < 4; ++i) g.add_vertex();
  g.add_edge(0, 3);
  g.add_edge(0, 1);
  g.add_edge(2, 1);
  g.add_edge(0, 1);
  // The repeated edge 0 to 1 shows up twice in both directions, and in edge_count.
  EXPECT_EQ(std::vector<Vertex>(g.successors(0).begin(), g.successors(0).end()),
            (std::vector<Vertex>{3, 1, 1}));
  EXPECT_EQ(std::vector<Vertex>(g.predecessors(1).begin(), g.predecessors(1).end()),
            (std::vector<Vertex>{0, 2, 0}));
  EXPECT_EQ(g.edge_count(), 4u);
}

TEST(Digraph, OrderPrefersTheSmallestReadyVertex) {
  Digraph g;
  for (int i = 0; i < 4; ++i) g.add_vertex();
  g.add_edge(3, 0);
  auto order = platform::graph::topological_order(g);
  ASSERT_TRUE(order);
  // Vertex 0 is the smallest but waits for 3, so 1, 2 and 3 go first.
  EXPECT_EQ(*order, (std::vector<Vertex>{1, 2, 3, 0}));
}

}  // namespace
