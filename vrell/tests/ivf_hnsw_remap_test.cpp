// Remapping a built IVF_HNSW index after row ids changed: the PQ rows of every partition move
// with their rows (deleted ones dropped, in order, codes unchanged), a partition no row of which
// changed keeps its graph as it was, a changed one gets a graph over its surviving vectors that
// finds them under their new ids; the centroids, codebook and old files stay.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/index/vector/builder.hpp"
#include "vrell/index/vector/hnsw/hnsw_index.hpp"
#include "vrell/index/vector/ivf/ivf_index.hpp"
#include "vrell/index/vector/open.hpp"
#include "vrell/index/vector/remap.hpp"
#include "vrell/tests/ivf_fixtures.hpp"
#include "vrell/tests/vector_build_fixtures.hpp"

namespace vrell::index::vector {
namespace {

using testing::vector_build::float_lists;
using testing::vector_build::write_vectors;
using vrell_linalg::distance::DistanceType;
using vrell_table::format::uuid::Uuid;

// The length of one row in values_, which vector_of() uses to find a row again.
constexpr std::int32_t kDim = 8;
// 900 rows at 300 per fragment make fragments 0, 1 and 2, so row ids with a non-zero upper half
// occur as well.
constexpr std::size_t kRows = 900;
constexpr std::uint64_t kRowsPerFragment = 300;
constexpr std::size_t kPartitions = 6;

VectorIndexParams ivf_hnsw_pq() {
  // Two sub-vectors of 8 bits give two code bytes per row. open() cuts the codes in steps of 2 and
  // has to change along with this.
  auto base = VectorIndexParams::ivf_pq(kPartitions, 8, 2, false, DistanceType::L2, 5);
  return testing::vector_build::with_small_graphs(base, DistanceType::L2);
}

/// One partition as opened: its row ids, their codes and its graph's level batches.
struct OpenedPartition {
  // Row r of the partition is ids[r] with codes[r]; the two grow together. A partition without a
  // graph leaves all three vectors empty.
  std::vector<std::uint64_t> ids;
  std::vector<std::vector<std::uint8_t>> codes;
  std::vector<std::shared_ptr<arrow::RecordBatch>> levels;
};

enum class MapKind { kEmpty, kOnePartitionTouched, kEmptiedPartition, kMovedAndDeleted, kAll };

struct HnswRemapCase {
  const char* name;
  MapKind kind;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const HnswRemapCase& c, std::ostream* os) { *os << c.name; }

// SetUp() builds an index under old_uuid_ and keeps its contents in old_. The test derives a map
// from old_, remaps into new_uuid_, and compares what open() reads there with what old_ and the
// map predict.
class HnswRemap : public ::testing::TestWithParam<HnswRemapCase> {
 protected:
  void SetUp() override {
    // Spread evenly, so that every partition's graph is one connected neighbourhood.
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> spread(-1.0F, 1.0F);
    values_.resize(kRows * kDim);
    // Stored row after row: row r occupies values_[8r] up to values_[8r + 7]. The fixed seed
    // repeats the same vectors in every run.
    for (auto& v : values_) v = spread(gen);
    dataset_ = std::make_shared<const dataset::Dataset>(
        write_vectors(dir_.path().string(), float_lists(values_, kDim), kRowsPerFragment));
    // Two ids, so the remapped index is written beside the old one and the old one can be opened
    // again at the end.
    old_uuid_ = Uuid::new_v4().value();
    new_uuid_ = Uuid::new_v4().value();
    ASSERT_OK(build_vector_index(*dataset_, "vec", "vec_idx", old_uuid_.to_string(),
                                 ivf_hnsw_pq()));
    // Filled in by hand to describe the index just built; the remap gets it along with the two
    // ids.
    entry_.uuid = old_uuid_;
    entry_.name = "vec_idx";
    entry_.dataset_version = 1;
    entry_.fields = {1};
    // Taken before any remap, as it is the reference for the expected rows, codes and graphs.
    old_ = open(old_uuid_);
  }

