// The IVF index over hand-made partitions: probing, residual queries, limits, the partition
// cache, the weakly held session, statistics and refusals; concurrent searches.

#include "vrell/index/vector/ivf/ivf_index.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/testing/assert.hpp"
#include "vrell/index/cache.hpp"
#include "vrell/index/vector/open.hpp"
#include "vrell/index/vector/pq/pq_index.hpp"
#include "vrell/tests/ivf_fixtures.hpp"

namespace vrell::index::vector::ivf {
namespace {

using vrell_core::error::ErrorKind;
namespace tivf = testing::ivf;

// Also the cache key of the opened index; its partitions are cached under this string followed by
// -ivf- and their number.
constexpr const char* kUuid = "5a1e0c3d-2b4f-4a6e-9c8d-7e6f5a4b3c2d";

// Partition p (centroid of every value c_p) holds `rows` rows; row r has every code r (decoding
// to r / 8) and row id 100 p + r.
struct Opened {
  // Keeps the session alive. The index holds the session only weakly, so searches work just as
  // long as this member does.
  std::shared_ptr<dataset::Dataset> dataset;
  traits::VectorIndexPtr index;
  // Points into index and is valid only while index is held.
  const IVFIndex* ivf = nullptr;
};

// Writes the partitions to an index file in memory and opens it through the regular opener, so the
// tests also pass through the file format. rows needs one entry per centroid. cache_capacity
// limits the session's index cache; the concurrency tests set it to 2.
Opened open_index(std::shared_ptr<arrow::FixedSizeListArray> centroids, DistanceType distance,
                  std::vector<std::uint32_t> rows, std::uint64_t cache_capacity = 64) {
  std::vector<tivf::Rows> partitions;
  for (std::size_t p = 0; p < rows.size(); ++p) {
    tivf::Rows part;
    for (std::uint32_t r = 0; r < rows[p]; ++r) {
      // All four codes of a row are r, one per sub-vector. The cast limits a partition to 256
      // distinct rows.
      part.codes.insert(part.codes.end(), 4, static_cast<std::uint8_t>(r));
      part.row_ids.push_back(100 * p + r);
    }
    partitions.push_back(std::move(part));
  }
  // Dot keeps its own metric in the quantizer. L2 and cosine both use an L2 quantizer, as cosine
  // queries are normalised and then compared by L2.
  const auto quantizer =
      tivf::ramp_quantizer(4, 8, distance == DistanceType::Dot ? distance : DistanceType::L2);
  const auto bytes =
      tivf::write_file(partitions, tivf::metadata_of(centroids, quantizer, distance));
  auto reader = std::make_shared<vrell_file::testing::MemoryReader>(bytes);
  Opened out;
  out.dataset = std::const_pointer_cast<dataset::Dataset>(tivf::bare_dataset());
  out.dataset->session = std::make_shared<session::Session>(cache_capacity, 8);
  auto proto = ivf::read_index_file(*reader);
  EXPECT_TRUE(proto.has_value());
  auto opened = vector::open_vector_index(out.dataset, "vector", kUuid, *proto, reader);
  EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
  out.index = *opened;
  out.ivf = out.index->as_any().downcast<IVFIndex>();
  EXPECT_NE(out.ivf, nullptr);
  return out;
}

// k counts the rows wanted and nprobes the partitions to visit; refine multiplies k and is left
// out by default.
Query query_of(std::vector<float> key, std::size_t k, std::size_t nprobes,
               std::optional<std::uint32_t> refine = std::nullopt) {
  Query q;
  q.column = "vector";
  q.key = tivf::floats(key);
  q.k = k;
  q.nprobes = nprobes;
  q.refine_factor = refine;
  return q;
}

// Row ids are column 1 of a result and distances column 0. Both helpers copy the values, so they
// can be used after the batch is gone.
std::vector<std::uint64_t> ids_of(const BatchPtr& batch) {
  const auto& ids = static_cast<const arrow::UInt64Array&>(*batch->column(1));
  return {ids.raw_values(), ids.raw_values() + ids.length()};
}

std::vector<float> distances_of(const BatchPtr& batch) {
  const auto& d = static_cast<const arrow::FloatArray&>(*batch->column(0));
  return {d.raw_values(), d.raw_values() + d.length()};
}

TEST(IVFIndexSearch, ProbesTheNearestPartitionWithTheResidualQuery) {
  auto opened = open_index(tivf::spaced_centroids(3, 8), DistanceType::L2, {5, 5, 5});
  // 10.25 in every value: partition 1, residual 0.25, which row 2 decodes to exactly.
  ASSERT_OK_AND_ASSIGN(auto batch,
                       opened.index->search(query_of(std::vector(8, 10.25f), 3, 1), nullptr));
  const auto ids = ids_of(batch);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], 102u);
  EXPECT_EQ((std::set<std::uint64_t>(ids.begin() + 1, ids.end())),
            (std::set<std::uint64_t>{101, 103}));
  // Row 2 matches the residual exactly. Rows 1 and 3 decode to 0.125 and 0.375, both 0.125 away in
  // each of 8 values: 8 * 0.125 * 0.125 = 0.125. They tie, which is why their ids are compared as
  // a set above.
  EXPECT_EQ(distances_of(batch), (std::vector<float>{0, 0.125f, 0.125f}));
}

