// IVF_HNSW indexes built by the build driver with stages [Ivf, Hnsw, PQ] and committed by the
// test, over a dataset of several fragments with deleted rows: the opened object tree, the two
// index files' tables, and nearest-neighbour searches through the scanner (no deleted or
// filtered-out row, most true neighbours found with a quarter of the partitions and re-ranking).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "platform/query/plan.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/index/vector/builder.hpp"
#include "vrell/index/vector/hnsw/hnsw_index.hpp"
#include "vrell/index/vector/ivf/ivf_index.hpp"
#include "vrell/index/vector/open.hpp"
#include "vrell/io/commit.hpp"
#include "vrell/testing/index_commit.hpp"
#include "vrell/tests/scanner_fixtures.hpp"
#include "vrell/tests/vector_build_fixtures.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_index/file_metadata.hpp"
#include "vrell_index/vector/ivf/storage.hpp"
#include "vrell_table/format/self_describing.hpp"

namespace vrell::index::vector {
namespace {

using vrell_core::error::ErrorKind;
using vrell_linalg::distance::DistanceType;
namespace vb = testing::vector_build;

constexpr std::size_t kDim = 16;
constexpr std::size_t kRows = 3000;
constexpr std::size_t kPartitions = 16;
constexpr std::size_t kQueries = 20;
// 3000 rows at 600 each make five fragments. row_id_of divides by this number, so the dataset must
// be written with the same value.
constexpr std::size_t kRowsPerFragment = 600;

// Starts from IVF_PQ parameters and lets the shared fixture add the graph stage. The 4 is the
// sub-vector count that FilesHoldOneBatchPerPartition reads back, so each sub-vector covers 16 / 4
// = 4 values.
VectorIndexParams ivf_hnsw_pq(DistanceType distance) {
  auto base = VectorIndexParams::ivf_pq(kPartitions, 8, 4, false, distance, 20);
  return testing::vector_build::with_small_graphs(base, distance);
}

// Row r near group r % 48 of centres in [-1, 1]^16, spread 0.4: groups overlap, as the
// neighbour lists of a graph (its m nearest) need to reach from one group into the next.
std::vector<float> grouped(std::size_t rows) {
  // The fixed seed gives the same vectors on each run with the same standard library. All centres
  // are drawn before any noise, so a call for fewer rows returns a prefix of what a call for more
  // rows returns.
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> centre(-1.0f, 1.0f);
  std::vector<float> centres(48 * kDim);
  for (auto& c : centres) c = centre(gen);
  std::normal_distribution<float> noise(0.0f, 0.4f);
  std::vector<float> out(rows * kDim);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t d = 0; d < kDim; ++d)
      out[r * kDim + d] = centres[(r % 48) * kDim + d] + noise(gen);
  }
  return out;
}

// Rows gone by the time of the searches: 60 ids of each remainder (7, 57, ... and 21, 71, ...)
// plus ids 0 to 4, so 125 of 3000. Must agree with the two delete predicates in SetUp.
bool deleted(std::int64_t id) { return id % 50 == 7 || id % 50 == 21 || id < 5; }
// Only the rows of the first delete, which the index build never sees; the other 2940 are indexed.
bool deleted_before_build(std::int64_t id) { return id % 50 == 7; }

// Row id as the fragment number in the high 32 bits and the offset within the fragment in the low
// 32. Id 1234 is offset 34 of fragment 2, so (2 << 32) | 34. Deleting rows leaves the offsets of
// the others as they were, so this holds after both deletes.
std::uint64_t row_id_of(std::int64_t id) {
  return (static_cast<std::uint64_t>(id) / kRowsPerFragment << 32) |
         (static_cast<std::uint64_t>(id) % kRowsPerFragment);
}