  // Reads an index back from its files, partition by partition. ASSERT macros cannot be used in a
  // function that returns a value, so a failure is recorded with EXPECT and the partitions read so
  // far are returned; the caller's size check then stops the test.
  std::vector<OpenedPartition> open(const Uuid& uuid) const {
    std::vector<OpenedPartition> out;
    auto opened = index::open_vector_index(*dataset_, "vec", uuid.to_string());
    EXPECT_TRUE(opened.has_value()) << platform::testing::describe_result(opened);
    if (!opened) return out;
    const auto* ivf = (*opened)->as_any().downcast<ivf::IVFIndex>();
    EXPECT_NE(ivf, nullptr);
    for (std::uint32_t p = 0; ivf != nullptr && p < ivf->ivf().num_partitions(); ++p) {
      // Loaded without entering the cache, so reading the index for a comparison does not change
      // what later loads find there.
      auto partition = ivf->load_partition(p, /*write_cache=*/false);
      EXPECT_TRUE(partition.has_value()) << platform::testing::describe_result(partition);
      if (!partition) return out;
      const auto* graph = (*partition)->as_any().downcast<hnsw::HNSWIndex>();
      OpenedPartition stored;
      for (const auto& level : graph->hnsw().levels()) stored.levels.push_back(level.batch());
      // A partition with no levels has no rows to read, so its storage is not asked for.
      if (!graph->hnsw().levels().empty()) {
        const auto storage = graph->hnsw().storage().value();
        const auto* pq = dynamic_cast<const vrell_index::vector::pq::storage::
                                          ProductQuantizationStorage*>(storage.get());
        EXPECT_NE(pq, nullptr);
        const auto codes = pq->pq_codes();
        for (std::size_t r = 0; r < pq->len(); ++r) {
          stored.ids.push_back(pq->row_ids()[r]);
          // Two bytes per row: row 3 is bytes 6 and 7.
          stored.codes.emplace_back(codes.begin() + r * 2, codes.begin() + (r + 1) * 2);
        }
      }
      out.push_back(std::move(stored));
    }
    return out;
  }

  // Builds the map for the current case from the rows in old_. An id that is missing from the map
  // is unchanged, one mapped to nullopt is deleted, and one mapped to a value gets that value as
  // its new id.
  traits::RowIdMap mapping() const {
    traits::RowIdMap map;
    for (std::size_t p = 0; p < old_.size(); ++p) {
      const auto& ids = old_[p].ids;
      for (std::size_t r = 0; r < ids.size(); ++r) {
        switch (GetParam().kind) {
          case MapKind::kEmpty:
            break;
          case MapKind::kOnePartitionTouched:
            // Deletes rows 0, 4, 8 and so on of a single partition. The others must keep their
            // graphs exactly.
            if (p == touched() && r % 4 == 0) map[ids[r]] = std::nullopt;
            break;
          case MapKind::kEmptiedPartition:
            if (p == touched()) map[ids[r]] = std::nullopt;
            break;
          case MapKind::kMovedAndDeleted:
            // Adds 40 to the fragment half and keeps the offset: fragment 1, offset 7 becomes
            // fragment 41, offset 7. The new fragments 40 to 42 cannot collide with the old 0 to
            // 2.
            if (r % 3 == 0) map[ids[r]] = ids[r] + (std::uint64_t{40} << 32);
            // Comes after the move on purpose of the overlap: row 6 meets both conditions (6 % 3 =
            // 0, 6 % 5 = 1) and ends up deleted.
            if (r % 5 == 1) map[ids[r]] = std::nullopt;
            break;
          case MapKind::kAll:
            map[ids[r]] = std::nullopt;
            break;
        }
      }
    }
    return map;
  }

