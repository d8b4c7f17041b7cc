// The descriptor messages on the wire: known byte strings, agreement with the code libprotobuf
// generates from the benchmark's .proto (both directions, packed and unpacked lists, unknown
// fields, oneof members given twice), malformed input and the metric-type conversion.
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench_index.pb.h"
#include "platform/testing/assert.hpp"
#include "vrell_core/error.hpp"
#include "vrell_index/pb/index.hpp"

namespace vrell_index::pb {
namespace {

using Bytes = std::vector<std::uint8_t>;
using vrell_core::proto::decode;
using vrell_core::proto::encode;

// Both helpers copy byte for byte. The length sets the end, not a terminator, so the zero bytes in
// encoded messages survive.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

VectorIndexStage stage(vector_index_stage::Stage member) {
  VectorIndexStage s;
  s.stage = std::move(member);
  return s;
}

/// A descriptor with every message and every kind of field set.
Index full_index() {
  // 1 << 40 needs more than 32 bits, so it shows that offsets keep their full width. Tensor data
  // fits its shape at four bytes a float: 3 * 2 * 4 = 24 here, and 256 * 2 * 4 = 2048 for the
  // codebook.
  Ivf ivf;
  ivf.centroids = {0.5f, -1.25f};
  ivf.offsets = {0, 36, 1ull << 40};
  ivf.lengths = {3, 0, 70000};
  ivf.centroids_tensor = Tensor{2, {3, 2}, Bytes(24, 7)};
  Pq pq{8, 4, 8, {1.0f, 2.0f}, Tensor{2, {256, 2}, Bytes(2048, 1)}};
  Transform transform{99, {8, 8}, 0};
  DiskAnn diskann{1, "graph.bin", 16, 1.2f, 100, {5, 6}};
  VectorIndex vector{1, 8, {}, 2};
  // The order of the stages, and the last one without a member, must match full_generated(),
  // because the encoded bytes are compared as a whole.
  vector.stages = {stage(transform), stage(ivf),     stage(pq),
                   stage(Flat{}),    stage(diskann), VectorIndexStage{}};
  Index index{"vec_idx", {"vector", ""}, 12, 0, {}};
  index.implementation = vector;
  return index;
}

/// The same descriptor through the generated code's own setters.
bench_index::Index full_generated() {
  // Fields that are 0 in full_index(), such as index_type, are not set here. A zero scalar is not
  // written, so both descriptors still encode to the same bytes.
  bench_index::Index g;
  g.set_name("vec_idx");
  g.add_columns("vector");
  g.add_columns("");
  g.set_dataset_version(12);
  auto* v = g.mutable_vector_index();
  v->set_spec_version(1);
  v->set_dimension(8);
  v->set_metric_type(bench_index::DOT);
  auto* t = v->add_stages()->mutable_transform();
  t->set_position(99);
  t->add_shape(8);
  t->add_shape(8);
  auto* ivf = v->add_stages()->mutable_ivf();
  for (float c : {0.5f, -1.25f}) ivf->add_centroids(c);
  for (std::uint64_t o : {0ull, 36ull, 1ull << 40}) ivf->add_offsets(o);
  for (std::uint32_t l : {3u, 0u, 70000u}) ivf->add_lengths(l);
  ivf->mutable_centroids_tensor()->set_data_type(bench_index::Tensor::FLOAT32);
  ivf->mutable_centroids_tensor()->add_shape(3);
  ivf->mutable_centroids_tensor()->add_shape(2);
  ivf->mutable_centroids_tensor()->set_data(std::string(24, '\x07'));
  auto* pq = v->add_stages()->mutable_pq();
  pq->set_num_bits(8);
  pq->set_num_sub_vectors(4);
  pq->set_dimension(8);
  pq->add_codebook(1.0f);
  pq->add_codebook(2.0f);
  pq->mutable_codebook_tensor()->set_data_type(bench_index::Tensor::FLOAT32);
  pq->mutable_codebook_tensor()->add_shape(256);
  pq->mutable_codebook_tensor()->add_shape(2);
  pq->mutable_codebook_tensor()->set_data(std::string(2048, '\x01'));
  // Calling mutable_flat() is enough to select the oneof member, even with no field set in it.
  v->add_stages()->mutable_flat();
  auto* d = v->add_stages()->mutable_diskann();
  d->set_spec(1);
  d->set_filename("graph.bin");
  d->set_r(16);
  d->set_alpha(1.2f);
  d->set_l(100);
  d->add_entries(5);
  d->add_entries(6);
  // Adds a stage with no member. An element of a repeated field is written even when empty, as a
  // tag and a length of 0.
  v->add_stages();
  return g;
}

// A tag byte is the field number times 8 plus the wire type: 0x0A is field 1 with a length, 0x20
// is field 4 as a varint. Scalars of 0 are left out, but a chosen oneof member is written with
// length 0, so Flat differs from no member. -1 is widened to 64 bits, hence ten bytes.
TEST(IndexMessages, KnownByteStrings) {
  EXPECT_EQ(encode(stage(Flat{})), (Bytes{0x0A, 0x00}));
  EXPECT_TRUE(encode(VectorIndexStage{}).empty());
  EXPECT_EQ(encode(VectorIndex{1, 8, {}, 0}), (Bytes{0x08, 0x01, 0x10, 0x08}));
  // Negative enumeration values take ten bytes.
  EXPECT_EQ(encode(VectorIndex{0, 0, {}, -1}),
            (Bytes{0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
  // A set but empty implementation is written.
  Index empty_implementation;
  empty_implementation.implementation.emplace();
  EXPECT_EQ(encode(empty_implementation), (Bytes{0x2A, 0x00}));
}

// Equal bytes show that the encoder agrees with libprotobuf on field order, packing and omitted
// zeros. Decoding libprotobuf's bytes and parsing our own then cover both directions. A field
// added to one of the two full descriptors has to be added to the other.
TEST(IndexMessages, AgreeWithTheGeneratedCodeInBothDirections) {
  const Index ours = full_index();
  const bench_index::Index generated = full_generated();
  const std::string generated_bytes = generated.SerializeAsString();
  EXPECT_EQ(text_of(encode(ours)), generated_bytes);
  ASSERT_OK_AND_ASSIGN(const Index decoded, decode<Index>(bytes_of(generated_bytes)));
  EXPECT_EQ(decoded, ours);
  bench_index::Index parsed;
  ASSERT_TRUE(parsed.ParseFromString(text_of(encode(ours))));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(parsed, generated));
}

struct SameReading {
  const char* name;
  Bytes bytes;
};

class IndexMessagesReadLikeTheGeneratedCode : public ::testing::TestWithParam<SameReading> {};

// Both decoders read the bytes, and both re-encode what they read to the same bytes.
TEST_P(IndexMessagesReadLikeTheGeneratedCode, ForTheSameBytes) {
  const Bytes& input = GetParam().bytes;
  bench_index::Index generated;
  ASSERT_TRUE(generated.ParseFromString(text_of(input)));
  // libprotobuf keeps unknown fields and would write them out again, while our decoder drops them.
  // Discarding them here makes the two outputs comparable.
  generated.DiscardUnknownFields();
  ASSERT_OK_AND_ASSIGN(const Index ours, decode<Index>(input));
  EXPECT_EQ(text_of(encode(ours)), generated.SerializeAsString()) << ours.debug();
}

// Stage records inside VectorIndex {3: ...} inside Index {5: ...}.
Bytes in_index(Bytes stages) {
  // Field 2, the dimension, set to 4, so the VectorIndex holds a scalar ahead of its stages.
  Bytes vector = {0x10, 0x04};
  vector.insert(vector.end(), stages.begin(), stages.end());
  // The length is written as a single byte, which is a valid varint only below 128. The longest
  // stage bytes used here are 22, which with the two bytes of the dimension makes 24. Longer input
  // would need a real varint.
  Bytes out = {0x2A, static_cast<std::uint8_t>(vector.size())};
  out.insert(out.end(), vector.begin(), vector.end());
  return out;
}

// The lists of bytes follow forms an encoder need not produce but a decoder must accept. In
// TwoDifferentStageMembers, 0x1A 0x02 0x08 0x08 is the Pq and 0x12 0x03 0x1A 0x01 0x01 the Ivf,
// nine bytes together, which is the 0x09 after the stage's tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexMessagesReadLikeTheGeneratedCode,
    ::testing::Values(
        SameReading{"Full", bytes_of(full_generated().SerializeAsString())},
        // Ivf{centroids: 1.0 unpacked twice, offsets 5 and 6 unpacked, lengths 2 unpacked}.
        SameReading{"UnpackedLists",
                    in_index({0x1A, 0x14, 0x12, 0x12, 0x0D, 0x00, 0x00, 0x80, 0x3F, 0x0D, 0x00,
                              0x00, 0x80, 0x3F, 0x10, 0x05, 0x10, 0x06, 0x18, 0x02, 0x18, 0x03})},
        // Unknown fields of every wire type at every level.
        SameReading{"UnknownFields",
                    {0x0A, 0x01, 'n', 0x78, 0x05, 0x7D, 1, 2, 3,    4,    0x2A, 0x0E, 0x79,
                     1,    2,    3,   4,    5,    6,    7, 8, 0x10, 0x02, 0x7A, 0x01, 0x09}},
        // A stage holding Pq{num_bits: 8} then Ivf{lengths: [1]}: the Ivf wins.
        SameReading{"TwoDifferentStageMembers",
                    in_index({0x1A, 0x09, 0x1A, 0x02, 0x08, 0x08, 0x12, 0x03, 0x1A, 0x01, 0x01})},
        // Pq{num_bits: 8} then Pq{dimension: 16}: one Pq holding both.
        SameReading{"TheSameStageMemberTwice",
                    in_index({0x1A, 0x08, 0x1A, 0x02, 0x08, 0x08, 0x1A, 0x02, 0x18, 0x10})},
        // Two implementations merge.
        SameReading{"RepeatedMessageFieldsMerge",
                    {0x2A, 0x02, 0x08, 0x01, 0x2A, 0x02, 0x10, 0x08}}),
    [](const auto& info) { return std::string(info.param.name); });

// The comparison with libprotobuf covers the re-encoded bytes; this test looks at the decoded
// values. A different member replaces the earlier one, so the Pq is gone. The same member given
// again is merged, so num_bits 8 from the first record survives beside dimension 16 from the
// second.
TEST(IndexMessages, StageMembersGivenTwiceFollowTheOneofRules) {
  ASSERT_OK_AND_ASSIGN(
      const Index later_wins,
      decode<Index>(in_index({0x1A, 0x09, 0x1A, 0x02, 0x08, 0x08, 0x12, 0x03, 0x1A, 0x01, 0x01})));
  const auto& s1 = later_wins.vector_index()->stages.at(0);
  ASSERT_TRUE(s1.stage.has_value());
  EXPECT_TRUE(std::holds_alternative<Ivf>(*s1.stage));
  ASSERT_OK_AND_ASSIGN(
      const Index merged,
      decode<Index>(in_index({0x1A, 0x08, 0x1A, 0x02, 0x08, 0x08, 0x1A, 0x02, 0x18, 0x10})));
  const auto& pq = std::get<Pq>(*merged.vector_index()->stages.at(0).stage);
  EXPECT_EQ(pq.num_bits, 8u);
  EXPECT_EQ(pq.dimension, 16u);
}

// text is the message without the common prefix, which the test adds itself.
struct Malformed {
  const char* name;
  Bytes bytes;
  std::string text;
};

class IndexMessagesMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(IndexMessagesMalformed, GiveTheCodecsText) {
  const auto decoded = decode<Index>(GetParam().bytes);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().to_string(), "failed to decode Protobuf message: " + GetParam().text);
}

// The path in a message runs from the innermost field outwards, as each enclosing message adds its
// own field. TensorDataCutShort claims 5 bytes of data with one left, four levels down, and so
// names five fields. In TruncatedVersion, 0xFF announces another byte that does not come.
// AlphaCutShort has two of the four bytes of a float. A zero tag belongs to no field, so no path
// precedes it.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexMessagesMalformed,
    ::testing::Values(
        Malformed{"NameNotUtf8",
                  {0x0A, 0x01, 0xFF},
                  "Index.name: invalid string value: data is not UTF-8 encoded"},
        Malformed{"NameWithTheWrongWireType",
                  {0x08, 0x01},
                  "Index.name: invalid wire type: Varint (expected LengthDelimited)"},
        Malformed{"TruncatedVersion", {0x18, 0xFF}, "Index.dataset_version: invalid varint"},
        Malformed{
            "ImplementationPastTheEnd", {0x2A, 0x09, 0x08}, "Index.vector_index: buffer underflow"},
        Malformed{"StageOfTheWrongWireType", in_index({0x18, 0x01}),
                  "VectorIndex.stages: Index.vector_index: invalid wire type: Varint (expected "
                  "LengthDelimited)"},
        Malformed{"TensorDataCutShort",
                  in_index({0x1A, 0x07, 0x12, 0x05, 0x22, 0x03, 0x1A, 0x05, 0x00}),
                  "Tensor.data: Ivf.centroids_tensor: VectorIndexStage.ivf: VectorIndex.stages: "
                  "Index.vector_index: buffer underflow"},
        Malformed{"PackedCentroidsNotWholeFloats",
                  in_index({0x1A, 0x05, 0x12, 0x03, 0x0A, 0x01, 0x00}),
                  "Ivf.centroids: VectorIndexStage.ivf: VectorIndex.stages: Index.vector_index: "
                  "invalid packed length: 1 is not a multiple of 4"},
        Malformed{"AlphaCutShort", in_index({0x1A, 0x05, 0x2A, 0x03, 0x25, 0x00, 0x00}),
                  "DiskAnn.alpha: VectorIndexStage.diskann: VectorIndex.stages: "
                  "Index.vector_index: buffer underflow"},
        Malformed{"ZeroTag", {0x00}, "invalid tag value: 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Decoding and converting are separate steps: the bytes set metric_type to 7, which decodes
// without error and is refused when turned into a DistanceType. Code that reads a descriptor must
// therefore handle a failed conversion after a successful decode. The loop checks that the defined
// types survive the way to a number and back.
TEST(IndexMessages, MetricTypesConvertOnlyForDefinedValues) {
  using vrell_linalg::distance::DistanceType;
  ASSERT_OK_AND_ASSIGN(const Index decoded, decode<Index>(Bytes{0x2A, 0x02, 0x20, 0x07}));
  EXPECT_EQ(decoded.vector_index()->metric_type, 7);  // decoding keeps the value
  const auto refused = distance_type_from(decoded.vector_index()->metric_type);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), vrell_core::error::ErrorKind::IO);
  EXPECT_EQ(refused.error().message(),
            "failed to decode Protobuf message: invalid enumeration value");
  EXPECT_FALSE(distance_type_from(-1).has_value());
  for (DistanceType type : {DistanceType::L2, DistanceType::Cosine, DistanceType::Dot}) {
    const auto number = static_cast<std::int32_t>(metric_type_from(type));
    ASSERT_OK_AND_ASSIGN(const DistanceType back, distance_type_from(number));
    EXPECT_EQ(back, type);
  }
}

// The debug text is compared in full, so a change in field order or number format shows up here.
// Whole floats keep a decimal point, as in 1.0; a message without fields prints as its bare name;
// an unset member prints as None. metric_type appears as its number, not as a name.
TEST(IndexMessages, DebugFormsUseStructNotation) {
  std::vector<VectorIndexStage> stages = {stage(Pq{8, 2, 4, {1.0f, 0.5f}, std::nullopt}),
                                          stage(Flat{}), VectorIndexStage{},
                                          stage(DiskAnn{0, "g", 0, 2.0f, 0, {}})};
  EXPECT_EQ(debug(stages),
            "[VectorIndexStage { stage: Some(Pq(Pq { num_bits: 8, num_sub_vectors: 2, dimension: "
            "4, codebook: [1.0, 0.5], codebook_tensor: None })) }, VectorIndexStage { stage: "
            "Some(Flat(Flat)) }, VectorIndexStage { stage: None }, VectorIndexStage { stage: "
            "Some(Diskann(DiskAnn { spec: 0, filename: \"g\", r: 0, alpha: 2.0, l: 0, entries: [] "
            "})) }]");
  Index index{"i", {"v"}, 3, 0, {}};
  index.implementation = VectorIndex{1, 8, {}, 1};
  EXPECT_EQ(index.debug(),
            "Index { name: \"i\", columns: [\"v\"], dataset_version: 3, index_type: 0, "
            "implementation: Some(VectorIndex(VectorIndex { spec_version: 1, dimension: 8, stages: "
            "[], metric_type: 1 })) }");
}

}  // namespace
}  // namespace vrell_index::pb