// Each test gets its own dataset directory and its own index, built in SetUp for the distance type
// of the parameter, so a test may overwrite the files without affecting another.
class IvfHnswEndToEnd : public ::testing::TestWithParam<DistanceType> {
 protected:
  // The order of steps matters: delete, build, commit the index record, delete again. It leaves
  // two kinds of deleted row, those the index never held and those it still holds and a search has
  // to drop.
  void SetUp() override {
    // 48 tight groups; the last kQueries rows are held out as queries.
    auto all = grouped(kRows + kQueries);
    // Queries come from the same groups as the data but are not stored, so no query is simply its
    // own nearest row. They must be copied out before the resize below cuts them off.
    queries_.assign(all.begin() + kRows * kDim, all.end());
    all.resize(kRows * kDim);
    values_ = all;
    auto ds = vb::write_vectors(dir_.path().string() + "/t",
                                vb::float_lists(values_, static_cast<std::int32_t>(kDim)),
                                kRowsPerFragment);
    ASSERT_OK(ds.delete_rows("id % 50 = 7"));
    auto uuid = vrell_table::format::uuid::Uuid::new_v4().value();
    ASSERT_OK(build_vector_index(ds, "vec", "vec_idx", uuid.to_string(), ivf_hnsw_pq(GetParam())));
    ASSERT_OK(vrell::testing::commit_index_entry(ds, uuid, "vec_idx", "vec"));
    // The index record is committed as the next version, which this handle does not show yet.
    // Moving to it makes the second delete build on a version that has the index.
    ASSERT_OK_AND_ASSIGN(ds, ds.checkout_version(ds.manifest->version + 1));
    // These rows are already coded and linked in the graphs. The index files are not rewritten, so
    // only the search can keep them out.
    ASSERT_OK(ds.delete_rows("id % 50 = 21 OR id < 5"));
    dataset_ = std::make_shared<const vrell::dataset::Dataset>(ds);
    uuid_ = uuid.to_string();
  }

  std::shared_ptr<arrow::FloatArray> query(std::size_t q) const {
    return testing::ivf::floats(
        std::vector<float>(queries_.begin() + q * kDim, queries_.begin() + (q + 1) * kDim));
  }

  // Ids in the order the scanner returns them, joined over its batches. There may be fewer than k,
  // or none when the filter matches no row.
  std::vector<std::int64_t> nearest(std::size_t q, std::size_t k, std::size_t nprobes,
                                    std::optional<std::uint32_t> refine,
                                    std::optional<std::string> filter = std::nullopt) const {
    std::vector<std::int64_t> out;
    for (const auto& b :
         vb::nearest_batches(dataset_, query(q), k, nprobes, refine, GetParam(), filter)) {
      const auto& ids = static_cast<const arrow::Int64Array&>(*b->GetColumnByName("id"));
      for (std::int64_t i = 0; i < b->num_rows(); ++i) out.push_back(ids.Value(i));
    }
    return out;
  }

  // Brute-force reference over the uncompressed vectors, with the kernel of the tested distance
  // type. Rows deleted by either delete are skipped, and k must not exceed the 2875 that remain.
  std::vector<std::int64_t> exact(std::size_t q, std::size_t k) const {
    std::vector<std::pair<float, std::int64_t>> scored;
    const auto type = GetParam();
    const auto kernel = vrell_linalg::distance::slice_kernel(type);
    for (std::size_t r = 0; r < kRows; ++r) {
      if (deleted(static_cast<std::int64_t>(r))) continue;
      scored.emplace_back(kernel({&queries_[q * kDim], kDim}, {&values_[r * kDim], kDim}), r);
    }
    // Pairs sort by distance first and then by id, so equal distances resolve to the lower id.
    std::sort(scored.begin(), scored.end());
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < k; ++i) out.push_back(scored[i].second);
    return out;
  }

  // Opens one of the two files under _indices/<uuid>/ directly, without the index code, so that
  // the stored layout can be checked by itself.
  vrell_file::reader::FileReader open_file(const std::string& name) const {
    const auto path = dataset_->base.known_child("_indices").known_child(uuid_).known_child(name);
    auto reader = vrell_table::format::manifest::SelfDescribingFileReader::try_new_self_described(
        *dataset_->object_store, path, nullptr);
    EXPECT_TRUE(reader.has_value()) << platform::testing::describe_result(reader);
    return std::move(reader).value();
  }

  // Declared first and so destroyed last: the directory outlives the dataset handle that reads
  // from it.
  platform::testing::TempDir dir_;
  // Vector of id r at r * kDim, deleted rows included, so ids can be used as positions.
  std::vector<float> values_;
  std::vector<float> queries_;
  std::shared_ptr<const vrell::dataset::Dataset> dataset_;
  std::string uuid_;
};