TEST(IVFIndexSearch, LimitsAndProbeCounts) {
  // Partition 1 is empty and the queries below sit right on its centroid, so a single probe finds
  // no rows.
  auto opened = open_index(tivf::spaced_centroids(3, 8), DistanceType::L2, {5, 0, 5});
  struct Case {
    const char* name;
    std::size_t k;
    std::size_t nprobes;
    std::optional<std::uint32_t> refine;
    std::size_t rows;
  };
  // Nine probes are cut to the three partitions and return all 10 rows. A refine factor of 3
  // raises a limit of 2 to 6. Zero probes are not an error but an empty result.
  for (const Case& c : {Case{"MoreProbesThanPartitions", 50, 9, std::nullopt, 10},
                        Case{"RefineMultipliesTheLimit", 2, 3, 3, 6},
                        Case{"NothingToProbe", 10, 0, std::nullopt, 0},
                        Case{"EmptyPartitionOnly", 10, 1, std::nullopt, 0}}) {
    ASSERT_OK_AND_ASSIGN(
        auto batch,
        opened.index->search(query_of(std::vector(8, 10.0f), c.k, c.nprobes, c.refine), nullptr));
    EXPECT_EQ(batch->num_rows(), static_cast<std::int64_t>(c.rows)) << c.name;
    // Holds for the cases with no rows too, so callers can read the columns without a special
    // case.
    EXPECT_TRUE(batch->schema()->Equals(*traits::search_result_schema())) << c.name;
    const auto d = distances_of(batch);
    EXPECT_TRUE(std::is_sorted(d.begin(), d.end())) << c.name;
  }
  // Every partition probed: each row once.
  ASSERT_OK_AND_ASSIGN(auto all,
                       opened.index->search(query_of(std::vector(8, 0.0f), 50, 3), nullptr));
  auto ids = ids_of(all);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 200, 201, 202, 203, 204}));
}

TEST(IVFIndexSearch, DotSendsTheQueryUnchanged) {
  // By dot product the query of ones scores 80 with centroid 1 and 0 with centroid 0, so one probe
  // reaches the filled partition. By L2 it would be 8 from centroid 0 against 648 from centroid 1,
  // and nothing would be found.
  auto opened = open_index(tivf::spaced_centroids(2, 8), DistanceType::Dot, {0, 5});
  // −(q · decoded) = −8 · r / 8 = −r: the highest code first. A residual query (1 − 10 in each
  // value) would have reversed the order.
  ASSERT_OK_AND_ASSIGN(auto batch,
                       opened.index->search(query_of(std::vector(8, 1.0f), 3, 1), nullptr));
  EXPECT_EQ(ids_of(batch), (std::vector<std::uint64_t>{104, 103, 102}));
  EXPECT_EQ(distances_of(batch), (std::vector<float>{-4, -3, -2}));
  EXPECT_FALSE(opened.ivf->sub_index()->use_residual());
}

