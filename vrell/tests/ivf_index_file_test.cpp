// The closing part of IVF_PQ index files, byte by byte, and reading it back.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/testing/assert.hpp"
#include "vrell/index/vector/ivf/io/index_file.hpp"
#include "vrell/tests/ivf_fixtures.hpp"
#include "vrell_core/proto/wire.hpp"
#include "vrell_index/vector/pq/builder.hpp"

namespace vrell::index::vector::ivf {
namespace {

using vrell_core::error::ErrorKind;
namespace pb = vrell_index::pb;
namespace tivf = testing::ivf;

// Copies the bytes out instead of casting the pointer, because positions after the message depend
// on its length and need not be aligned. The caller makes sure that at + sizeof(T) stays within
// the bytes.
template <typename T>
T read_le(const tivf::Bytes& bytes, std::size_t at) {
  T v{};
  std::memcpy(&v, bytes.data() + at, sizeof(T));
  return v;
}

// With m = 16 a partition of 3 rows takes 48 code bytes, then 24 row-id bytes; an empty
// partition takes none and shares the next one's offset.
TEST(IvfPqIndexFile, PartitionsThenMessageThenFooter) {
  auto meta = tivf::metadata_of(tivf::spaced_centroids(2, 32), tivf::ramp_quantizer(16, 32));
  tivf::Rows empty;
  tivf::Rows three;
  // Counting bytes 0 to 47 are 3 rows of 16 codes, and make any shift or reordering visible.
  for (std::uint8_t i = 0; i < 48; ++i) three.codes.push_back(i);
  // The third id has fragment 2 in its upper half, so a row id cut to 32 bits would be noticed.
  three.row_ids = {7, 8, (std::uint64_t{2} << 32) | 9};
  const tivf::Bytes file = tivf::write_file({empty, three}, meta);

  // The codes begin at byte 0 although partition 1 is the second one, because the empty partition
  // before it wrote nothing.
  for (std::size_t i = 0; i < 48; ++i) EXPECT_EQ(file[i], i);
  EXPECT_EQ(read_le<std::uint64_t>(file, 48), 7u);
  EXPECT_EQ(read_le<std::uint64_t>(file, 56), 8u);
  EXPECT_EQ(read_le<std::uint64_t>(file, 64), (std::uint64_t{2} << 32) | 9);
  // The message frame starts where the partitions end; the footer names that position.
  const std::uint32_t length = read_le<std::uint32_t>(file, 72);
  // 72 bytes of partitions (48 + 24), a 4-byte length, the message itself, and 16 bytes of footer.
  ASSERT_EQ(file.size(), 72 + 4 + length + 16);
  // The footer's first 8 bytes are the position of the message; the last 8 are fixed and compared
  // below.
  EXPECT_EQ(read_le<std::uint64_t>(file, file.size() - 16), 72u);
  const tivf::Bytes tail(file.end() - 8, file.end());
  EXPECT_EQ(tail, (tivf::Bytes{0x00, 0x00, 0x01, 0x00, 'V', 'R', 'E', 'L'}));

  vrell_file::testing::MemoryReader reader(file);
  ASSERT_OK_AND_ASSIGN(const auto proto, read_index_file(reader));
  EXPECT_EQ(proto.position, 72u);
  const pb::Index& index = proto.index;
  EXPECT_EQ(index.name, "vec_idx");
  EXPECT_EQ(index.columns, std::vector<std::string>{"vector"});
  EXPECT_EQ(index.dataset_version, 3u);
  EXPECT_EQ(index.index_type, 0);
  const pb::VectorIndex* vector = index.vector_index();
  ASSERT_NE(vector, nullptr);
  EXPECT_EQ(vector->spec_version, 1u);
  EXPECT_EQ(vector->dimension, 32u);
  EXPECT_EQ(vector->metric_type, 0);
  ASSERT_EQ(vector->stages.size(), 2u);
  // get_if yields null for another kind of stage, so the two checks below also fix the order: IVF
  // first, then PQ.
  const auto* ivf = std::get_if<pb::Ivf>(&*vector->stages[0].stage);
  const auto* pq = std::get_if<pb::Pq>(&*vector->stages[1].stage);
  ASSERT_NE(ivf, nullptr);
  ASSERT_NE(pq, nullptr);
  EXPECT_EQ(ivf->offsets, (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(ivf->lengths, (std::vector<std::uint32_t>{0, 3}));
  // The plain centroid list is left empty, yet from_proto returns equal centroids: they travel in
  // another field of the message. The codebook below is handled the same way.
  EXPECT_TRUE(ivf->centroids.empty());
  ASSERT_OK_AND_ASSIGN(const Ivf model, Ivf::from_proto(*ivf));
  EXPECT_TRUE(model.centroids->Equals(*meta.ivf.centroids));
  EXPECT_EQ(pq->num_sub_vectors, 16u);
  EXPECT_EQ(pq->dimension, 32u);
  EXPECT_TRUE(pq->codebook.empty());
  ASSERT_OK_AND_ASSIGN(auto quantizer, vrell_index::vector::pq::builder::from_proto(
                                           *pq, vrell_linalg::distance::DistanceType::L2));
  ASSERT_OK_AND_ASSIGN(auto a, quantizer->codebook_as_fsl());
  ASSERT_OK_AND_ASSIGN(auto b, meta.pq->codebook_as_fsl());
  EXPECT_TRUE(a->Equals(*b));
}

// With zero centroids the model needs no partitions, so this is a valid file and not the refusal
// tested in AnUnfilledModelWritesNothing.
TEST(IvfPqIndexFile, NoPartitionsPutsTheMessageAtZero) {
  auto meta = tivf::metadata_of(tivf::spaced_centroids(0, 8), tivf::ramp_quantizer(4, 8));
  const tivf::Bytes file = tivf::write_file({}, meta);
  // No partition bytes: the file is only length, message and footer, and the length sits at byte
  // 0.
  EXPECT_EQ(read_le<std::uint32_t>(file, 0) + 4 + 16, file.size());
  EXPECT_EQ(read_le<std::uint64_t>(file, file.size() - 16), 0u);
  vrell_file::testing::MemoryReader reader(file);
  ASSERT_OK_AND_ASSIGN(const auto proto, read_index_file(reader));
  EXPECT_EQ(proto.position, 0u);
}

TEST(IvfPqIndexFile, MetricNumbersAndTransforms) {
  for (const auto& [distance, number] :
       {std::pair{DistanceType::L2, 0}, std::pair{DistanceType::Cosine, 1},
        std::pair{DistanceType::Dot, 2}}) {
    auto meta =
        tivf::metadata_of(tivf::spaced_centroids(1, 8), tivf::ramp_quantizer(4, 8), distance);
    // One centroid needs one partition, even an empty one, for the model to count as filled.
    meta.ivf.add_partition(0, 0);
    // Transforms go ahead of the IVF stage, as they change the vector before it is assigned to a
    // partition; hence three stages with the transform first.
    meta.transforms = {pb::Transform{5, {8, 8}, 0}};
    ASSERT_OK_AND_ASSIGN(const pb::Index index, meta.to_proto());
    const auto& stages = index.vector_index()->stages;
    EXPECT_EQ(index.vector_index()->metric_type, number);
    ASSERT_EQ(stages.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<pb::Transform>(*stages[0].stage));
    EXPECT_TRUE(std::holds_alternative<pb::Ivf>(*stages[1].stage));
    EXPECT_TRUE(std::holds_alternative<pb::Pq>(*stages[2].stage));
  }
}

TEST(IvfPqIndexFile, AnUnfilledModelWritesNothing) {
  // Two centroids but no add_partition() call, which is the state being refused.
  auto meta = tivf::metadata_of(tivf::spaced_centroids(2, 8), tivf::ramp_quantizer(4, 8));
  vrell_file::testing::MemoryWriter sink;
  auto refused = write_index_file(sink, meta);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::IO);
  EXPECT_EQ(refused.error().message(), "Ivf model has not been populated");
  // The refusal comes before the first byte, so the sink is neither written to nor shut down.
  EXPECT_TRUE(sink.bytes.empty());
  EXPECT_FALSE(sink.shut_down);
}

TEST(IvfPqIndexFile, AFailedWriteIsReturned) {
  auto meta = tivf::metadata_of(tivf::spaced_centroids(1, 8), tivf::ramp_quantizer(4, 8));
  meta.ivf.add_partition(0, 0);
  vrell_file::testing::MemoryWriter sink;
  // Even without its message this file takes 4 + 16 = 20 bytes, so a limit of 10 is certain to
  // stop it midway. The sink must then not be shut down as if the file were complete.
  sink.fail_after = 10;
  EXPECT_ERROR_CODE(write_index_file(sink, meta), ErrorKind::IO);
  EXPECT_FALSE(sink.shut_down);
}

}  // namespace
}  // namespace vrell::index::vector::ivf