  // The first partition with at least eight rows.
  std::size_t touched() const {
    for (std::size_t p = 0; p < old_.size(); ++p) {
      if (old_[p].ids.size() >= 8) return p;
    }
    // Not reached when all rows are indexed: 900 rows over six partitions leave at least one with
    // 150 or more.
    return 0;
  }

  // Gives the vector stored for an original row id. Fragment 1, offset 7 is row 1 * 300 + 7 = 307.
  // Ids from after a move must not be passed, as fragment 41 would lie far outside values_.
  std::shared_ptr<arrow::FloatArray> vector_of(std::uint64_t row_id) const {
    const std::size_t row = (row_id >> 32) * kRowsPerFragment + (row_id & 0xFFFFFFFFu);
    return testing::ivf::floats(
        std::vector<float>(values_.begin() + row * kDim, values_.begin() + (row + 1) * kDim));
  }

  platform::testing::TempDir dir_;
  std::vector<float> values_;
  std::shared_ptr<const dataset::Dataset> dataset_;
  Uuid old_uuid_;
  Uuid new_uuid_;
  vrell_table::format::index::Index entry_;
  std::vector<OpenedPartition> old_;
};

TEST_P(HnswRemap, MovesThePqRowsAndRebuildsOnlyTheChangedGraphs) {
  // Catches an open() that stopped early, before old_ is indexed by partition below.
  ASSERT_EQ(old_.size(), kPartitions);
  const auto map = mapping();
  ASSERT_OK(remap_vector_index(dataset_, "vec", old_uuid_, new_uuid_, entry_, map));
  const auto remapped = open(new_uuid_);
  ASSERT_EQ(remapped.size(), kPartitions);
  for (std::size_t p = 0; p < kPartitions; ++p) {
    SCOPED_TRACE("partition " + std::to_string(p));
    OpenedPartition expected;
    bool changed = false;
    // Replays the map over the old rows in stored order, which fixes the order of the survivors as
    // well as their values.
    for (std::size_t r = 0; r < old_[p].ids.size(); ++r) {
      const auto it = map.find(old_[p].ids[r]);
      // Set before deleted rows are skipped, so that a partition which only lost rows counts as
      // changed too.
      changed |= it != map.end();
      if (it != map.end() && !it->second) continue;
      expected.ids.push_back(it == map.end() ? old_[p].ids[r] : *it->second);
      expected.codes.push_back(old_[p].codes[r]);
    }
    EXPECT_EQ(remapped[p].ids, expected.ids);
    EXPECT_EQ(remapped[p].codes, expected.codes);
    // An untouched partition keeps its graph batch for batch; a rebuilt graph over the same
    // vectors would not be accepted unless identical.
    if (!changed) {
      ASSERT_EQ(remapped[p].levels.size(), old_[p].levels.size());
      for (std::size_t l = 0; l < old_[p].levels.size(); ++l) {
        EXPECT_TRUE(remapped[p].levels[l]->Equals(*old_[p].levels[l])) << "level " << l;
      }
      continue;
    }
    // With every row deleted there is nothing to build a graph over, so no levels are expected.
    if (expected.ids.empty()) {
      EXPECT_TRUE(remapped[p].levels.empty());
      continue;
    }
    ASSERT_EQ(remapped[p].levels.size(), old_[p].levels.size());
    // Level 0 has one row per surviving vector; its neighbours may differ from the old graph and
    // are judged by the searches below.
    EXPECT_EQ(remapped[p].levels[0]->num_rows(), static_cast<std::int64_t>(expected.ids.size()));
  }
  // Graph searches of the new partitions answer surviving rows under their new ids only, and
  // nearly all of the 10 nearest by code distance (a graph search is approximate; brute force
  // over the partition's codes is the reference).
  ASSERT_OK_AND_ASSIGN(auto index, index::open_vector_index(*dataset_, "vec", new_uuid_.to_string()));
  const auto* ivf = index->as_any().downcast<ivf::IVFIndex>();
  ASSERT_NE(ivf, nullptr);
  std::size_t found_rows = 0;
  std::size_t among_nearest = 0;
  for (std::uint32_t p = 0; p < kPartitions; ++p) {
    const std::set<std::uint64_t> survivors(remapped[p].ids.begin(), remapped[p].ids.end());
    // Besides having nothing to search, an empty partition would leave distances empty, and the
    // index computed for tenth would wrap below zero.
    if (survivors.empty()) continue;
    ASSERT_OK_AND_ASSIGN(const auto loaded, ivf->load_partition(p, /*write_cache=*/false));
    const auto* graph = loaded->as_any().downcast<hnsw::HNSWIndex>();
    ASSERT_OK_AND_ASSIGN(const auto storage, graph->hnsw().storage());
    // All storage positions 0 to len - 1, so that the calculator measures every row for the
    // brute-force reference.
    std::vector<std::uint32_t> every(storage->len());
    std::iota(every.begin(), every.end(), 0U);
    // Queries use old ids, as vector_of() understands only those. Deleted rows take part: when
    // every fourth row was dropped, rows 0 and 20 are among the queries, and their ids must not
    // come back.
    for (std::size_t r = 0; r < old_[p].ids.size(); r += 5) {
      traits::Query q;
      q.key = vector_of(old_[p].ids[r]);
      q.k = 10;
      // The search and the calculator both use the prepared key, not the raw vector; otherwise
      // their distances could not be compared.
      ASSERT_OK_AND_ASSIGN(const auto prepared, ivf->preprocess_query(p, q));
      ASSERT_OK_AND_ASSIGN(const auto found, loaded->search(prepared, nullptr));
      const auto& key = static_cast<const arrow::FloatArray&>(*prepared.key);
      ASSERT_OK_AND_ASSIGN(const auto calculator,
                           storage->dist_calculator({key.raw_values(), kDim}));
      ASSERT_OK_AND_ASSIGN(auto distances, calculator->distance(every));
      std::sort(distances.begin(), distances.end());
      // The distance of the tenth nearest row, or of the farthest one when there are fewer: with 6
      // rows it is distances[5].
      const float tenth = distances[std::min<std::size_t>(10, distances.size()) - 1];
      const auto& ids = static_cast<const arrow::UInt64Array&>(*found->GetColumnByName("_rowid"));
      const auto& scores =
          static_cast<const arrow::FloatArray&>(*found->GetColumnByName("_distance"));
      for (std::int64_t i = 0; i < ids.length(); ++i) {
        EXPECT_TRUE(survivors.contains(ids.Value(i))) << "partition " << p << ": " << ids.Value(i);
        ++found_rows;
        // Counted by distance and not by id, so a row that ties with the tenth is as good as the
        // tenth.
        among_nearest += scores.Value(i) <= tenth;
      }
    }
  }
  // At least 90 percent, without division: 450 of 500 passes as 4500 >= 4500. When every row was
  // deleted both counts are 0 and the check holds.
  EXPECT_GE(among_nearest * 10, found_rows * 9) << among_nearest << " of " << found_rows;
  // The old files are left as they were.
  const auto again = open(old_uuid_);
  for (std::size_t p = 0; p < kPartitions; ++p) EXPECT_EQ(again[p].ids, old_[p].ids);
}

// The names end up in the test names, so they must be made of letters, digits and underscores and
// differ from each other.
INSTANTIATE_TEST_SUITE_P(
    Maps, HnswRemap,
    ::testing::Values(HnswRemapCase{"EmptyMap", MapKind::kEmpty},
                      HnswRemapCase{"OnePartitionTouched", MapKind::kOnePartitionTouched},
                      HnswRemapCase{"EmptiedPartition", MapKind::kEmptiedPartition},
                      HnswRemapCase{"MovedAndDeleted", MapKind::kMovedAndDeleted},
                      HnswRemapCase{"EveryRowDeleted", MapKind::kAll}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell::index::vector
