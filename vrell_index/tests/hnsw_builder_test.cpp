// The HNSW builder: level draws, parameter refusals, the shape of small builds, the invariants of
// built graphs (with duplicate and NaN vectors), the build log and the recall of a search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"
#include "vrell_index/tests/graph_fixtures.hpp"
#include "vrell_index/vector/hnsw/builder.hpp"
#include "vrell_linalg/distance/l2.hpp"

namespace vrell_index::vector::hnsw::builder {
namespace {

using testing::clustered_values;
using testing::memory_storage;
using vrell_core::error::ErrorKind;

// Exercises whole builds, from drawing a node's level to searching the finished graph. A builder
// takes parameters, a storage and optionally a source of random 32-bit words, and build() turns
// these into a graph whose levels can be compared with the builder's own. Tests that need known
// draws supply the source themselves; where such a source captures locals by reference, those have
// to outlive the build. The helper keeps the remaining parameters fixed, including the base of 4
// that the invariants test repeats when it recomputes the draws.
HnswBuildParams params(std::uint16_t max_level, std::size_t m = 8, std::size_t m_max = 16,
                       std::size_t ef = 32) {
  return HnswBuildParams{max_level, m, m_max, ef, false, 4.0F, true};
}

struct DrawCase {
  std::string name;
  float r;
  std::uint16_t max_level;
  std::uint16_t level;
};

class LevelDraw : public ::testing::TestWithParam<DrawCase> {};

TEST_P(LevelDraw, ThousandVectorsBaseTen) {
  EXPECT_EQ(level_for(GetParam().r, 1000, 10.0F, GetParam().max_level), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(Cases, LevelDraw,
                         ::testing::Values(DrawCase{"Half", 0.5F, 6, 0},
                                           DrawCase{"OneTwentieth", 0.05F, 6, 1},
                                           DrawCase{"OneFourHundredth", 0.0025F, 6, 2},
                                           DrawCase{"BelowOneVector", 0.0009F, 6, 3},
                                           DrawCase{"Zero", 0.0F, 6, 3},
                                           DrawCase{"Capped", 0.0F, 2, 2}),
                         [](const auto& info) { return info.param.name; });

TEST(LevelDraw, BitsStandForTheirTopTwentyFourBits) {
  // The top 24 bits become a fraction of 2^24: 0x800000 / 0x1000000 = 0.5, which stays on level 0.
  EXPECT_EQ(draw_level(0x80000000U, 1000, 10.0F, 6), 0);
  EXPECT_EQ(draw_level(0x000000FFU, 1000, 10.0F, 6), 3);  // the low 8 bits are dropped: r = 0
  EXPECT_EQ(draw_level(0, 1, 10.0F, 6), 0);               // a = 0 for one vector
}

TEST(HNSWBuilder, RefusesParametersThatGiveNoSearchableGraph) {
  const auto storage = memory_storage({0, 1, 2}, 1);
  // A max_level of 0 leaves no level to search. A base of 1 has logarithm 0 and a smaller one a
  // negative logarithm, so neither thins out the levels; NaN fails ordinary comparisons and has to
  // be caught too. The constructor accepts these values and build() reports them.
  for (const auto& bad : {HnswBuildParams{0, 4, 8, 8, false, 4.0F, true},
                          HnswBuildParams{3, 4, 8, 8, false, 1.0F, true},
                          HnswBuildParams{3, 4, 8, 8, false, 0.5F, true},
                          HnswBuildParams{3, 4, 8, 8, false, std::nanf(""), true}}) {
    HNSWBuilder builder(bad, storage);
    SCOPED_TRACE(bad.debug());
    EXPECT_ERROR_CODE(builder.build(), ErrorKind::InvalidInput);
  }
}

TEST(HNSWBuilder, OneVectorIsAloneOnEveryLevel) {
  HNSWBuilder builder(params(4), memory_storage({1, 2}, 2));
  ASSERT_OK_AND_ASSIGN(const auto graph, builder.build());
  ASSERT_EQ(graph.levels().size(), 4U);
  EXPECT_EQ(graph.entry_point(), 0U);
  std::vector<std::uint32_t> out;
  for (const auto& level : graph.levels()) {
    EXPECT_EQ(level.len(), 1U);
    ASSERT_TRUE(level.neighbors(0, out));
    EXPECT_TRUE(out.empty());
  }
  // Four levels of one row each make the running offsets step by one from 0 to 4, one more offset
  // than there are levels.
  EXPECT_EQ(graph.metadata(), (HnswMetadata{0, {0, 1, 2, 3, 4}}));
  EXPECT_EQ(graph.debug_text(), "HNSW(max_layers: 4, metric=l2)");
}

TEST(HNSWBuilder, NodesDrawnAboveTheTopGoOnEveryLevel) {
  // r = 0 draws the highest level, capped at max_level, which is one beyond the top level.
  HNSWBuilder builder(params(3), memory_storage(clustered_values(50, 4, 1), 4), [] { return 0U; });
  ASSERT_OK_AND_ASSIGN(const auto graph, builder.build());
  for (const auto& level : graph.levels()) EXPECT_EQ(level.len(), 50U);
}

TEST(HNSWBuilder, HeuristicWithoutExtensionChoosesLikePlainSelection) {
  const auto storage = memory_storage(clustered_values(300, 4, 2), 4);
  std::vector<std::uint32_t> draws(300);
  std::mt19937 gen(7);
  for (auto& d : draws) d = static_cast<std::uint32_t>(gen());
  // Each call returns a source with its own index starting at 0, so both builders read the same
  // draws and a difference in the graphs points to use_select_heuristic.
  auto replay = [&] { return [&, i = std::size_t{0}]() mutable { return draws[i++]; }; };
  auto on = params(3);
  auto off = on;
  off.use_select_heuristic = false;
  HNSWBuilder with(on, storage, replay());
  HNSWBuilder without(off, storage, replay());
  ASSERT_OK_AND_ASSIGN(const auto a, with.build());
  ASSERT_OK_AND_ASSIGN(const auto b, without.build());
  ASSERT_EQ(a.levels().size(), b.levels().size());
  for (std::size_t l = 0; l < a.levels().size(); ++l) {
    EXPECT_TRUE(a.levels()[l].batch()->Equals(*b.levels()[l].batch())) << "level " << l;
  }
}

TEST(HNSWBuilder, StoredLevelsKeepTheHeapArrayOrder) {
  HNSWBuilder builder(params(2), memory_storage(clustered_values(200, 4, 3), 4));
  ASSERT_OK_AND_ASSIGN(const auto graph, builder.build());
  std::vector<std::uint32_t> stored;
  for (std::size_t l = 0; l < graph.levels().size(); ++l) {
    const auto& level = builder.levels()[l];
    for (const std::uint32_t id : level.node_ids()) {
      ASSERT_TRUE(graph.levels()[l].neighbors(id, stored));
      std::vector<std::uint32_t> heap;
      // Taken from the raw heap array without sorting, so a change in how the heap moves its
      // entries changes the stored lists too.
      for (const auto& entry : *level.heap(id)) heap.push_back(entry.id);
      EXPECT_EQ(stored, heap) << "node " << id << " level " << l;
    }
  }
}

TEST(HNSWBuilder, LogsTheBuildAndEveryLevel) {
  auto& capture = platform::testing::LogCapture::instance();
  // Discards messages left by earlier tests; the three expected below are one opening line plus
  // one per level.
  capture.take();
  HNSWBuilder builder(params(2), memory_storage({0, 1, 2, 3}, 1));
  ASSERT_OK(builder.build());
  const auto messages =
      capture.take_messages("vrell_index::vector::hnsw::builder", platform::log::Level::kInfo);
  ASSERT_EQ(messages.size(), 3U);
  EXPECT_EQ(messages[0],
            "Building HNSW graph: metric_type=l2, max_levels=2, m_max=16, ef_construction=32");
  EXPECT_TRUE(messages[1].starts_with("HNSW level 0: GraphBuilderStats {\n    num_nodes: 4,"))
      << messages[1];
  // How many nodes reach level 1 depends on the draws, so just the heading is compared.
  EXPECT_TRUE(messages[2].starts_with("HNSW level 1: GraphBuilderStats {")) << messages[2];
}

struct InvariantCase {
  std::string name;
  std::size_t n;
  std::uint16_t max_level;
  std::size_t ef;
};

class BuiltGraph : public ::testing::TestWithParam<InvariantCase> {};

// Lists within m_max, every node of a level also on the level below, and no node but node 0
// above its drawn level; duplicates and a NaN vector are among the inputs.
TEST_P(BuiltGraph, KeepsTheLevelInvariants) {
  const auto& c = GetParam();
  constexpr std::size_t kDim = 8;
  auto values = clustered_values(c.n, kDim, 11);
  // The edits reach row 9, which the cases of one and two vectors do not have. One NaN component
  // is enough to make every L2 distance to that row NaN.
  if (c.n > 10) {
    std::copy_n(values.begin(), 4 * kDim, values.begin() + 4 * kDim);  // rows 4..7 repeat 0..3
    values[9 * kDim + 2] = std::numeric_limits<float>::quiet_NaN();
  }
  const auto storage = memory_storage(values, kDim);
  std::vector<std::uint16_t> drawn(c.n, 0);
  std::mt19937 gen(5);
  // Node 0 takes no draw, so the first word belongs to node 1 and later ones follow in id order. A
  // build that drew in another order, or more than once per node, would put the recorded levels
  // against the wrong ids.
  std::size_t next = 1;
  auto bits = [&] {
    const auto x = static_cast<std::uint32_t>(gen());
    // Repeats the builder's own calculation, so the base and max_level must match those in the
    // parameters it is given.
    drawn[next++] = draw_level(x, c.n, 4.0F, c.max_level);
    return x;
  };
  const auto p = params(c.max_level, 8, 12, c.ef);
  HNSWBuilder builder(p, storage, bits);
  ASSERT_OK_AND_ASSIGN(const auto graph, builder.build());
  ASSERT_EQ(graph.levels().size(), c.max_level);
  EXPECT_EQ(graph.levels()[0].len(), c.n);
  std::vector<std::uint32_t> out;
  for (std::size_t l = 0; l < graph.levels().size(); ++l) {
    for (std::uint32_t id = 0; id < c.n; ++id) {
      const bool here = graph.levels()[l].neighbors(id, out);
      if (!here) continue;
      // Has to come before the check of the level below, which overwrites `out`.
      EXPECT_LE(out.size(), p.m_max) << "node " << id << " level " << l;
      if (id != 0) { EXPECT_LE(l, drawn[id]) << "node " << id; }
      if (l > 0) { EXPECT_TRUE(graph.levels()[l - 1].neighbors(id, out)) << "node " << id; }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BuiltGraph,
                         ::testing::Values(InvariantCase{"One", 1, 3, 16},
                                           InvariantCase{"Two", 2, 3, 16},
                                           InvariantCase{"Thousand", 1000, 4, 32},
                                           InvariantCase{"SingleLevel", 1000, 1, 32},
                                           InvariantCase{"TwentyThousand", 20000, 5, 24}),
                         [](const auto& info) { return info.param.name; });

TEST(HNSWBuilder, SearchFindsMostTrueNeighbours) {
  constexpr std::size_t kN = 2000;
  constexpr std::size_t kDim = 8;
  // Overlapping clusters: nearest-only neighbour lists leave well-separated clusters apart.
  // The last 50 vectors are held out as queries.
  auto values = clustered_values(kN + 50, kDim, 21, 0.3F);
  // Copied before the resize below cuts the queries off. Generating them together with the indexed
  // vectors gives them the same centres.
  const std::vector<float> queries(values.begin() + kN * kDim, values.end());
  values.resize(kN * kDim);
  std::mt19937 gen(3);
  HNSWBuilder builder(HnswBuildParams{4, 12, 24, 64, false, 8.0F, true},
                      memory_storage(values, kDim),
                      [&] { return static_cast<std::uint32_t>(gen()); });
  ASSERT_OK_AND_ASSIGN(const auto graph, builder.build());
  std::size_t hits = 0;
  for (std::size_t q = 0; q < 50; ++q) {
    const std::span<const float> query(queries.data() + q * kDim, kDim);
    std::vector<std::pair<float, std::uint32_t>> exact;
    for (std::uint32_t i = 0; i < kN; ++i) {
      exact.emplace_back(vrell_linalg::distance::l2::l2(query, {values.data() + i * kDim, kDim}),
                         i);
    }
    // Pairs compare by distance, then id, so a tie at the edge of the exact top ten goes to the
    // lower id.
    std::partial_sort(exact.begin(), exact.begin() + 10, exact.end());
    ASSERT_OK_AND_ASSIGN(const auto found, graph.search(query, 10, 64));
    ASSERT_LE(found.size(), 10U);
    std::set<std::uint32_t> truth;
    for (std::size_t i = 0; i < 10; ++i) truth.insert(exact[i].second);
    for (const auto& f : found) hits += truth.count(f.id);
  }
  // Fifty queries with 10 true neighbours each give 500, so at least 450 must be found; a search
  // that returns fewer than 10 loses those hits.
  EXPECT_GE(static_cast<double>(hits) / 500.0, 0.9);
}

}  // namespace
}  // namespace vrell_index::vector::hnsw::builder
