// Graph levels under construction: the in-memory storage and its distances, the neighbour heap's
// array rules, connect / prune / insert, and the level statistics.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/testing/assert.hpp"
#include "vrell_index/tests/graph_fixtures.hpp"
#include "vrell_index/vector/graph/builder.hpp"
#include "vrell_index/vector/graph/heap.hpp"
#include "vrell_linalg/distance/cosine.hpp"
#include "vrell_linalg/distance/dot.hpp"
#include "vrell_linalg/distance/l2.hpp"

namespace vrell_index::vector::graph {
namespace {

using builder::GraphBuilder;
using storage::DistanceType;
using testing::memory_storage;
using vrell_core::error::ErrorKind;

// Checks graph construction from the bottom up, on vectors few enough to work out by hand. A
// storage hands out a calculator bound to one query, heap functions keep a plain vector of nodes
// with the farthest in front, and a level builder connects and prunes nodes held that way. The two
// helpers here reduce a node array to distances or ids without reordering it, so expectations can
// pin the exact array layout. In the builder tests a node has to be inserted before it can be
// connected or pruned.
std::vector<float> dists(const std::vector<OrderedNode>& nodes) {
  std::vector<float> out;
  for (const auto& n : nodes) out.push_back(n.dist);
  return out;
}

std::vector<std::uint32_t> ids(const std::vector<OrderedNode>& nodes) {
  std::vector<std::uint32_t> out;
  for (const auto& n : nodes) out.push_back(n.id);
  return out;
}

TEST(InMemoryVectorStorage, RowsAndRowIds) {
  const auto storage = memory_storage({0, 1, 2, 3, 4, 5}, 2);
  EXPECT_EQ(storage->len(), 3U);
  EXPECT_FALSE(storage->is_empty());
  EXPECT_EQ(std::vector<std::uint64_t>(storage->row_ids().begin(), storage->row_ids().end()),
            (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_TRUE(memory_storage({}, 2)->is_empty());
}

// The view is refused when the storage is made and the one-value query when the calculator is
// made, but a bad id fails at the distance call: two rows leave ids 0 and 1, so 2 is refused even
// beside a valid 0.
TEST(InMemoryVectorStorage, RefusesTransposedViewsAndBadQueries) {
  auto array = vrell_linalg::testing::float_array<arrow::FloatType>({1, 2, 3, 4});
  EXPECT_ERROR_CODE(
      memory::InMemoryVectorStorage::make(
          std::make_shared<const memory::Matrix>(array, 2, /*transpose=*/true), DistanceType::L2),
      ErrorKind::InvalidInput);
  const auto storage = memory_storage({1, 2, 3, 4}, 2);
  const std::vector<float> short_query{1};
  EXPECT_ERROR_CODE(storage->dist_calculator(short_query), ErrorKind::InvalidInput);
  const std::vector<float> query{0, 0};
  ASSERT_OK_AND_ASSIGN(const auto calc, storage->dist_calculator(query));
  const std::vector<std::uint32_t> beyond{0, 2};
  EXPECT_ERROR_CONTAINS(calc->distance(beyond), "vector id 2 is out of range");
}

struct MetricCase {
  std::string name;
  DistanceType type;
  float (*kernel)(std::span<const float>, std::span<const float>);
};

class DistanceByMetric : public ::testing::TestWithParam<MetricCase> {};

// The ids are unsorted and 0 appears twice, which pins one result per requested id, in request
// order. Equality is exact, so the calculator has to reach the same float as the kernel.
TEST_P(DistanceByMetric, EqualsTheKernelWithTheQueryFirst) {
  const std::vector<float> values{1, 2, 3, -1, 0.5F, 4, 2, 2, 2};
  const auto storage = memory_storage(values, 3, GetParam().type);
  const std::vector<float> query{0.25F, -2, 1};
  ASSERT_OK_AND_ASSIGN(const auto calc, storage->dist_calculator(query));
  const std::vector<std::uint32_t> order{2, 0, 1, 0};
  ASSERT_OK_AND_ASSIGN(const auto got, calc->distance(order));
  ASSERT_EQ(got.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::span<const float> row(values.data() + order[i] * 3, 3);
    EXPECT_EQ(got[i], GetParam().kernel(query, row)) << "id " << order[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Metrics, DistanceByMetric,
    ::testing::Values(
        MetricCase{"L2", DistanceType::L2, vrell_linalg::distance::l2::l2},
        MetricCase{"Cosine", DistanceType::Cosine, vrell_linalg::distance::cosine::cosine_distance},
        MetricCase{"Dot", DistanceType::Dot, vrell_linalg::distance::dot::dot_distance}),
    [](const auto& info) { return info.param.name; });

struct HeapCase {
  std::string name;
  std::vector<float> pushes;
  std::vector<float> array;   // after the pushes
  std::size_t pops = 0;       // then this many pops
  std::vector<float> popped;  // what they returned
  std::vector<float> after;   // the array left
};

class NeighborHeap : public ::testing::TestWithParam<HeapCase> {};

TEST_P(NeighborHeap, KeepsTheArrayOrderOfItsRules) {
  const auto& c = GetParam();
  std::vector<OrderedNode> h;
  for (std::size_t i = 0; i < c.pushes.size(); ++i) {
    heap::push(h, {static_cast<std::uint32_t>(i), c.pushes[i]});
  }
  EXPECT_EQ(dists(h), c.array);
  std::vector<float> popped;
  for (std::size_t i = 0; i < c.pops; ++i) {
    const auto top = heap::pop(h);
    // PopAll asks for three pops from two entries; the last returns nothing and adds nothing to
    // `popped`.
    if (top) popped.push_back(top->dist);
  }
  EXPECT_EQ(popped, c.popped);
  EXPECT_EQ(dists(h), c.after);
  auto sorted = dists(heap::sorted_copy(h));
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
}

// A pushed entry climbs while it is larger than its parent: 1, 2, 3 goes [1], [2, 1], [3, 1, 2].
// In PopOneChildAtTheBottom, removing 5 brings the last entry to the root as [3, 4, 2, 1]; 4 rises
// above it and 3 stays over its lone child 1, giving [4, 3, 2, 1].
INSTANTIATE_TEST_SUITE_P(
    Cases, NeighborHeap,
    ::testing::Values(
        HeapCase{"ThreeOneTwo", {3, 1, 2}, {3, 1, 2}, 0, {}, {3, 1, 2}},
        HeapCase{"Ascending", {1, 2, 3}, {3, 1, 2}, 0, {}, {3, 1, 2}},
        HeapCase{"PopGoesToTheBottom", {1, 2, 3, 4}, {4, 3, 2, 1}, 1, {4}, {3, 1, 2}},
        HeapCase{"PopAll", {5, 4}, {5, 4}, 3, {5, 4}, {}},
        HeapCase{"PopOneChildAtTheBottom", {1, 2, 3, 4, 5}, {5, 4, 2, 1, 3}, 1, {5}, {4, 3, 2, 1}},
        HeapCase{"EqualDistancesStay", {1, 1, 1}, {1, 1, 1}, 1, {1}, {1, 1}}),
    [](const auto& info) { return info.param.name; });

TEST(NeighborHeap, SortedCopyAndHeapifyOrderNearestFirst) {
  std::vector<OrderedNode> h;
  for (const float d : {3.0F, 1.0F, 2.0F}) heap::push(h, {static_cast<std::uint32_t>(d), d});
  EXPECT_EQ(ids(heap::sorted_copy(h)), (std::vector<std::uint32_t>{1, 2, 3}));
  std::vector<OrderedNode> array{{0, 0.5F}, {1, 1.5F}, {2, 2.5F}, {3, 3.5F}};
  // Parents are settled from the back: 3.5 passes 1.5, then 0.5 sinks below 3.5 and 1.5. Pushing
  // the same values one by one would give {3.5, 2.5, 1.5, 0.5}, so the two are not interchangeable
  // where array order matters.
  heap::heapify(array);
  EXPECT_EQ(dists(array), (std::vector<float>{3.5F, 1.5F, 2.5F, 0.5F}));
  EXPECT_FALSE(heap::pop(h = {}).has_value());
}

// Squared L2 distances from point 0 are 1, 9 and 36, which the tests below rely on. Each test gets
// a fresh fixture, whose level has vectors but no nodes until insert is called.
class GraphBuilderTest : public ::testing::Test {
 protected:
  // Four points on a line: 0, 1, 3, 6.
  GraphBuilder level{memory_storage({0, 1, 3, 6}, 1)};
};

TEST_F(GraphBuilderTest, ConnectStoresOneDistanceBothWays) {
  level.insert(0);
  level.insert(2);
  ASSERT_OK(level.connect(0, 2));
  ASSERT_EQ(level.heap(0)->size(), 1U);
  EXPECT_EQ(level.heap(0)->front().id, 2U);
  EXPECT_EQ(level.heap(0)->front().dist, 9.0F);
  EXPECT_EQ(level.heap(2)->front().id, 0U);
  EXPECT_EQ(level.heap(2)->front().dist, 9.0F);
  // A distance passed in is stored as given instead of the computed 9, and a repeated edge is
  // added a second time, not merged.
  ASSERT_OK(level.connect(0, 2, 0.5F));
  EXPECT_EQ(ids(*level.heap(0)), (std::vector<std::uint32_t>{2, 2}));
  EXPECT_EQ(ids(*level.heap(2)), (std::vector<std::uint32_t>{0, 0}));
}

TEST_F(GraphBuilderTest, ConnectToAMissingNodeKeepsTheFirstHalf) {
  level.insert(1);
  EXPECT_ERROR_CONTAINS(level.connect(1, 3, 2.0F), "Node 3 not found");
  // The first argument's list is filled before the second node is looked up, so the failed call
  // leaves 1 pointing at 3. With the missing node first, nothing is added and 1 keeps its single
  // entry.
  EXPECT_EQ(ids(*level.heap(1)), (std::vector<std::uint32_t>{3}));
  EXPECT_ERROR_CONTAINS(level.connect(0, 1, 2.0F), "Node 0 not found");
  EXPECT_EQ(level.heap(1)->size(), 1U);
  EXPECT_ERROR_CODE(level.connect(1, 9), ErrorKind::Index);
}

TEST_F(GraphBuilderTest, PruneDropsTheFarthest) {
  for (std::uint32_t id = 0; id < 4; ++id) level.insert(id);
  for (std::uint32_t id = 1; id < 4; ++id) ASSERT_OK(level.connect(0, id));
  ASSERT_OK(level.prune(0, 3));
  EXPECT_EQ(level.heap(0)->size(), 3U);
  // Three entries already fitted the limit of 3; a limit of 2 removes node 3 at distance 36 and
  // keeps 1 and 2, at 1 and 9.
  ASSERT_OK(level.prune(0, 2));
  std::vector<std::uint32_t> out;
  ASSERT_TRUE(level.neighbors(0, out));
  EXPECT_EQ(out, (std::vector<std::uint32_t>{1, 2}));
  ASSERT_OK(level.prune(0, 0));
  EXPECT_TRUE(level.heap(0)->empty());
  EXPECT_ERROR_CONTAINS(level.prune(7, 1), "Node 7 not found");
}

TEST_F(GraphBuilderTest, InsertResetsAndUnknownNodesHaveNoNeighbours) {
  level.insert(0);
  level.insert(1);
  ASSERT_OK(level.connect(0, 1));
  level.insert(0);
  EXPECT_EQ(level.len(), 2U);
  EXPECT_TRUE(level.heap(0)->empty());
  // Starts non-empty to show that a failed lookup also clears the caller's vector.
  std::vector<std::uint32_t> out{5};
  EXPECT_FALSE(level.neighbors(3, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(level.node_ids(), (std::vector<std::uint32_t>{0, 1}));
}

TEST_F(GraphBuilderTest, StatsOfALevel) {
  auto empty = level.stats();
  EXPECT_EQ(empty.num_nodes, 0U);
  EXPECT_EQ(empty.max_edges, 0U);
  // No nodes means 0 / 0, hence NaN. One node without edges gives mean_edges 0 / 1 = 0, while
  // mean_distance still has no edges to average.
  EXPECT_TRUE(std::isnan(empty.mean_edges));
  level.insert(0);
  EXPECT_TRUE(std::isnan(level.stats().mean_distance));
  EXPECT_EQ(level.stats().mean_edges, 0.0F);
  level.insert(1);
  level.insert(3);
  ASSERT_OK(level.connect(0, 1));  // distance 1
  ASSERT_OK(level.connect(0, 3));  // distance 36
  const auto stats = level.stats();
  EXPECT_EQ(stats.num_nodes, 3U);
  EXPECT_EQ(stats.max_edges, 2U);
  // An edge counts at both of its ends: node 0 holds two entries, 1 and 3 hold one each, so 4
  // entries over 3 nodes. Their distances average (1 + 36 + 1 + 36) / 4 = 18.5.
  EXPECT_FLOAT_EQ(stats.mean_edges, 4.0F / 3.0F);
  EXPECT_FLOAT_EQ(stats.mean_distance, 18.5F);
  builder::GraphBuilderStats shown{2, 1, 1.0F, 4.0F};
  EXPECT_EQ(shown.debug_text(true),
            "GraphBuilderStats {\n    num_nodes: 2,\n    max_edges: 1,\n    mean_edges: 1.0,\n"
            "    mean_distance: 4.0,\n}");
}

}  // namespace
}  // namespace vrell_index::vector::graph