TEST_P(IvfHnswEndToEnd, OpensAsAnIvfIndexOverPartitionGraphs) {
  ASSERT_OK_AND_ASSIGN(const auto opened, index::open_vector_index(*dataset_, "vec", uuid_));
  const auto* ivf = opened->as_any().downcast<ivf::IVFIndex>();
  ASSERT_NE(ivf, nullptr);
  ASSERT_EQ(ivf->ivf().num_partitions(), kPartitions);
  // The sub-index of the opened IVF index carries no graph of its own, hence max_layers 0 below;
  // the graphs come from load_partition.
  auto* graphs = ivf->sub_index()->as_any().downcast<hnsw::HNSWIndex>();
  ASSERT_NE(graphs, nullptr);
  const std::string metric(vrell_linalg::distance::to_string(GetParam()));
  EXPECT_EQ(graphs->debug(), "HNSW(max_layers: 0, metric=" + metric + ")");
  EXPECT_EQ(graphs->use_residual(), GetParam() != DistanceType::Dot);
  ASSERT_OK_AND_ASSIGN(const auto stats, graphs->statistics());
  EXPECT_EQ(stats.dump(), R"({"index_type":"HNSW","distance_type":")" + metric + R"("})");
  EXPECT_ERROR_CODE(graphs->calculate_included_frags(), ErrorKind::NotSupported);
  std::set<std::uint64_t> indexed;
  for (std::uint32_t p = 0; p < kPartitions; ++p) {
    ASSERT_OK_AND_ASSIGN(const auto partition, ivf->load_partition(p, false));
    const auto* graph = partition->as_any().downcast<hnsw::HNSWIndex>();
    ASSERT_NE(graph, nullptr);
    ASSERT_EQ(graph->hnsw().levels().size(), 3U);
    ASSERT_OK_AND_ASSIGN(const auto storage, graph->hnsw().storage());
    // Level 0 of a graph holds every vector of its partition, so its length must equal the number
    // of coded rows.
    EXPECT_EQ(graph->hnsw().levels()[0].len(), storage->len());
    indexed.insert(storage->row_ids().begin(), storage->row_ids().end());
  }
  std::set<std::uint64_t> live;
  for (std::size_t id = 0; id < kRows; ++id) {
    if (!deleted_before_build(static_cast<std::int64_t>(id))) {
      live.insert(row_id_of(static_cast<std::int64_t>(id)));
    }
  }
  // Compared with the rows live at build time, not now: ids such as 21 and 0 to 4 were deleted
  // later and are still in the partitions. The set also shows that no row was lost between
  // partitions.
  EXPECT_EQ(indexed, live);
  // remap is called on a copy, so the opened index keeps its own object unchanged.
  auto copy = std::make_unique<hnsw::HNSWIndex>(*graphs);
  EXPECT_ERROR_CONTAINS(copy->remap({}), "Remapping HNSW in this way not supported");
}

