// The IVF model: its message forms (tensor and older float list), writing it back, and probing.

#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell/index/vector/ivf/model.hpp"
#include "vrell/tests/ivf_fixtures.hpp"

namespace vrell::index::vector::ivf {
namespace {

using vrell_core::error::ErrorKind;
namespace pb = vrell_index::pb;
using testing::ivf::float_lists;
using testing::ivf::floats;
using testing::ivf::spaced_centroids;

struct FromProtoCase {
  const char* name;
  pb::Ivf message;
  std::size_t partitions;
  std::size_t dimension;
  std::vector<std::uint64_t> offsets;
};

class IvfFromProto : public ::testing::TestWithParam<FromProtoCase> {};

TEST_P(IvfFromProto, BuildsTheModel) {
  const auto& c = GetParam();
  ASSERT_OK_AND_ASSIGN(const Ivf model, Ivf::from_proto(c.message));
  EXPECT_EQ(model.num_partitions(), c.partitions);
  EXPECT_EQ(model.dimension(), c.dimension);
  EXPECT_EQ(model.offsets, c.offsets);
  EXPECT_EQ(model.lengths, c.message.lengths);
}

pb::Ivf tensor_message(std::vector<std::uint64_t> offsets, std::vector<std::uint32_t> lengths) {
  pb::Ivf m;
  m.offsets = std::move(offsets);
  m.lengths = std::move(lengths);
  m.centroids_tensor = pb::tensor_from(*spaced_centroids(m.lengths.size(), 3)).value();
  return m;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IvfFromProto,
    ::testing::Values(
        // The older form: 8 floats over 2 lengths are 2 centroids of 4; offsets from the lengths.
        FromProtoCase{
            "LegacyRunningOffsets", {{1, 2, 3, 4, 5, 6, 7, 8}, {}, {5, 7}, {}}, 2, 4, {0, 5}},
        FromProtoCase{"LegacyKeepsOffsets",
                      {{1, 2, 3, 4, 5, 6, 7, 8}, {100, 40}, {5, 7}, {}},
                      2,
                      4,
                      {100, 40}},
        FromProtoCase{
            "TensorKeepsOffsets", tensor_message({0, 72, 72}, {3, 0, 1}), 3, 3, {0, 72, 72}},
        FromProtoCase{"TensorRunningOffsets", tensor_message({}, {3, 0, 1}), 3, 3, {0, 3, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IvfFromProtoErrors, RefusesCentroidsWithoutAShape) {
  // Floats but no lengths: no dimension can be derived.
  pb::Ivf no_lengths{{1, 2, 3, 4}, {}, {}, {}};
  EXPECT_ERROR_CODE(Ivf::from_proto(no_lengths), ErrorKind::Index);
  // Floats that do not divide into the partitions.
  pb::Ivf ragged{{1, 2, 3, 4, 5, 6, 7}, {}, {1, 1}, {}};
  EXPECT_ERROR_CODE(Ivf::from_proto(ragged), ErrorKind::Arrow);
  // A tensor that is not two-dimensional.
  pb::Ivf flat_tensor;
  flat_tensor.lengths = {1};
  flat_tensor.centroids_tensor = pb::Tensor{2, {4}, std::vector<std::uint8_t>(16)};
  EXPECT_ERROR_CODE(Ivf::from_proto(flat_tensor), ErrorKind::Index);
}

TEST(IvfToProto, NeedsOneOffsetPerPartition) {
  Ivf model(spaced_centroids(2, 4));
  model.add_partition(0, 3);
  auto refused = model.to_proto();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::IO);
  EXPECT_EQ(refused.error().message(), "Ivf model has not been populated");

  model.add_partition(72, 1);
  ASSERT_OK_AND_ASSIGN(const pb::Ivf message, model.to_proto());
  EXPECT_TRUE(message.centroids.empty());
  EXPECT_EQ(message.offsets, (std::vector<std::uint64_t>{0, 72}));
  EXPECT_EQ(message.lengths, (std::vector<std::uint32_t>{3, 1}));
  ASSERT_OK_AND_ASSIGN(const Ivf back, Ivf::from_proto(message));
  EXPECT_EQ(back, model);
}

TEST(IvfFindPartitions, NearestFirstAndAtMostEveryPartition) {
  const Ivf model(spaced_centroids(4, 2));  // centroids at 0, 10, 20, 30
  const auto query = floats({21, 21});
  ASSERT_OK_AND_ASSIGN(auto two, model.find_partitions(*query, 2, DistanceType::L2));
  ASSERT_EQ(two->length(), 2);
  EXPECT_EQ(two->Value(0), 2u);
  EXPECT_EQ(two->Value(1), 3u);  // 30 is nearer to 21 than 10 is
  ASSERT_OK_AND_ASSIGN(auto all, model.find_partitions(*query, 50, DistanceType::L2));
  ASSERT_EQ(all->length(), 4);
  EXPECT_EQ(all->Value(3), 0u);
  // A query of another length is refused before any distance is computed.
  EXPECT_FALSE(model.find_partitions(*floats({1, 2, 3}), 1, DistanceType::L2).has_value());
}

}  // namespace
}  // namespace vrell::index::vector::ivf
