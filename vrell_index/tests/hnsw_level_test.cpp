// Stored HNSW levels and graphs: wrapping and refusing level batches, the graph's search and
// metadata, and loading graphs from data files by their level offsets (damaged ones refused).
#include <arrow/api.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell_index/file_metadata.hpp"
#include "vrell_index/tests/graph_fixtures.hpp"
#include "vrell_index/tests/storage_fixtures.hpp"
#include "vrell_index/tests/vector_fixtures.hpp"
#include "vrell_index/vector/hnsw/builder.hpp"
#include "vrell_index/vector/hnsw/hnsw.hpp"

namespace vrell_index::vector::hnsw {
namespace {

using testing::memory_storage;
using vrell_core::error::ErrorKind;
using Lists = std::vector<std::vector<std::uint32_t>>;
using Batches = std::vector<std::shared_ptr<arrow::RecordBatch>>;

// Append opens a row and the values added after it belong to that row, so an empty inner list
// becomes a present row of length zero, not a null. The checks are EXPECT because gtest's ASSERT
// macros need a function that returns void.
std::shared_ptr<arrow::Array> lists_array(const Lists& lists) {
  // Taking the type from NEIGHBORS_FIELD gives the child field that field's own name and
  // nullability instead of the builder's defaults.
  arrow::ListBuilder builder(arrow::default_memory_pool(), std::make_shared<arrow::UInt32Builder>(),
                             graph::NEIGHBORS_FIELD()->type());
  // The cast holds because the value builder passed in above is a UInt32Builder; value_builder()
  // hands it back as the base class.
  auto& values = static_cast<arrow::UInt32Builder&>(*builder.value_builder());
  for (const auto& list : lists) {
    EXPECT_TRUE(builder.Append().ok());
    EXPECT_TRUE(values.AppendValues(list).ok());
  }
  return builder.Finish().ValueOrDie();
}

// A level batch of the given node ids and neighbour lists.
std::shared_ptr<arrow::RecordBatch> level_batch(const std::vector<std::uint32_t>& ids,
                                                const Lists& lists) {
  // The row count comes from the ids alone and RecordBatch::Make does not compare column lengths,
  // so callers must pass one list for each id.
  return arrow::RecordBatch::Make(level_schema(), static_cast<std::int64_t>(ids.size()),
                                  {testing::u32_array(ids), lists_array(lists)});
}

// Nodes 0..n-1 each linked to its two neighbours on a ring.
std::shared_ptr<arrow::RecordBatch> ring(std::uint32_t n, std::uint32_t first = 0) {
  std::vector<std::uint32_t> ids;
  Lists lists;
  for (std::uint32_t i = 0; i < n; ++i) {
    ids.push_back(first + i);
    // Adding n before subtracting 1 keeps the unsigned sum from wrapping at i = 0: with n = 4,
    // node 0 gets {3, 1}. The ring is numbered first and shifted afterwards, so ring(11, 100)
    // links node 100 to 110 and 101. With n = 1 the node lists itself twice.
    lists.push_back({first + (i + n - 1) % n, first + (i + 1) % n});
  }
  return level_batch(ids, lists);
}

// Used with dimension 1, vector i sits at coordinate i, so the L2 distance from a query q to node
// i is (q - i) squared and can be worked out by hand.
std::vector<float> line(std::size_t n) {
  std::vector<float> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<float>(i);
  return values;
}

// The batch is held as a function so that it is built while its own test runs, and a failed EXPECT
// in lists_array is then reported there and not during parameter registration.
struct RefusalCase {
  std::string name;
  std::function<std::shared_ptr<arrow::RecordBatch>()> batch;
  std::string error;
};

class LevelRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LevelRefusal, IsAnIndexError) {
  // The storage holds four vectors of one dimension, so node ids 0 to 3 are valid in each case
  // below.
  const auto got = HnswLevel::make(GetParam().batch(), memory_storage(line(4), 1));
  EXPECT_ERROR_CODE(got, ErrorKind::Index);
  EXPECT_ERROR_CONTAINS(got, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelRefusal,
    ::testing::Values(RefusalCase{"NoIds",
                                  [] {
                                    return testing::batch_of({{"__neighbors", lists_array({{1}})}});
                                  },
                                  "HNSW level has no __vector_id column"},
                      RefusalCase{"IdsOfAnotherType",
                                  [] {
                                    // The neighbours are well formed here; the id column has the
                                    // right name but 64-bit values, so finding the column by name
                                    // is not enough.
                                    return testing::batch_of({{"__vector_id", testing::row_ids(1)},
                                                              {"__neighbors", lists_array({{1}})}});
                                  },
                                  "HNSW level column __vector_id is uint64, expected uint32"},
                      RefusalCase{"NullId",
                                  [] {
                                    // The id's value 0 would be in range, which leaves the cleared
                                    // validity bit as the one reason to refuse. The schema is the
                                    // proper one, so the column checks pass first.
                                    return arrow::RecordBatch::Make(
                                        level_schema(), 1,
                                        {testing::u32_array({0}, {false}), lists_array({{}})});
                                  },
                                  "HNSW level has a null node id"},
                      RefusalCase{"IdBeyondTheStorage",
                                  [] {
                                    // 4 is the first id past a storage of four vectors, which pins
                                    // the bound as exclusive. Both neighbours are in range.
                                    return level_batch({0, 4}, {{1}, {0}});
                                  },
                                  "HNSW level node 4 is out of range: the storage has 4 vectors"},
                      RefusalCase{"NeighbourBeyondTheStorage",
                                  [] {
                                    // Both ids are valid and the bad value sits in the second
                                    // list, so the error has to name the node that owns the list
                                    // as well as the neighbour.
                                    return level_batch({0, 1}, {{1}, {9}});
                                  },
                                  "HNSW level neighbour 9 of node 1 is out of range"},
                      RefusalCase{"OffsetsPastTheValues",
                                  [] {
                                    // Row 1 would span values 1 to 5 while the child array holds
                                    // two, so reading that list would run off its end.
                                    const std::vector<std::int32_t> offsets{0, 1, 5};
                                    // The array is assembled from raw offsets because a
                                    // ListBuilder produces consistent ones; this constructor takes
                                    // them as they are.
                                    auto lists = std::make_shared<arrow::ListArray>(
                                        graph::NEIGHBORS_FIELD()->type(), 2,
                                        arrow::Buffer::FromVector(offsets),
                                        testing::u32_array({1, 0}));
                                    return arrow::RecordBatch::Make(
                                        level_schema(), 2, {testing::u32_array({0, 1}), lists});
                                  },
                                  "HNSW level has damaged neighbour lists"},
                      RefusalCase{"DecreasingOffsets",
                                  [] {
                                    // The first and last offsets, 0 and 2, fit the two values, so
                                    // a check of the ends alone would pass. Row 1 runs from 2 back
                                    // to 1, a length of -1, and is found only by comparing
                                    // neighbouring offsets.
                                    const std::vector<std::int32_t> offsets{0, 2, 1, 2};
                                    auto lists = std::make_shared<arrow::ListArray>(
                                        graph::NEIGHBORS_FIELD()->type(), 3,
                                        arrow::Buffer::FromVector(offsets),
                                        testing::u32_array({1, 0}));
                                    return arrow::RecordBatch::Make(
                                        level_schema(), 3, {testing::u32_array({0, 1, 2}), lists});
                                  },
                                  "HNSW level has damaged neighbour lists"}),
    [](const auto& info) { return info.param.name; });

TEST(HnswLevel, ListsComeStraightFromTheBatch) {
  // Node 2 has two rows, {0} and an empty one, and node 1 has none. The neighbour repeated in node
  // 0's list is kept as stored.
  ASSERT_OK_AND_ASSIGN(const auto level, HnswLevel::make(level_batch({2, 0, 2}, {{0}, {2, 2}, {}}),
                                                         memory_storage(line(3), 1)));
  // The length counts rows, not distinct nodes: three rows hold two different ids.
  EXPECT_EQ(level.len(), 3U);
  std::vector<std::uint32_t> out;
  ASSERT_TRUE(level.neighbors(0, out));
  EXPECT_EQ(out, (std::vector<std::uint32_t>{2, 2}));
  // The vector still holds {2, 2} from the call before, so this also shows that neighbors replaces
  // its contents instead of appending.
  ASSERT_TRUE(level.neighbors(2, out));  // the later row of a repeated id wins
  EXPECT_TRUE(out.empty());
  // False means the node is not on this level, which differs from true with an empty list for a
  // node that has no links.
  EXPECT_FALSE(level.neighbors(1, out));
}

TEST(HNSW, MetadataCountsTheRowsOfEachLevel) {
  const auto storage = memory_storage(line(120), 1);
  std::vector<HnswLevel> levels;
  for (const std::uint32_t n : {120U, 11U, 1U})
    levels.push_back(*HnswLevel::make(ring(n), storage));
  const HNSW graph(std::move(levels), 0, DistanceType::L2);
  // The offsets are running sums with a leading 0: 120, then 120 + 11 = 131, then 131 + 1 = 132.
  // Level i covers rows offsets[i] up to but not including offsets[i + 1], so three levels need
  // four offsets.
  EXPECT_EQ(graph.metadata(), (HnswMetadata{0, {0, 120, 131, 132}}));
  EXPECT_EQ(graph.debug_text(), "HNSW(max_layers: 3, metric=l2)");
}

TEST(HNSW, SearchesLevelZeroFromTheEntryPoint) {
  const auto storage = memory_storage(line(8), 1);
  std::vector<HnswLevel> one;
  one.push_back(*HnswLevel::make(ring(8), storage));
  const HNSW graph(std::move(one), 0, DistanceType::L2);
  // The squared distances from 5.2 are 0.04 to node 5, 0.64 to node 6 and 1.44 to node 4, which
  // fixes the order expected below.
  const std::vector<float> query{5.2F};
  ASSERT_OK_AND_ASSIGN(const auto top, graph.search(query, 3, 4));
  ASSERT_EQ(top.size(), 3U);
  EXPECT_EQ(top[0].id, 5U);
  EXPECT_NEAR(top[0].dist, 0.04F, 1e-5F);
  EXPECT_EQ(top[1].id, 6U);
  EXPECT_EQ(top[2].id, 4U);
  // Asking for 20 results from 8 nodes returns all of them without an error; the ring is
  // connected, so each node can be reached from entry point 0.
  ASSERT_OK_AND_ASSIGN(const auto all, graph.search(query, 20, 30));
  EXPECT_EQ(all.size(), 8U);
  // An empty bitmap admits no row, so the search succeeds with no results. That is different from
  // leaving the filter out.
  const vrell_core::utils::roaring::Bitmap none;
  ASSERT_OK_AND_ASSIGN(const auto filtered, graph.search(query, 3, 4, &none));
  EXPECT_TRUE(filtered.empty());
  // A graph without levels can be constructed; the error comes when it is searched or asked for
  // its storage.
  const HNSW empty({}, 0, DistanceType::L2);
  EXPECT_ERROR_CONTAINS(empty.search(query, 1, 1), "HNSW graph has no levels");
  EXPECT_ERROR_CODE(empty.storage(), ErrorKind::Index);
}

// Rewrites graph.idx in its own in-memory files before each test, so a test may add further files
// without affecting the others.
class GraphFile : public ::testing::Test {
 protected:
  // 1000 filler rows, then a graph of three levels (120, 11 and 1 rows) at rows 1000..1132.
  void SetUp() override {
    ASSERT_OK(files.write("graph.idx", level_schema(),
                          [&](vrell_file::writer::FileWriter& w) -> vrell_core::Result<void> {
                            // The filler tells file rows from graph rows. A loader that forgot to
                            // add the start of the range would read node 0 with neighbours {999,
                            // 1} instead of {119, 1}.
                            VRELL_TRY(w.write(Batches{ring(1000)}));
                            // Levels are written back to back in the order of the offsets, 0, 120
                            // and 131. Node 7, the entry point in the metadata, is the one node of
                            // the top level.
                            VRELL_TRY(w.write(Batches{ring(120), ring(11, 100), ring(1, 7)}));
                            w.add_metadata(std::string(kIndexMetadataKey),
                                           R"({"type":"HNSW","distance_type":"l2"})");
                            w.add_metadata(std::string(kHnswMetadataKey),
                                           HnswMetadata{7, {0, 120, 131, 132}}.to_json());
                            return vrell_core::Result<void>();
                          }));
  }