TEST_P(IvfHnswEndToEnd, FilesHoldOneBatchPerPartition) {
  const auto index_file = open_file("index.idx");
  const auto aux_file = open_file("auxiliary.idx");
  EXPECT_EQ(index_file.num_batches(), static_cast<std::int32_t>(kPartitions));
  EXPECT_EQ(aux_file.num_batches(), static_cast<std::int32_t>(kPartitions));
  const auto& meta = index_file.schema().metadata;
  const std::string metric(vrell_linalg::distance::to_string(GetParam()));
  EXPECT_EQ(meta.at("vrell:index"), R"({"type":"IVF_HNSW","distance_type":")" + metric + "\"}");
  EXPECT_EQ(aux_file.schema().metadata.at("vrell:index"),
            R"({"type":"PQ","distance_type":")" + metric + "\"}");
  ASSERT_OK_AND_ASSIGN(const auto graphs, vrell_index::vector::hnsw::partition_metadata_from_json(
                                              meta.at("vrell:ivf:partition")));
  ASSERT_EQ(graphs.size(), kPartitions);
  ASSERT_OK_AND_ASSIGN(const auto layout,
                       vrell_index::vector::ivf::storage::IvfData::load(index_file));
  ASSERT_OK_AND_ASSIGN(const auto aux_layout,
                       vrell_index::vector::ivf::storage::IvfData::load(aux_file));
  EXPECT_EQ(layout.centroids()->length(), static_cast<std::int64_t>(kPartitions));
  // Only the index file stores the centroids; the auxiliary file has just the partition layout.
  EXPECT_EQ(aux_layout.centroids(), nullptr);
  for (std::size_t p = 0; p < kPartitions; ++p) {
    const auto b = static_cast<std::int32_t>(p);
    // A batch of the index file holds the nodes of all levels one after another, so its length is
    // the last level offset. Levels of 180, 20 and 3 nodes would end at 180, 200 and 203: 203 rows
    // here, but 180 in the auxiliary file.
    EXPECT_EQ(layout.lengths()[p], graphs[p].level_offsets.back()) << p;
    EXPECT_EQ(index_file.num_rows_in_batch(b), layout.lengths()[p]) << p;
    EXPECT_EQ(aux_file.num_rows_in_batch(b), aux_layout.lengths()[p]) << p;
    EXPECT_EQ(graphs[p].level_offsets[1], aux_layout.lengths()[p]) << "level 0 holds every node";
  }
  ASSERT_OK_AND_ASSIGN(const auto pq,
                       vrell_index::vector::pq::storage::ProductQuantizationMetadata::from_json(
                           aux_file.schema().metadata.at("vrell:pq")));
  EXPECT_EQ(pq.num_sub_vectors, 4U);
  EXPECT_EQ(pq.dimension, kDim);
  // Column 0 of batch 0, the first page of row data. The codebook has to lie before it.
  const auto first_page = aux_file.page_table().get(0, 0);
  ASSERT_TRUE(first_page.has_value());
  EXPECT_LT(pq.codebook_position, first_page->position);
}

TEST_P(IvfHnswEndToEnd, SearchesThroughTheIndex) {
  vrell::dataset::scanner::Scanner s(dataset_);
  ASSERT_OK(s.nearest("vec", query(0), 10));
  // The plan is only displayed, to prove that the index is used; without this check an exhaustive
  // scan could pass the rest of the test.
  ASSERT_OK_AND_ASSIGN(auto plan, s.create_plan());
  EXPECT_NE(platform::query::display_tree(*plan).find("KNNIndex: name=vec_idx"), std::string::npos)
      << platform::query::display_tree(*plan);
  for (std::size_t q = 0; q < 5; ++q) {
    // All 16 partitions are probed with a large k, so rows deleted after the build have every
    // chance to show up.
    for (const auto id : nearest(q, 50, kPartitions, std::nullopt)) EXPECT_FALSE(deleted(id)) << id;
    // Rows of every group pass (group = id % 48), so each probed partition holds some.
    const auto filtered = nearest(q, 20, kPartitions / 4, 2, "id % 5 = 1");
    EXPECT_FALSE(filtered.empty());
    for (const auto id : filtered) {
      EXPECT_FALSE(deleted(id)) << id;
      EXPECT_EQ(id % 5, 1) << id;
    }
    // A filter that matches nothing must give an empty answer, not an error or unfiltered rows.
    EXPECT_TRUE(nearest(q, 10, kPartitions, std::nullopt, "id < 0").empty());
  }
}

TEST_P(IvfHnswEndToEnd, RecallWithAQuarterOfThePartitionsAndRefinement) {
  std::size_t hits = 0;
  for (std::size_t q = 0; q < kQueries; ++q) {
    const auto truth = exact(q, 10);
    const std::set<std::int64_t> expected(truth.begin(), truth.end());
    for (const auto id : nearest(q, 10, kPartitions / 4, 4)) hits += expected.count(id);
  }
  // The 20 queries have 200 true neighbours together and at least 180 must be found. The bound is
  // on the total, so a single query may do worse than nine out of ten.
  EXPECT_GE(static_cast<double>(hits) / (kQueries * 10), 0.9);
}

