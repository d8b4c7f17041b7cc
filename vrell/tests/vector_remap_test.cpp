// Remapping a built IVF_PQ index after row ids changed: the new file keeps the partitions (an
// emptied one in its place with length 0), the surviving rows in their order with their codes,
// the centroids, quantiser, name and dataset version of the old entry; refusals.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/index/vector/builder.hpp"
#include "vrell/index/vector/ivf/io/index_file.hpp"
#include "vrell/index/vector/ivf/remap.hpp"
#include "vrell/index/vector/remap.hpp"
#include "vrell/tests/vector_build_fixtures.hpp"
#include "vrell_file/tests/memory_io.hpp"
#include "vrell_index/ivf_pq_file.hpp"

namespace vrell::index::vector {
namespace {

namespace fs = std::filesystem;
namespace pb = vrell_index::pb;
using testing::vector_build::clustered_values;
using testing::vector_build::float_lists;
using testing::vector_build::write_vectors;
using vrell_core::error::ErrorKind;
using vrell_linalg::distance::DistanceType;
using vrell_table::format::uuid::Uuid;

// Must stay a multiple of kM: each sub-vector covers 8 / 2 = 4 values.
constexpr std::int32_t kDim = 8;
// With 8-bit codes this is also the number of code bytes per row, so a stored row takes kM + 8 =
// 10 bytes including its id. read() and the offset sums below rely on that.
constexpr std::uint32_t kM = 2;

/// One partition as stored: row ids and each row's codes.
struct StoredPartition {
  // Counted in bytes, not rows, and taken from the Ivf stage of the message.
  std::uint64_t offset = 0;
  std::vector<std::uint64_t> ids;
  std::vector<std::vector<std::uint8_t>> codes;
  // Covers the offset as well as the rows, so comparing two lists of partitions also compares how
  // they are laid out.
  bool operator==(const StoredPartition&) const = default;
};

struct StoredIndex {
  pb::Index message;
  // Where the partition data ends, as reported by read_index_file.
  std::uint64_t region_end = 0;
  std::vector<StoredPartition> partitions;
};

// Builds a real index for each test and reads it back. The tests compare the remapped file with
// what was read, not with fixed numbers, because which rows land in which partition is settled by
// the build.
class VectorRemap : public ::testing::Test {
 protected:
  void SetUp() override {
    dataset_ =
        write_vectors(dir_.path().string(), float_lists(clustered_values(900, kDim), kDim), 300);
    old_uuid_ = Uuid::new_v4().value();
    new_uuid_ = Uuid::new_v4().value();
    ASSERT_OK(build_vector_index(dataset_, "vec", "vec_idx", old_uuid_.to_string(),
                                 VectorIndexParams::ivf_pq(6, 8, kM, false, DistanceType::L2, 5)));
    entry_.uuid = old_uuid_;
    entry_.name = "vec_idx";
    // The name and version set here are the ones the new file's message must carry.
    entry_.dataset_version = 1;
    entry_.fields = {1};
    // Read before any remap, so it serves both as the source of the expected partitions and as
    // proof that the old file is unchanged.
    old_ = read(old_uuid_);
  }

  // Turns an index file into plain vectors that can be compared. It needs Ivf as the first stage,
  // whose lengths give the number of partitions. An empty partition still adds an element, so a
  // position in the result is the partition's number.
  StoredIndex read(const Uuid& uuid) const {
    StoredIndex out;
    const auto path = dataset_.base.child("_indices")->child(uuid.to_string())->child("index.idx");
    auto reader = dataset_.object_store->open(*path).value();
    auto proto = ivf::read_index_file(*reader).value();
    out.message = proto.index;
    out.region_end = proto.position;
    const auto& stage = std::get<pb::Ivf>(*out.message.vector_index()->stages.at(0).stage);
    for (std::size_t p = 0; p < stage.lengths.size(); ++p) {
      auto part =
          vrell_index::ivf_pq_file::read_partition(*reader, stage, kM, p, out.region_end).value();
      StoredPartition stored;
      stored.offset = stage.offsets[p];
      const auto& bytes = static_cast<const arrow::UInt8Array&>(*part.codes->values());
      for (std::int64_t r = 0; r < part.row_ids->length(); ++r) {
        stored.ids.push_back(part.row_ids->Value(r));
        // values() of a list array doesn't take the array's own offset into account, so it is
        // added here before scaling to bytes. With offset 0, row 3 has bytes 6 and 7.
        const std::uint8_t* c = bytes.raw_values() + (part.codes->offset() + r) * kM;
        stored.codes.emplace_back(c, c + kM);
      }
      out.partitions.push_back(std::move(stored));
    }
    return out;
  }