  testing::MemoryFiles files;
  // Ids 0 to 999 cover each node in the file, and 1000 is the first entry point that does not fit.
  std::shared_ptr<testing::InMemoryVectorStorage> storage = memory_storage(line(1000), 1);
};

TEST_F(GraphFile, LoadsEachLevelFromItsRows) {
  ASSERT_OK_AND_ASSIGN(const auto reader, files.open("graph.idx"));
  // The level offsets count from the start of the range: level 1 is file rows 1120 up to 1131. The
  // range, metric and metadata are passed in here, whereas load takes the metric and offsets from
  // the file.
  ASSERT_OK_AND_ASSIGN(const auto graph,
                       HNSW::load_partition(reader, {1000, 1132}, DistanceType::L2, storage,
                                            HnswMetadata{7, {0, 120, 131, 132}}));
  ASSERT_EQ(graph.levels().size(), 3U);
  EXPECT_EQ(graph.levels()[0].len(), 120U);
  EXPECT_EQ(graph.levels()[1].len(), 11U);
  EXPECT_EQ(graph.levels()[2].len(), 1U);
  std::vector<std::uint32_t> out;
  // Level 1 holds nodes 100 to 110 and level 2 just node 7, so these lookups fail if a level was
  // cut from the wrong rows.
  EXPECT_TRUE(graph.levels()[1].neighbors(100, out));
  EXPECT_TRUE(graph.levels()[2].neighbors(7, out));
  EXPECT_EQ(graph.entry_point(), 7U);
  EXPECT_TRUE(graph.levels()[0].batch()->Equals(*ring(120)));
}

struct MetadataCase {
  std::string name;
  HnswMetadata metadata;
  std::string error;
};

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the one from GraphFile.
class DamagedGraphMetadata : public GraphFile,
                             public ::testing::WithParamInterface<MetadataCase> {};

TEST_P(DamagedGraphMetadata, IsRefusedBeforeAnyRead) {
  ASSERT_OK_AND_ASSIGN(const auto reader, files.open("graph.idx"));
  // The file and its range are intact, so a refusal can come only from the metadata under test.
  const auto got =
      HNSW::load_partition(reader, {1000, 1132}, DistanceType::L2, storage, GetParam().metadata);
  EXPECT_ERROR_CODE(got, ErrorKind::Index);
  EXPECT_ERROR_CONTAINS(got, GetParam().error);
}

// One offset bounds no level, hence OnlyTheStart gives the same error as NoOffsets. In Decreasing,
// level 1 would run from 120 back to 110. The range has 1132 - 1000 = 132 rows, so an end of 133
// is one too many. EntryPointBeyond has offsets that fit, which leaves the entry point as its one
// fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedGraphMetadata,
    ::testing::Values(MetadataCase{"NoOffsets", {0, {}}, "HNSW metadata has no levels"},
                      MetadataCase{"OnlyTheStart", {0, {0}}, "HNSW metadata has no levels"},
                      MetadataCase{"NotFromZero", {0, {1, 120}}, "must start at 0"},
                      MetadataCase{"Decreasing", {0, {0, 120, 110, 132}}, "decrease at level 1"},
                      MetadataCase{"PastTheGraph", {0, {0, 120, 133}}, "end at row 133"},
                      MetadataCase{"EntryPointBeyond",
                                   {1000, {0, 132}},
                                   "HNSW entry point 1000 is out of range"}),
    [](const auto& info) { return info.param.name; });

TEST_F(GraphFile, LoadsAWholeFileAsOneGraph) {
  ASSERT_OK(files.write(
      "single.idx", level_schema(),
      [&](vrell_file::writer::FileWriter& w) -> vrell_core::Result<void> {
        // Two levels of 4 and 1 rows fill the file from row 0, matching the offsets 0, 4 and 5.
        VRELL_TRY(w.write(Batches{ring(4), ring(1)}));
        // Cosine differs from the metric used in the other tests, so the check at the end shows
        // that load takes it from this JSON.
        w.add_metadata(std::string(kIndexMetadataKey),
                       R"({"type":"HNSW","distance_type":"cosine"})");
        w.add_metadata(std::string(kHnswMetadataKey), HnswMetadata{0, {0, 4, 5}}.to_json());
        return vrell_core::Result<void>();
      }));
  ASSERT_OK_AND_ASSIGN(const auto reader, files.open("single.idx"));
  ASSERT_OK_AND_ASSIGN(const auto graph, HNSW::load(reader, storage));
  EXPECT_EQ(graph.levels().size(), 2U);
  EXPECT_EQ(graph.distance_type(), DistanceType::Cosine);
}

TEST_F(GraphFile, RefusesFilesOfOtherIndexes) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "index metadata not found in the schema"},
      {R"({"type":"PQ","distance_type":"l2"})", "index type is not HNSW"}};
  for (const auto& [index, error] : cases) {
    ASSERT_OK(files.write("other.idx", level_schema(),
                          [&](vrell_file::writer::FileWriter& w) -> vrell_core::Result<void> {
                            VRELL_TRY(w.write(Batches{ring(2)}));
                            // When index is empty the key is left out altogether, so the case
                            // covers a failed lookup and not the parsing of a value.
                            if (!index.empty())
                              w.add_metadata(std::string(kIndexMetadataKey), index);
                            return vrell_core::Result<void>();
                          }));
    ASSERT_OK_AND_ASSIGN(const auto reader, files.open("other.idx"));
    EXPECT_ERROR_CONTAINS(HNSW::load(reader, storage), error);
  }
  // The index metadata is valid here, so loading gets past the type check and stops at the absent
  // HNSW metadata.
  ASSERT_OK(files.write("nohnsw.idx", level_schema(),
                        [&](vrell_file::writer::FileWriter& w) -> vrell_core::Result<void> {
                          VRELL_TRY(w.write(Batches{ring(2)}));
                          w.add_metadata(std::string(kIndexMetadataKey),
                                         R"({"type":"HNSW","distance_type":"l2"})");
                          return vrell_core::Result<void>();
                        }));
  ASSERT_OK_AND_ASSIGN(const auto reader, files.open("nohnsw.idx"));
  EXPECT_ERROR_CONTAINS(HNSW::load(reader, storage), "hnsw metadata not found in the schema");
}