// Many searches at once through one opened index share its cached partitions (run under
// ThreadSanitizer too); each answers what it answers alone.
TEST_P(IvfHnswEndToEnd, ConcurrentSearchesShareCachedPartitions) {
  ASSERT_OK_AND_ASSIGN(const auto opened, index::open_vector_index(*dataset_, "vec", uuid_));
  // Repeats four distinct queries by index, with no prefilter, so deleted rows may appear here;
  // only equality between runs matters.
  auto search = [&](std::size_t i) {
    vrell_index::vector::Query q;
    q.key = query(i % 4);
    q.k = 10;
    q.nprobes = 2;
    return opened->search(q, nullptr);
  };
  // Reference answers, computed one at a time before any concurrent search starts.
  std::vector<traits::BatchPtr> alone;
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_OK_AND_ASSIGN(auto batch, search(i));
    alone.push_back(std::move(batch));
  }
  namespace runtime = vrell_core::utils::runtime;
  // Runs 64 searches on the blocking pool and returns the results by index, so result 13 belongs
  // to query 13 % 4 = 1 and is compared with alone[1].
  ASSERT_OK_AND_ASSIGN(const auto together, vrell_core::utils::fan_out::in_order(
                                                runtime::blocking_pool(), 64, 8, search));
  for (std::size_t i = 0; i < together.size(); ++i) {
    EXPECT_TRUE(together[i]->Equals(*alone[i % 4])) << i;
  }
}

// Cut-short and byte-flipped index files are refused with errors when opened or when a
// partition is loaded or searched, never by a crash (run under AddressSanitizer too).
TEST_P(IvfHnswEndToEnd, DamagedFilesGiveErrors) {
  if (GetParam() != DistanceType::L2) GTEST_SKIP() << "one distance type is enough";
  // One file is damaged at a time while the other stays whole, so each refusal can be traced to
  // the named file.
  for (const std::string name : {"index.idx", "auxiliary.idx"}) {
    const auto file = dir_.path() / "t" / "_indices" / uuid_ / name;
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> original((std::istreambuf_iterator<char>(in)), {});
    in.close();
    std::vector<std::vector<char>> damaged;
    // Five cuts: an empty file, a few leading bytes, half the file, and two that lose only part of
    // the end.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{15}, original.size() / 2,
                                  original.size() - 17, original.size() - 1}) {
      damaged.emplace_back(original.begin(), original.begin() + cut);
    }
    // The step spreads at most 48 flips over the file: 4800 bytes give a step of 101 and positions
    // 0, 101, ... 4747. XOR with a non-zero value changes the byte whatever it was.
    for (std::size_t at = 0; at < original.size(); at += original.size() / 48 + 1) {
      damaged.push_back(original);
      damaged.back()[at] = static_cast<char>(damaged.back()[at] ^ 0x5A);
    }
    std::size_t refused = 0;
    for (const auto& bytes : damaged) {
      // The temporary stream is closed at the end of this statement, so the bytes are on file
      // before the dataset is opened below.
      std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
      // A new session each time, so nothing opened before is served from a cache.
      ASSERT_OK_AND_ASSIGN(
          auto fresh,
          vrell::dataset::builder::DatasetBuilder::from_uri((dir_.path() / "t").string()).load());
      auto opened = index::open_vector_index(fresh, "vec", uuid_);
      bool failed = !opened.has_value();
      // Stays null when opening failed, and the loop below is then skipped.
      const auto* ivf = opened ? (*opened)->as_any().downcast<ivf::IVFIndex>() : nullptr;
      for (std::uint32_t p = 0; ivf != nullptr && p < ivf->ivf().num_partitions(); ++p) {
        auto partition = ivf->load_partition(p, false);
        if (!partition) {
          // The remaining partitions are still loaded and searched, because each of them must also
          // get through without a crash.
          failed = true;
          continue;
        }
        vrell_index::vector::Query q;
        q.key = query(0);
        q.k = 10;
        failed |= !(*partition)->search(q, nullptr).has_value();
      }
      // Adds one per damaged file, however many of its partitions failed.
      refused += failed;
    }
    // Puts the whole file back; otherwise the round for auxiliary.idx would run against a damaged
    // index.idx.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(original.data(), original.size());
    // Five is the number of cuts. No number is required of the flips, since a changed byte can
    // still leave a readable file.
    EXPECT_GE(refused, 5U) << name << ": every cut-short file is refused";
  }
}