  vrell_core::Result<void> remap(const traits::RowIdMap& mapping) {
    return remap_vector_index(std::make_shared<const dataset::Dataset>(dataset_), "vec", old_uuid_,
                              new_uuid_, entry_, mapping);
  }

  platform::testing::TempDir dir_;
  dataset::Dataset dataset_;
  Uuid old_uuid_;
  Uuid new_uuid_;
  vrell_table::format::index::Index entry_;
  StoredIndex old_;
};

/// What the remapped partitions must hold: the old rows passed through the map, in order.
std::vector<StoredPartition> expected_after(const StoredIndex& old,
                                            const traits::RowIdMap& mapping) {
  std::vector<StoredPartition> out;
  // Offsets are counted afresh from 0, since the partitions must lie back to back once rows are
  // gone.
  std::uint64_t offset = 0;
  for (const auto& partition : old.partitions) {
    StoredPartition next;
    next.offset = offset;
    for (std::size_t r = 0; r < partition.ids.size(); ++r) {
      const auto it = mapping.find(partition.ids[r]);
      // `!it->second` asks whether the new id is missing, not whether it is zero. A row mapped to
      // nullopt is dropped, one that isn't in the map keeps its id, and one with a new id takes
      // it; codes go along unchanged.
      if (it != mapping.end() && !it->second) continue;
      next.ids.push_back(it == mapping.end() ? partition.ids[r] : *it->second);
      next.codes.push_back(partition.codes[r]);
    }
    // A partition with 150 rows left moves the next one on by 1500 bytes; an emptied one moves it
    // by none.
    offset += next.ids.size() * (kM + 8);
    out.push_back(std::move(next));
  }
  return out;
}

// kEmpty is a map without entries, which must keep every row as it was; kEmptyPartition3 deletes
// the rows of one partition.
enum class MapKind { kEmpty, kEmptyPartition3, kEverythingDeleted, kMovedAndDeleted };

struct RemapCase {
  const char* name;
  MapKind kind;
};

// The parameter carries only a kind, because the row ids of a partition are known only after SetUp
// has built the index; mapping() works out the real map from old_.
class RemapMaps : public VectorRemap, public ::testing::WithParamInterface<RemapCase> {
 protected:
  traits::RowIdMap mapping() const {
    traits::RowIdMap map;
    for (std::size_t p = 0; p < old_.partitions.size(); ++p) {
      const auto& ids = old_.partitions[p].ids;
      for (std::size_t r = 0; r < ids.size(); ++r) {
        switch (GetParam().kind) {
          case MapKind::kEmpty:
            break;
          case MapKind::kEmptyPartition3:
            if (p == 3) map[ids[r]] = std::nullopt;
            break;
          case MapKind::kEverythingDeleted:
            map[ids[r]] = std::nullopt;
            break;
          case MapKind::kMovedAndDeleted:
            // r is the row's place in its partition. Adding to the high half moves the row 40
            // fragments up and keeps its place within the fragment. Rows 0 and 3 move, 1 is
            // deleted, and 2 and 4 stay out of the map and keep their ids.
            if (r % 3 == 0) map[ids[r]] = ids[r] + (std::uint64_t{40} << 32);
            // Has to come after the move: row 6 meets both conditions, and the later assignment
            // makes it a deletion.
            if (r % 5 == 1) map[ids[r]] = std::nullopt;
            break;
        }
      }
    }
    // The map may name ids the index doesn't hold, and these must not add a row.
    if (GetParam().kind == MapKind::kMovedAndDeleted) map[std::uint64_t{99} << 32] = 7;  // no row
    return map;
  }
};

TEST_P(RemapMaps, KeepPartitionsCodesAndTheOldEntry) {
  // If partition 3 held no rows to begin with, emptying it would prove nothing.
  ASSERT_FALSE(old_.partitions.at(3).ids.empty());
  const auto map = mapping();
  ASSERT_OK(remap(map));
  const StoredIndex remapped = read(new_uuid_);
  EXPECT_EQ(remapped.partitions, expected_after(old_, map));
  std::uint64_t end = 0;
  for (const auto& p : remapped.partitions) end += p.ids.size() * (kM + 8);
  // Comparing the partitions says nothing about bytes after the last one, so the end of the region
  // is checked too. With every row deleted it must be 0.
  EXPECT_EQ(remapped.region_end, end);

  EXPECT_EQ(remapped.message.name, "vec_idx");
  EXPECT_EQ(remapped.message.dataset_version, 1u);
  EXPECT_EQ(remapped.message.columns, std::vector<std::string>{"vec"});
  const auto& old_vector = *old_.message.vector_index();
  const auto& new_vector = *remapped.message.vector_index();
  EXPECT_EQ(new_vector.metric_type, old_vector.metric_type);
  EXPECT_EQ(new_vector.dimension, old_vector.dimension);
  // The copied codes mean something only with the codebook they were made with, so the Pq stage
  // must be equal as a whole. Of the Ivf stage only the centroids are compared, as its offsets and
  // lengths change with the rows.
  EXPECT_EQ(std::get<pb::Pq>(*new_vector.stages.at(1).stage),
            std::get<pb::Pq>(*old_vector.stages.at(1).stage));
  EXPECT_EQ(std::get<pb::Ivf>(*new_vector.stages.at(0).stage).centroids_tensor,
            std::get<pb::Ivf>(*old_vector.stages.at(0).stage).centroids_tensor);
  // The old file is left as it was.
  EXPECT_EQ(read(old_uuid_).partitions, old_.partitions);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemapMaps,
                         ::testing::Values(RemapCase{"EmptyMap", MapKind::kEmpty},
                                           RemapCase{"EmptiedPartition", MapKind::kEmptyPartition3},
                                           RemapCase{"AllRowsDeleted", MapKind::kEverythingDeleted},
                                           RemapCase{"MovedAndDeleted", MapKind::kMovedAndDeleted}),
                         [](const auto& info) { return std::string(info.param.name); });

// A length of 0 takes no bytes, so partitions 3 and 4 start at the same place and only the length
// tells which of them is empty.
TEST_F(VectorRemap, AnEmptiedPartitionSharesTheNextOffset) {
  traits::RowIdMap map;
  for (const auto id : old_.partitions.at(3).ids) map[id] = std::nullopt;
  ASSERT_OK(remap(map));
  const StoredIndex remapped = read(new_uuid_);
  EXPECT_TRUE(remapped.partitions[3].ids.empty());
  EXPECT_EQ(remapped.partitions[3].offset, remapped.partitions[4].offset);
}

TEST_F(VectorRemap, AMissingIndexFailsAndWritesNothing) {
  entry_.uuid = Uuid::new_v4().value();
  const auto result = remap_vector_index(std::make_shared<const dataset::Dataset>(dataset_), "vec",
                                         entry_.uuid, new_uuid_, entry_, {});
  EXPECT_FALSE(result.has_value());
  // Looks for the directory and not just the file: the failure has to come before anything is
  // created under the new id.
  EXPECT_FALSE(fs::exists(dir_.path() / "_indices" / new_uuid_.to_string()));
}

// The third offset, 60, has no length to go with it and makes no task. A new task holds no page
// until it is loaded.
TEST(RemapTasks, PairOffsetsWithLengthsUpToTheShorterList) {
  const auto tasks = ivf::generate_remap_tasks({0, 30, 60}, {3, 3});
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[1].offset(), 30u);
  EXPECT_EQ(tasks[1].length(), 3u);
  EXPECT_EQ(tasks[0].page(), nullptr);
}

TEST(RemapTasks, WritingWithoutLoadingIsRefused) {
  auto tasks = ivf::generate_remap_tasks({0}, {3});
  vrell_file::testing::MemoryWriter sink;
  ivf::Ivf model;
  // write() is called on an rvalue, so the task is given up by writing. It reports the skipped
  // load as an error instead of writing an empty partition.
  const auto refused = std::move(tasks[0]).write(sink, model);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(refused.error().message(), "Load was not called");
}

}  // namespace
}  // namespace vrell::index::vector