TEST(HNSW, BuiltGraphSurvivesAFileRoundTrip) {
  const auto storage = memory_storage(testing::clustered_values(500, 4, 9, 0.3F), 4);
  builder::HNSWBuilder builder({3, 8, 16, 32, false, 6.0F, true}, storage);
  ASSERT_OK_AND_ASSIGN(const auto graph, builder.build());
  testing::MemoryFiles files;
  ASSERT_OK(files.write("built.idx", level_schema(),
                        [&](vrell_file::writer::FileWriter& w) -> vrell_core::Result<void> {
                          // Writing level 0 first and leaving no gaps makes the file rows agree
                          // with the offsets that graph.metadata() reports.
                          for (const auto& level : graph.levels()) {
                            VRELL_TRY(w.write(Batches{level.batch()}));
                          }
                          return vrell_core::Result<void>();
                        }));
  ASSERT_OK_AND_ASSIGN(const auto reader, files.open("built.idx"));
  // No metadata was written to this file, so the caller supplies it, along with a range that
  // covers the whole file. Both graphs share one storage, and a difference in results would come
  // from the stored links.
  ASSERT_OK_AND_ASSIGN(
      const auto loaded,
      HNSW::load_partition(reader, {0, reader.len()}, DistanceType::L2, storage, graph.metadata()));
  const std::vector<float> query{0.1F, 0.2F, -0.3F, 0.4F};
  ASSERT_OK_AND_ASSIGN(const auto a, graph.search(query, 5, 20));
  ASSERT_OK_AND_ASSIGN(const auto b, loaded.search(query, 5, 20));
  // The sizes are asserted first so that the loop cannot index past the end of b.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].id, b[i].id);
}

}  // namespace
}  // namespace vrell_index::vector::hnsw