TEST(IVFIndexSearch, CosineNormalisesAndProbesByL2) {
  // Centroid 0 points along the first axis at length 1, centroid 1 at length 50. The raw query
  // (100, 0, ...) is nearer to centroid 1 by L2 and by dot product; normalised it is centroid 0.
  std::vector<float> values(16, 0.0f);
  values[0] = 1;
  values[8] = 50;
  auto opened = open_index(tivf::float_lists(values, 8), DistanceType::Cosine, {3, 3});
  std::vector<float> key(8, 0.0f);
  key[0] = 100;
  ASSERT_OK_AND_ASSIGN(auto batch, opened.index->search(query_of(key, 10, 1), nullptr));
  // Normalised, the key is (1, 0, ...): 0 away from centroid 0 and 49 * 49 = 2401 from centroid 1.
  // One probe therefore gives the three rows of partition 0, whose ids are below 100.
  EXPECT_EQ(ids_of(batch).size(), 3u);
  for (const auto id : ids_of(batch)) EXPECT_LT(id, 100u);
}

TEST(IVFIndexSearch, AQueryOfAnotherLengthIsInvalidInput) {
  // The centroids have 8 values and the query 3, so it is refused with an error instead of being
  // compared over part of its length.
  auto opened = open_index(tivf::spaced_centroids(2, 8), DistanceType::L2, {1, 1});
  EXPECT_ERROR_CODE(opened.index->search(query_of({1, 2, 3}, 3, 1), nullptr),
                    ErrorKind::InvalidInput);
}

TEST(IVFIndexPartitions, CachedUnderTheirKeysUnlessAskedNotTo) {
  auto opened = open_index(tivf::spaced_centroids(3, 8), DistanceType::L2, {2, 2, 2});
  const cache::IndexCache cache(*opened.dataset->session);
  EXPECT_EQ(cache.get_vector(kUuid), opened.index);  // the opener cached the whole index
  ASSERT_OK(opened.index->search(query_of(std::vector(8, 20.0f), 1, 1), nullptr));
  // A query of 20 in every value sits on centroid 2, so its one probe loads and caches that
  // partition alone.
  EXPECT_NE(cache.get_vector(std::string(kUuid) + "-ivf-2"), nullptr);
  EXPECT_EQ(cache.get_vector(std::string(kUuid) + "-ivf-0"), nullptr);
  ASSERT_OK_AND_ASSIGN(auto again, opened.ivf->load_partition(2, true));
  // The same pointer, not just an equal partition: the second load was answered from the cache.
  EXPECT_EQ(again, cache.get_vector(std::string(kUuid) + "-ivf-2"));
  // Fragment statistics read every partition but cache none of them.
  ASSERT_OK_AND_ASSIGN(auto frags, opened.index->calculate_included_frags());
  EXPECT_EQ(frags.cardinality(), 1u);  // every row id is below 2^32: fragment 0
  // Partition 0 has been read by now for the fragment statistics, and still must not have entered
  // the cache.
  EXPECT_EQ(cache.get_vector(std::string(kUuid) + "-ivf-0"), nullptr);
  // Partitions are numbered from 0, so 3 is the first number outside an index of three.
  auto out_of_range = opened.ivf->load_partition(3, true);
  ASSERT_FALSE(out_of_range.has_value());
  EXPECT_EQ(out_of_range.error().message(), "partition id 3 is out of range of 3 partitions");
}