INSTANTIATE_TEST_SUITE_P(Metrics, IvfHnswEndToEnd,
                         // Dot is left out: the PQ storage scores L2 tables only.
                         ::testing::Values(DistanceType::L2, DistanceType::Cosine),
                         [](const auto& info) {
                           // The returned name becomes part of the test name, where GoogleTest
                           // accepts only letters, digits and underscores.
                           return std::string(vrell_linalg::distance::debug(info.param));
                         });

// Given centroids, one of them far from every vector: its partition receives nothing, is built
// as an empty graph and answers searches with no rows.
TEST(IvfHnswEmptyPartition, IsBuiltAndSearchedAsEmpty) {
  platform::testing::TempDir dir;
  constexpr std::size_t kRowsHere = 600;
  const auto values = grouped(kRowsHere);
  auto ds = vb::write_vectors(dir.path().string() + "/t",
                              vb::float_lists(values, static_cast<std::int32_t>(kDim)), 300);
  // Rows 0, 1 and 2 serve as centroids, one each from groups 0, 1 and 2.
  std::vector<float> centroids(values.begin(), values.begin() + 3 * kDim);
  // Appends a fourth centroid with 100 in every value. The data lies around [-1, 1] with noise of
  // 0.4, so each row is far closer to one of the other three.
  centroids.resize(4 * kDim, 100.0f);
  auto params = ivf_hnsw_pq(DistanceType::L2);
  auto ivf_stage = *params.stages[0].as_ivf();
  // Must equal the number of centroids given, in place of the 16 set by ivf_hnsw_pq.
  ivf_stage.num_partitions = 4;
  ivf_stage.centroids = vb::float_lists(centroids, static_cast<std::int32_t>(kDim));
  params.stages[0] = StageParams::ivf(ivf_stage);
  const auto uuid = vrell_table::format::uuid::Uuid::new_v4().value();
  ASSERT_OK(build_vector_index(ds, "vec", "vec_idx", uuid.to_string(), params));
  ASSERT_OK(vrell::testing::commit_index_entry(ds, uuid, "vec_idx", "vec"));
  ASSERT_OK_AND_ASSIGN(ds, ds.checkout_version(ds.manifest->version + 1));
  ASSERT_OK_AND_ASSIGN(const auto opened, index::open_vector_index(ds, "vec", uuid.to_string()));
  const auto* ivf = opened->as_any().downcast<ivf::IVFIndex>();
  ASSERT_NE(ivf, nullptr);
  ASSERT_EQ(ivf->ivf().lengths.at(3), 0U);
  vrell_index::vector::Query q;
  const auto key = testing::ivf::floats(std::vector<float>(values.begin(), values.begin() + kDim));
  q.key = key;
  q.k = 5;
  q.nprobes = 4;
  // Searches the empty partition directly, so no other partition can hide a failure: the call must
  // succeed and return a batch of zero rows.
  ASSERT_OK_AND_ASSIGN(const auto empty, ivf->search_in_partition(3, q, nullptr));
  EXPECT_EQ(empty->num_rows(), 0);
  // Row 0 is a centroid itself: every partition probed, it is its own nearest row.
  const auto shared = std::make_shared<const vrell::dataset::Dataset>(ds);
  // Four probes cover all four partitions, so the empty one also takes part in a search through
  // the scanner.
  const auto found = vb::nearest_batches(shared, key, 5, 4, std::nullopt, DistanceType::L2, std::nullopt);
  ASSERT_FALSE(found.empty());
  ASSERT_GT(found.front()->num_rows(), 0);
  EXPECT_EQ(static_cast<const arrow::Int64Array&>(*found.front()->GetColumnByName("id")).Value(0),
            0);
}

TEST(HNSWIndex, SearchesHalfAgainAsManyCandidatesAsItReturns) {
  struct Case {
    std::size_t limit;
    std::size_t ef;
  };
  // The half is rounded down: 10 gives 10 + 5 = 15, while 1 stays 1 and 0 stays 0.
  for (const Case c : {Case{10, 15}, Case{20, 30}, Case{1, 1}, Case{0, 0}}) {
    EXPECT_EQ(hnsw::HNSWIndex::ef_for(c.limit), c.ef) << c.limit;
  }
}

}  // namespace
}  // namespace vrell::index::vector
