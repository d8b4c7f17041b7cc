// Greedy and beam search on small fixed levels of points on a line (distance (q - x)²).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "platform/testing/assert.hpp"
#include "vrell_index/tests/graph_fixtures.hpp"
#include "vrell_index/vector/graph/search.hpp"

namespace vrell_index::vector::graph {
namespace {

using testing::FixedGraph;
using testing::memory_storage;
using Lists = std::map<std::uint32_t, std::vector<std::uint32_t>>;

// Runs both searches over levels whose neighbour lists are written out by hand, so a path can be
// followed on paper. Each case supplies points, lists and where to start; a point's index is its
// vector id, and a point without a list is a node missing from the level. The parameterised tests
// either match an error text or compare the ids found. The last test passes in a ready-made
// calculator instead of leaving the searches to make their own.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct GreedyCase {
  std::string name;
  std::vector<float> points;
  Lists lists;
  float query;
  std::uint32_t start;
  std::uint32_t found;  // ignored when `error` is set
  std::string error;
};

class GreedySearch : public ::testing::TestWithParam<GreedyCase> {};

TEST_P(GreedySearch, WalksToALocalMinimum) {
  const auto& c = GetParam();
  const FixedGraph level(c.lists, memory_storage(c.points, 1));
  const std::vector<float> query{c.query};
  const auto got = greedy_search(level, c.start, query);
  if (!c.error.empty()) {
    EXPECT_ERROR_CONTAINS(got, c.error);
    return;
  }
  ASSERT_OK(got);
  EXPECT_EQ(got->id, c.found);
  const float expected = (c.query - c.points[c.found]) * (c.query - c.points[c.found]);
  // Points and queries are small whole numbers, so the float arithmetic is exact. A NaN point
  // can't be used as `found` in a successful case, since NaN never equals itself.
  EXPECT_EQ(got->dist.value, expected);
}

// In StopsAtALocalMinimum query 10 leads from 0 (distance 100) to 1 (81) and ends there, as no
// list leads to 3 at distance 0. In the tie cases 4 and 6 are both 1 away from 5, so list order
// decides. A NaN distance has to rank as farthest: it can't replace a number, and a walk starting
// on one must still move on. MissingNeighbour steps to vector 2, which has a point but no list,
// and fails there.
INSTANTIATE_TEST_SUITE_P(
    Cases, GreedySearch,
    ::testing::Values(
        GreedyCase{"NoNeighbours", {0, 4}, {{0, {}}, {1, {}}}, 5, 0, 0, ""},
        GreedyCase{
            "Chain", {0, 1, 2, 3}, {{0, {1}}, {1, {0, 2}}, {2, {1, 3}}, {3, {2}}}, 3, 0, 3, ""},
        GreedyCase{
            "StopsAtALocalMinimum", {0, 1, 9, 10}, {{0, {1}}, {1, {0}}, {3, {}}}, 10, 0, 1, ""},
        GreedyCase{
            "TieTakesTheFirstListed", {0, 4, 6}, {{0, {2, 1}}, {1, {0}}, {2, {0}}}, 5, 0, 2, ""},
        GreedyCase{"TieTakesTheFirstListedOtherOrder",
                   {0, 4, 6},
                   {{0, {1, 2}}, {1, {0}}, {2, {0}}},
                   5,
                   0,
                   1,
                   ""},
        GreedyCase{"NaNNeighbourIsNeverTaken", {0, kNaN}, {{0, {1}}, {1, {0}}}, 5, 0, 0, ""},
        GreedyCase{"LeavesANaNStart", {kNaN, 4}, {{0, {1}}, {1, {0}}}, 5, 0, 1, ""},
        GreedyCase{
            "MissingStart", {0, 1}, {{1, {}}}, 0, 0, 0, "Node 0 does not exist in the graph"},
        GreedyCase{"MissingNeighbour",
                   {0, 1, 2},
                   {{0, {2}}, {1, {}}},
                   2,
                   0,
                   0,
                   "Node 2 does not exist in the graph"}),
    [](const auto& info) { return info.param.name; });

// An absent `allow` means no filter at all, while a present but empty one allows nothing;
// AllowNothing depends on the difference.
struct BeamCase {
  std::string name;
  std::vector<float> points;
  Lists lists;
  std::vector<std::uint32_t> start;
  std::size_t k;
  std::optional<std::vector<std::uint32_t>> allow;
  std::vector<std::uint32_t> found;  // nearest first; ignored when `error` is set
  std::string error;
};

// Five points 0..4 in a ring, queried at 0.
const std::vector<float> kLine{0, 1, 2, 3, 4};
// The edge between 0 and 4 joins the nearest and farthest points. From 3 with k = 2 the search
// takes 2 (distance 4), then 1, then 0, pushing out 3 and 2 to leave {0, 1}.
const Lists kRing{{0, {1, 4}}, {1, {0, 2}}, {2, {1, 3}}, {3, {2, 4}}, {4, {3, 0}}};

class BeamSearch : public ::testing::TestWithParam<BeamCase> {};

TEST_P(BeamSearch, KeepsTheNearestAllowed) {
  const auto& c = GetParam();
  const FixedGraph level(c.lists, memory_storage(c.points, 1));
  std::optional<vrell_core::utils::roaring::Bitmap> allow;
  if (c.allow) allow.emplace(c.allow->size(), c.allow->data());
  const std::vector<float> query{0};
  // The null calculator leaves the search to measure from `query`. An empty bitmap still goes in
  // as a non-null pointer, which keeps it apart from no filter.
  const auto got = beam_search(level, c.start, query, c.k, nullptr, allow ? &*allow : nullptr);
  if (!c.error.empty()) {
    EXPECT_ERROR_CONTAINS(got, c.error);
    return;
  }
  ASSERT_OK(got);
  std::vector<std::uint32_t> ids;
  for (const auto& found : *got) ids.push_back(found.id);
  EXPECT_EQ(ids, c.found);
  EXPECT_TRUE(std::is_sorted(got->begin(), got->end()));
}

// EqualDistancesAreAllKept starts at 3 (distance 9) and meets 2, 0 and 1, all at distance 1; the
// last evicts 3, and the ties come back in id order, not in the order met. In NaNComesLast the NaN
// node is kept and expanded because k is not yet filled, which is how 2 is found.
INSTANTIATE_TEST_SUITE_P(
    Cases, BeamSearch,
    ::testing::Values(
        BeamCase{"NearestTwo", kLine, kRing, {3}, 2, std::nullopt, {0, 1}, ""},
        BeamCase{"KBeyondTheGraph", kLine, kRing, {2}, 10, std::nullopt, {0, 1, 2, 3, 4}, ""},
        BeamCase{"ZeroKIsEmpty", kLine, kRing, {2}, 0, std::nullopt, {}, ""},
        // An empty result still explores: the missing node behind the start is reached.
        BeamCase{"ZeroKStillExplores",
                 {0, 1, 2},
                 {{0, {1}}, {1, {2}}},
                 {0},
                 0,
                 std::nullopt,
                 {},
                 "Node 2 does not exist in the graph"},
        BeamCase{"AllowNothing", kLine, kRing, {2}, 3, std::vector<std::uint32_t>{}, {}, ""},
        // 1 and 2 are not allowed but still lead to the allowed 3 and 4.
        BeamCase{"ExcludedNodesStillGuide",
                 kLine,
                 {{0, {1}}, {1, {2}}, {2, {3}}, {3, {4}}, {4, {}}},
                 {1},
                 2,
                 std::vector<std::uint32_t>{0, 3, 4},
                 {3, 4},
                 ""},
        // A candidate farther than every result ends the search: 3's missing neighbour is
        // never reached.
        BeamCase{"StopsPastTheFarthestResult",
                 kLine,
                 {{0, {}}, {3, {4}}},
                 {0, 3},
                 1,
                 std::nullopt,
                 {0},
                 ""},
        // The one result is nearer than every candidate, but the search goes on to fill k.
        BeamCase{"FillsKPastFartherExcludedNodes",
                 kLine,
                 {{0, {}}, {1, {2}}, {2, {3}}, {3, {4}}, {4, {}}},
                 {1},
                 2,
                 std::vector<std::uint32_t>{1, 4},
                 {1, 4},
                 ""},
        BeamCase{"RepeatedStartCountsOnce",
                 kLine,
                 kRing,
                 {4, 4, 4},
                 5,
                 std::nullopt,
                 {0, 1, 2, 3, 4},
                 ""},
        BeamCase{"EqualDistancesAreAllKept",
                 {1, -1, 1, 3},
                 {{3, {2}}, {2, {0}}, {0, {1}}, {1, {}}},
                 {3},
                 3,
                 std::nullopt,
                 {0, 1, 2},
                 ""},
        BeamCase{"NaNComesLast",
                 {0, kNaN, 2},
                 {{0, {1}}, {1, {2}}, {2, {}}},
                 {0},
                 3,
                 std::nullopt,
                 {0, 2, 1},
                 ""},
        BeamCase{"MissingStart",
                 kLine,
                 {{1, {}}},
                 {0},
                 2,
                 std::nullopt,
                 {},
                 "Node 0 does not exist in the graph"}),
    [](const auto& info) { return info.param.name; });

TEST(BeamSearch, SharesTheCallersCalculator) {
  const FixedGraph level(kRing, memory_storage(kLine, 1));
  // The calculator made for query 4 wins over the query passed for the level.
  const std::vector<float> four{4};
  // The test owns the calculator and lends a raw pointer, so it must outlive both searches.
  // Measured from 4, id 4 is at distance 0; measured from the query passed in, the answer would be
  // id 0.
  ASSERT_OK_AND_ASSIGN(const auto calc, level.storage()->dist_calculator(four));
  const std::vector<float> zero{0};
  const std::vector<std::uint32_t> start{0};
  ASSERT_OK_AND_ASSIGN(const auto found, beam_search(level, start, zero, 1, calc.get()));
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].id, 4U);
  ASSERT_OK_AND_ASSIGN(const auto greedy, greedy_search(level, 0, zero, calc.get()));
  EXPECT_EQ(greedy.id, 4U);
}

}  // namespace
}  // namespace vrell_index::vector::graph