TEST(IVFIndexPartitions, ADroppedSessionFailsEveryLoad) {
  auto opened = open_index(tivf::spaced_centroids(2, 8), DistanceType::L2, {2, 2});
  // Loads both partitions while the session is there, so the failure below is not due to a missing
  // cache entry: the cache goes away with the session.
  ASSERT_OK(opened.index->search(query_of(std::vector(8, 0.0f), 1, 2), nullptr));
  opened.dataset->session.reset();  // the index does not keep it alive
  auto refused = opened.index->search(query_of(std::vector(8, 0.0f), 1, 2), nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(refused.error().message(), "attempt to use index after dataset was destroyed");
}

TEST(IVFIndexDescribe, StatisticsDebugAndRefusals) {
  auto opened = open_index(tivf::spaced_centroids(2, 8), DistanceType::L2, {5, 7});
  EXPECT_EQ(opened.index->debug(), "Ivf(l2) -> PQ(m=4, nbits=8, l2)");
  ASSERT_OK_AND_ASSIGN(auto stats, opened.index->statistics());
  // The keys come in the record's order, "index_type" first.
  std::vector<std::string> keys;
  // The order is part of what is checked, so the JSON type has to keep insertion order instead of
  // sorting its keys.
  for (const auto& [key, value] : stats.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"index_type", "uuid", "uri", "metric_type",
                                            "num_partitions", "sub_index", "partitions",
                                            "centroids"}));
  EXPECT_EQ(stats["index_type"], "IVF");
  EXPECT_EQ(stats["uuid"], kUuid);
  EXPECT_EQ(stats["uri"], "/mem/file");
  EXPECT_EQ(stats["metric_type"], "l2");
  EXPECT_EQ(stats["num_partitions"], 2);
  EXPECT_EQ(stats["partitions"].dump(), R"([{"size":5},{"size":7}])");
  // Converted to the type of stats itself, so that both sides of the comparison are the same kind
  // of JSON value. Centroid 1 is 10 in every value.
  EXPECT_EQ(stats["centroids"][1], decltype(stats)(std::vector<float>(8, 10.0f)));
  EXPECT_EQ(stats["sub_index"]["index_type"], "PQ");

  EXPECT_FALSE(opened.index->is_loadable());
  EXPECT_FALSE(opened.index->use_residual());
  EXPECT_OK(opened.index->check_can_remap());
  // Both ways of loading it as a sub-index are refused with the same message, in line with
  // is_loadable() being false.
  for (const auto& refused : {opened.index->load(opened.ivf->reader(), 0, 1),
                              opened.index->load_partition(opened.ivf->reader(), 0, 1, 0)}) {
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Flat index does not support load");
  }
  // remap() is not const while the index is held as const, hence the cast. check_can_remap()
  // succeeds above even though this in-place remap is refused.
  auto remapped = std::const_pointer_cast<traits::VectorIndex>(opened.index)->remap({});
  ASSERT_FALSE(remapped.has_value());
  EXPECT_EQ(remapped.error().message(), "Remapping IVF in this way not supported");
  // An IVF index cannot be the sub-index of another.
  auto nested = IVFIndex::try_new(opened.dataset->session, kUuid, opened.ivf->ivf(),
                                  opened.ivf->reader(), opened.index, DistanceType::L2);
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().message(),
            "IVF sub index must be loadable, got: Ivf(l2) -> PQ(m=4, nbits=8, l2)");
}

// Many searches at once on one index whose session caches two entries: partitions are evicted
// and loaded twice over, and every search still gets the same answer.
TEST(IVFIndexConcurrency, SearchesShareOneIndexThroughASmallCache) {
  auto opened = open_index(tivf::spaced_centroids(6, 8), DistanceType::L2, {9, 9, 9, 9, 9, 9}, 2);
  const Query q = query_of(std::vector(8, 25.0f), 5, 4);
  // Computed before the threads start, as the answer that all of them must reproduce.
  ASSERT_OK_AND_ASSIGN(auto expected, opened.index->search(q, nullptr));
  // Threads only count, and the main thread asserts after the join. A failed search counts as a
  // mismatch just like a wrong answer.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto got = opened.index->search(q, nullptr);
        if (!got || distances_of(*got) != distances_of(expected)) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// The session goes away while searches run: each search either answers in full or fails with
// the dropped-session error; nothing else happens.
TEST(IVFIndexConcurrency, SessionDroppedMidSearch) {
  auto opened = open_index(tivf::spaced_centroids(6, 8), DistanceType::L2, {9, 9, 9, 9, 9, 9}, 2);
  // All six partitions are probed with room for two cache entries, so searches keep loading
  // partitions and have many points at which they can meet the dropped session.
  const Query q = query_of(std::vector(8, 25.0f), 5, 6);
  ASSERT_OK_AND_ASSIGN(auto expected, opened.index->search(q, nullptr));
  std::atomic<int> unexpected{0};
  // Holds the threads back until all have been created, so their searches overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 30; ++i) {
        auto got = opened.index->search(q, nullptr);
        // Two outcomes are accepted: the full answer, or exactly the dropped-session message. A
        // partial answer or any other error is counted.
        if (got ? distances_of(*got) != distances_of(expected)
                : got.error().message() != "attempt to use index after dataset was destroyed") {
          ++unexpected;
        }
      }
    });
  }
  go = true;
  // Gives the searches time to get under way, so that the reset is likely to fall in the middle of
  // some. The test must pass wherever it falls.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The threads use only opened.index and must not read dataset->session, which changes here
  // without a lock.
  opened.dataset->session.reset();
  // The lambdas refer to opened, expected and the counters by reference, so all threads must end
  // before these go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
}  // namespace vrell::index::vector::ivf
