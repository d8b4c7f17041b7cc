// The IVF_PQ file: its bytes against a hand-built buffer, a rewrite from what was read, the reads
// an open costs, the footer versions, the stage walk and the checks of an Ivf stage.
#include "vrell_index/ivf_pq_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell_core/error.hpp"
#include "vrell_index/tests/ivf_pq_fixtures.hpp"
#include "vrell_io/local.hpp"

namespace vrell_index {
namespace {

using testing::Bytes;
using vrell_core::error::ErrorKind;
using vrell_core::proto::encode;
using vrell_file::testing::MemoryReader;

// Writes the low byte first: 1000 in 8 bytes is E8 03 and six zeros. The count may be at most 8,
// since shifting a 64-bit value by 64 is undefined.
void put_le(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

TEST(IvfPqFile, PartitionsOfThreeNoneAndTwoRowsMatchAHandBuiltBuffer) {
  const auto parts = testing::sample_parts(3);
  const Bytes file = testing::write_sample_file({3, 0, 2}, parts);

  Bytes expected;
  // Partition 0's codes come first, row by row with 4 bytes to a row, so row 1 holds 4, 5, 6 and
  // 7.
  for (int r = 0; r < 3; ++r) {
    for (int j = 0; j < 4; ++j) expected.push_back(static_cast<std::uint8_t>(4 * r + j));
  }
  // The row ids follow all of the partition's codes, 8 bytes each. A row thus takes 4 + 8 = 12
  // bytes in total, and three rows take 36.
  for (int r = 0; r < 3; ++r) put_le(expected, r, 8);
  ASSERT_EQ(expected.size(), 36u);  // partition 1 starts and ends here
  // The sample codes of partition 2 start at 32 and its row ids at 2000, so bytes from a wrong
  // partition would show. Two rows add 24 bytes, which ends the region at 60.
  for (int r = 0; r < 2; ++r) {
    for (int j = 0; j < 4; ++j) expected.push_back(static_cast<std::uint8_t>(32 + 4 * r + j));
  }
  for (int r = 0; r < 2; ++r) put_le(expected, 2000 + r, 8);
  ASSERT_EQ(expected.size(), 60u);
  // An extent pairs a byte offset with a row count. The empty partition keeps its entry at 36, the
  // same offset as the partition after it, so indexes still match partition numbers.
  const pb::Index descriptor = ivf_pq_file::descriptor(
      parts, std::vector<ivf_pq_file::PartitionExtent>{{0, 3}, {36, 0}, {36, 2}});
  const Bytes message = encode(descriptor);
  // The message is framed by its length in 4 bytes, and the position in the footer points at this
  // length, not at the message itself.
  put_le(expected, message.size(), 4);
  expected.insert(expected.end(), message.begin(), message.end());
  // The 16-byte footer is the descriptor's position in 8 bytes, the major version 0 and the minor
  // version 1 in 2 bytes each, then 4 bytes of magic.
  put_le(expected, 60, 8);
  expected.insert(expected.end(), {0x00, 0x00, 0x01, 0x00, 'V', 'R', 'E', 'L'});
  EXPECT_EQ(file, expected);

  // The descriptor: one column, index type 0, spec version 1, stages [Ivf, Pq].
  const auto& vector = *descriptor.vector_index();
  EXPECT_EQ(descriptor.columns, std::vector<std::string>{"vector"});
  EXPECT_EQ(vector.spec_version, 1u);
  ASSERT_EQ(vector.stages.size(), 2u);
  const auto& ivf = std::get<pb::Ivf>(*vector.stages[0].stage);
  EXPECT_EQ(ivf.offsets, (std::vector<std::uint64_t>{0, 36, 36}));
  EXPECT_EQ(ivf.lengths, (std::vector<std::uint32_t>{3, 0, 2}));
  // The centroids travel in the tensor, so the older flat list of values stays empty.
  EXPECT_TRUE(ivf.centroids.empty());
  EXPECT_TRUE(std::holds_alternative<pb::Pq>(*vector.stages[1].stage));
}

TEST(IvfPqFile, OpeningReadingEveryPartitionAndWritingAgainGivesTheSameBytes) {
  const Bytes file = testing::write_sample_file({3, 0, 2, 5}, testing::sample_parts(4));
  const MemoryReader reader(file);
  ASSERT_OK_AND_ASSIGN(const auto proto, index_file::open_index_proto(reader));
  // The descriptor starts where the partition region ends: 10 rows of 12 bytes put it at 120.
  EXPECT_EQ(proto.position, (3u + 0 + 2 + 5) * 12);
  ASSERT_OK_AND_ASSIGN(const std::string opened,
                       stage_walk::open(proto, testing::describing_constructors()));
  EXPECT_EQ(opened, "IVF(4, PQ(4))");

  const auto& vector = *proto.index.vector_index();
  const auto& ivf = std::get<pb::Ivf>(*vector.stages[0].stage);
  const auto& pq = std::get<pb::Pq>(*vector.stages[1].stage);
  // Everything but the metric and the one empty field is taken from the descriptor just read.
  // Those two must agree with what the sample file was written with, or the byte comparison at the
  // end fails.
  ivf_pq_file::DescriptorParts parts{proto.index.name,
                                     proto.index.columns[0],
                                     proto.index.dataset_version,
                                     vector.dimension,
                                     stage_walk::DistanceType::L2,
                                     {},
                                     *ivf.centroids_tensor,
                                     pq};
  vrell_file::testing::MemoryWriter again;
  std::vector<ivf_pq_file::PartitionExtent> extents;
  // Partitions are rewritten in index order because each extent's offset is the place the writer
  // has reached; another order would change both the offsets and the bytes.
  for (std::size_t p = 0; p < ivf.lengths.size(); ++p) {
    ASSERT_OK_AND_ASSIGN(
        const auto partition,
        ivf_pq_file::read_partition(reader, ivf, pq.num_sub_vectors, p, proto.position));
    // The sample arrays are generated afresh, so what was read is compared with its source before
    // it is written again. A mistake that reading and writing shared would otherwise cancel out.
    const auto written = testing::sample_partition(p, ivf.lengths[p], 4);
    EXPECT_TRUE(partition.codes->Equals(*written.codes)) << partition.codes->ToString();
    EXPECT_TRUE(partition.row_ids->Equals(*written.row_ids));
    const std::vector codes = {partition.codes};
    const std::vector ids = {partition.row_ids};
    ASSERT_OK_AND_ASSIGN(auto extent, ivf_pq_file::write_partition(again, codes, ids));
    extents.push_back(extent);
  }
  // The descriptor needs all the extents, so finish has to come after the last partition.
  ASSERT_OK(ivf_pq_file::finish(again, ivf_pq_file::descriptor(parts, extents)));
  EXPECT_EQ(again.bytes, file);
  // With four partitions, index 4 is the first one out of range.
  EXPECT_ERROR_CODE(ivf_pq_file::read_partition(reader, ivf, 4, 4, proto.position),
                    ErrorKind::Index);
}

TEST(IvfPqFile, APartitionIsWrittenFromSeveralArraysInListOrder) {
  vrell_file::testing::MemoryWriter sink;
  const auto a = testing::sample_partition(0, 2, 4);
  const auto b = testing::sample_partition(1, 1, 4);
  const std::vector codes = {a.codes, b.codes};
  const std::vector ids = {a.row_ids, b.row_ids};
  // The codes of both arrays are written before any row ids: 3 rows give 12 bytes of codes and
  // then 24 bytes of ids, one partition of 36 bytes at offset 0.
  ASSERT_OK_AND_ASSIGN(const auto extent, ivf_pq_file::write_partition(sink, codes, ids));
  EXPECT_EQ(extent, (ivf_pq_file::PartitionExtent{0, 3}));
  ASSERT_EQ(sink.bytes.size(), 36u);
  // The two rows of the first array fill bytes 0 to 7, 4 bytes each.
  EXPECT_EQ(sink.bytes[8], 16u);         // the first code of the second array follows the first's
  // The ids start at byte 12, and the first array's two ids take 16 bytes before the second
  // array's id.
  EXPECT_EQ(sink.bytes[12 + 16], 0xE8);  // 1000 = 0x3E8, little-endian
  // Mismatched counts and foreign code types are refused before anything is written.
  const std::vector fewer = {a.row_ids};
  // There are two code arrays here but one array of row ids.
  EXPECT_ERROR_CODE(ivf_pq_file::write_partition(sink, codes, fewer), ErrorKind::InvalidInput);
  // Three sub-vectors instead of four make the code type differ, while the single row still
  // matches the second id array, so the width alone is at fault.
  const auto other_m = testing::sample_partition(2, 1, 3);
  const std::vector mixed = {a.codes, other_m.codes};
  EXPECT_ERROR_CODE(ivf_pq_file::write_partition(sink, mixed, ids), ErrorKind::InvalidInput);
  EXPECT_EQ(sink.bytes.size(), 36u);
}

struct ReadCount {
  const char* name;
  std::uint32_t codebook_rows;  ///< 8 bytes each: the descriptor's size
  int reads;                    ///< the last block included
};

class IvfPqFileReads : public ::testing::TestWithParam<ReadCount> {};

TEST_P(IvfPqFileReads, OfTheDescriptorStayWithinTwoBeyondTheLastBlock) {
  // The codebook rows change the descriptor's size and leave the partitions as they are, so the
  // frame still starts at byte 60 in each case.
  const auto parts = testing::sample_parts(3, GetParam().codebook_rows);
  const Bytes file = testing::write_sample_file({3, 0, 2}, parts);
  const MemoryReader reader(file, /*block=*/4096);
  ASSERT_OK_AND_ASSIGN(const auto proto, index_file::open_index_proto(reader));
  // Reading the last block counts as the first read, so a descriptor inside it costs nothing more.
  EXPECT_EQ(reader.reads, GetParam().reads);
  const std::vector<ivf_pq_file::PartitionExtent> extents = {{0, 3}, {36, 0}, {36, 2}};
  EXPECT_EQ(proto.index, ivf_pq_file::descriptor(parts, extents));
}

// With 600 rows the codebook takes 4800 bytes, so the last 4096 bytes start some way after byte
// 60, but a 4096-byte read from 60 reaches them: two reads in all. With 3000 rows it takes 24000
// bytes; that read falls short of the block, and a third fetches what lies between.
INSTANTIATE_TEST_SUITE_P(
    Sizes, IvfPqFileReads,
    ::testing::Values(ReadCount{"InsideTheLastBlock", 4, 1},
                      // The frame starts before the block and is longer than 4092 bytes: the
                      // first read reaches the block, which holds the rest.
                      ReadCount{"LongerThan4092BytesBeforeTheBlock", 600, 2},
                      // Longer still: the first 4096 bytes, then the rest up to the block.
                      ReadCount{"FarBeforeTheBlock", 3000, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IvfPqFile, ADescriptorStartingJustBeforeTheBlockIsJoinedWithIt) {
  const auto parts = testing::sample_parts(3);
  const Bytes file = testing::write_sample_file({3, 0, 2}, parts);
  // Five rows of 12 bytes precede the frame.
  const std::uint64_t position = 60;
  const std::vector<ivf_pq_file::PartitionExtent> extents = {{0, 3}, {36, 0}, {36, 2}};
  // The block starts 1 to 8 bytes after the frame: the length field itself may straddle it.
  for (std::uint64_t gap = 1; gap <= 8; ++gap) {
    // A block of this size starts at byte 60 + gap. Gaps 1 to 3 split the 4-byte length field, gap
    // 4 leaves exactly that field outside, and gaps 5 to 8 also cut off the message's first bytes.
    const MemoryReader reader(file, /*block=*/file.size() - position - gap);
    ASSERT_OK_AND_ASSIGN(const auto proto, index_file::open_index_proto(reader));
    EXPECT_EQ(proto.index, ivf_pq_file::descriptor(parts, extents)) << gap;
    // One read gets the block and one more the bytes in front of it, even when the length is not
    // complete in either piece.
    EXPECT_EQ(reader.reads, 2) << gap;
  }
}

TEST(IvfPqFile, ASmallFileIsReadWhole) {
  const Bytes file = testing::write_sample_file({1}, testing::sample_parts(1));
  const MemoryReader reader(file, /*block=*/65536);
  ASSERT_OK_AND_ASSIGN(const auto tail, index_file::read_tail(reader));
  // A block larger than the file is cut to the file, so it starts at 0 instead of before the
  // beginning.
  EXPECT_EQ(tail.block_start(), 0u);
  // Passing the tail in lets the descriptor be decoded from bytes already held, so the count below
  // stays at one for both calls.
  EXPECT_OK(index_file::open_index_proto(reader, tail));
  EXPECT_EQ(reader.reads, 1);
}

/// A file of only a footer with these versions.
Bytes footer_only(std::int16_t major, std::int16_t minor) {
  Bytes out;
  put_le(out, 0, 8);
  // The cast keeps the bit pattern of a negative version: -1 becomes 0xFFFF and is written as FF
  // FF, which reads back as -1 in a signed 16-bit field.
  put_le(out, static_cast<std::uint16_t>(major), 2);
  put_le(out, static_cast<std::uint16_t>(minor), 2);
  out.insert(out.end(), {'X', 'X', 'X', 'X'});  // the magic is not compared
  return out;
}

// An absent version means that the footer must be refused.
struct VersionCase {
  const char* name;
  std::int16_t major;
  std::int16_t minor;
  std::optional<index_file::Version> version;
};

class IndexFileVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(IndexFileVersions, DecideTheLayoutOrAreRefused) {
  const MemoryReader reader(footer_only(GetParam().major, GetParam().minor));
  // Reading the tail succeeds whatever the version says; the decision is left to version_of.
  ASSERT_OK_AND_ASSIGN(const auto tail, index_file::read_tail(reader));
  const auto version = index_file::version_of(tail);
  // Accepted versions end here, since everything after this block examines the refusal.
  if (GetParam().version) {
    ASSERT_OK(version);
    EXPECT_EQ(*version, *GetParam().version);
    return;
  }
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().kind(), ErrorKind::Index);
  // A flipped byte reads as well as a newer layout: the text names the file and says both.
  EXPECT_EQ(version.error().message(),
            fmt::format("unsupported index version (maybe need to upgrade your vrell version): "
                        "mem/file is damaged or of a version this reader does not know (its "
                        "footer says version {}.{})",
                        GetParam().major, GetParam().minor));
  // Opening the descriptor meets the same refusal, so a file of unknown layout is not decoded as
  // if it were a known one.
  EXPECT_ERROR_CODE(index_file::open_index_proto(reader), ErrorKind::Index);
}

INSTANTIATE_TEST_SUITE_P(Footers, IndexFileVersions,
                         ::testing::Values(VersionCase{"V0_0", 0, 0, index_file::Version::kIvfPq},
                                           VersionCase{"V0_1", 0, 1, index_file::Version::kIvfPq},
                                           VersionCase{"V0_2", 0, 2,
                                                       index_file::Version::kDataFile},
                                           VersionCase{"V0_3", 0, 3, std::nullopt},
                                           VersionCase{"V1_1", 1, 1, std::nullopt},
                                           VersionCase{"V1_0", 1, 0, std::nullopt},
                                           VersionCase{"NegativeMinor", 0, -1, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// On the local file system the text names the index file by its file-system path.
TEST(IndexFileVersions, ALocalFileIsNamedByItsFullPath) {
  const platform::testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "index.idx";
  // 0x7F7F is 32639 as a signed 16-bit number, outside the versions the reader accepts.
  const Bytes bytes = footer_only(0x7F7F, 0x7F7F);
  // The stream is a temporary that closes at the end of this statement, so the bytes are flushed
  // before the file is opened for reading.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_OK_AND_ASSIGN(const auto path, vrell_io::client::Path::from_filesystem_path(file));
  ASSERT_OK_AND_ASSIGN(const auto reader, vrell_io::local::LocalObjectReader::open(path, 4096));
  ASSERT_OK_AND_ASSIGN(const auto tail, index_file::read_tail(*reader));
  const auto version = index_file::version_of(tail);
  ASSERT_FALSE(version.has_value());
  // The temporary directory may be reached through a symbolic link, so the expected text uses the
  // resolved path.
  const std::string shown = std::filesystem::canonical(file).string();
  // Matching the words on both sides of the path makes a shortened one fail, such as one without
  // its leading slash.
  EXPECT_NE(version.error().message().find(": " + shown + " is damaged or "),
            std::string::npos)
      << version.error().message();
}

TEST(IndexFileVersions, ADataFileHasNoDescriptorAndShortFilesFail) {
  // Version 0.2 is known, so version_of would accept it; the refusal comes from asking a data file
  // for a descriptor it does not carry.
  const MemoryReader data_file(footer_only(0, 2));
  const auto refused = index_file::open_index_proto(data_file);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "the index file is a self-describing data file (version 0.2) without an index "
            "descriptor");
  // 15 bytes is one less than a footer. The tail can still be read, and version_of reports the
  // short file as an IO error, not as an unknown version.
  const MemoryReader short_file(Bytes(15, 0));
  ASSERT_OK_AND_ASSIGN(const auto tail, index_file::read_tail(short_file));
  EXPECT_ERROR_CODE(index_file::version_of(tail), ErrorKind::IO);
}

pb::VectorIndexStage flat() { return {pb::Flat{}}; }
pb::VectorIndexStage empty() { return {}; }
// 8 bits for each code, 4 sub-vectors and dimension 8. The expected text in kPqText spells out
// these values, so a change here must be made there too.
pb::VectorIndexStage pq() { return {pb::Pq{8, 4, 8, {}, std::nullopt}}; }
// The smallest stage that fits a file: one partition of no rows at offset 0, with one centroid of
// 8 values in 32 bytes, 4 bytes to a value. kIvfText repeats its contents.
pb::VectorIndexStage ivf() {
  pb::Ivf m;
  m.offsets = {0};
  m.lengths = {0};
  m.centroids_tensor = pb::Tensor{2, {1, 8}, Bytes(32, 0)};
  return {m};
}
pb::VectorIndexStage transform() { return {pb::Transform{0, {8, 8}, 0}}; }
pb::VectorIndexStage diskann() { return {pb::DiskAnn{}}; }

// The outcome holds either the description of what was built or the error text, so one field
// serves both kinds of case.
struct StageCase {
  const char* name;
  std::vector<pb::VectorIndexStage> stages;
  std::string outcome;  ///< what was built, or the error's message
  ErrorKind kind = ErrorKind::Index;  ///< the error's kind, when it is one
};

class StageWalk : public ::testing::TestWithParam<StageCase> {};

TEST_P(StageWalk, BuildsFromTheLastStageOrNamesTheStageList) {
  pb::Index index{"i", {"v"}, 1, 0, {}};
  // The fields are spec version 1, dimension 8, the stages under test and metric type 0.
  index.implementation = pb::VectorIndex{1, 8, GetParam().stages, 0};
  // The partition region is said to end at 1000, far more than the empty partition of ivf() needs,
  // so the outcome depends on the stage list.
  const auto opened =
      stage_walk::open(index_file::IndexProto{index, 1000}, testing::describing_constructors());
  EXPECT_EQ(opened ? *opened : opened.error().message(), GetParam().outcome);
  // The kind is compared only on failure, so cases that build can leave it at its default.
  if (!opened) {
    EXPECT_EQ(opened.error().kind(), GetParam().kind);
  }
}

// Stages are printed in the style of Rust's debug output, with Some and None for optional fields.
// The comparison is exact, spaces included.
const std::string kPqText =
    "VectorIndexStage { stage: Some(Pq(Pq { num_bits: 8, num_sub_vectors: 4, dimension: 8, "
    "codebook: [], codebook_tensor: None })) }";
// The data is the 32 zero bytes of the centroid in ivf(), printed one by one.
const std::string kIvfText =
    "VectorIndexStage { stage: Some(Ivf(Ivf { centroids: [], offsets: [0], lengths: [0], "
    "centroids_tensor: Some(Tensor { data_type: 2, shape: [1, 8], data: [" +
    std::string(
        "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
        "0, 0, 0, 0, 0") +
    "] }) })) }";

// The last stage is built first and earlier ones wrap it, so the place of a stage decides the
// result. An Ivf with nothing built behind it and a second Pq are invalid lists. A transform in
// front of a finished index is named as unsupported, but in last place it has nothing to act on
// and makes the list invalid. Flat and empty stages are passed over, and a list that builds
// nothing gets the other text, "Invalid index stages".
INSTANTIATE_TEST_SUITE_P(
    Lists, StageWalk,
    ::testing::Values(
        StageCase{"IvfOverPq", {ivf(), pq()}, "IVF(1, PQ(4))"},
        StageCase{"PqAlone", {pq()}, "PQ(4)"},
        // Searching past a transform the vectors were coded with would answer wrong.
        StageCase{"TransformBeforeIvf",
                  {transform(), ivf(), pq()},
                  "Vector index transform Opq is not supported",
                  ErrorKind::NotSupported},
        StageCase{"UnknownTransform",
                  {{pb::Transform{0, {8, 8}, 5}}, ivf(), pq()},
                  "Vector index transform of type 5 is not supported",
                  ErrorKind::NotSupported},
        StageCase{
            "FlatAndEmptyStagesPassed", {flat(), ivf(), empty(), pq(), flat()}, "IVF(1, PQ(4))"},
        StageCase{"PqBeforeIvf",
                  {pq(), ivf()},
                  "Invalid vector index stages: [" + kPqText + ", " + kIvfText + "]"},
        StageCase{"IvfAlone", {ivf()}, "Invalid vector index stages: [" + kIvfText + "]"},
        StageCase{"PqTwice",
                  {pq(), pq()},
                  "Invalid vector index stages: [" + kPqText + ", " + kPqText + "]"},
        StageCase{"TransformLast",
                  {ivf(), pq(), transform()},
                  "Invalid vector index stages: [" + kIvfText + ", " + kPqText +
                      ", VectorIndexStage { stage: Some(Transform(Transform { position: 0, shape: "
                      "[8, 8], type: 0 })) }]"},
        StageCase{"DiskAnn", {diskann(), ivf(), pq()}, "DiskANN support is removed from Vrell."},
        StageCase{"NoStages", {}, "Invalid index stages: []"},
        StageCase{"OnlyFlatAndEmpty",
                  {flat(), empty()},
                  "Invalid index stages: [VectorIndexStage { stage: Some(Flat(Flat)) }, "
                  "VectorIndexStage { stage: None }]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StageWalk, TheDescriptorNeedsAnImplementationAndAKnownMetricType) {
  const auto missing =
      stage_walk::open(index_file::IndexProto{pb::Index{}, 0}, testing::describing_constructors());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(missing.error().message(), "Index proto was missing implementation field");
  pb::Index index;
  // The stages would build on their own, so the metric type 7, which the enumeration does not
  // have, is the only thing to refuse. It is reported as a decoding failure of kind IO.
  index.implementation = pb::VectorIndex{1, 8, {ivf(), pq()}, 7};
  const auto metric =
      stage_walk::open(index_file::IndexProto{index, 1000}, testing::describing_constructors());
  ASSERT_FALSE(metric.has_value());
  EXPECT_EQ(metric.error().kind(), ErrorKind::IO);
  EXPECT_EQ(metric.error().message(),
            "failed to decode Protobuf message: invalid enumeration value");
}

// Each case changes one thing in a stage that is otherwise valid.
struct IvfCheck {
  const char* name;
  std::function<void(pb::Ivf&)> damage;
  std::string message;
};

class IvfStageChecks : public ::testing::TestWithParam<IvfCheck> {};

// Partitions of 3 and 2 rows at 0 and 36 (m = 4) in a region that ends at 60.
TEST_P(IvfStageChecks, RefuseAStageThatDoesNotFitTheFile) {
  // The numbers fit exactly: 3 rows of 12 bytes end at 36, and 2 more rows end at 36 + 24 = 60, so
  // one further row or byte is too much.
  pb::Ivf ivf;
  ivf.offsets = {0, 36};
  ivf.lengths = {3, 2};
  ivf.centroids_tensor = pb::Tensor{2, {2, 1}, Bytes(8, 0)};
  // The stage must pass before it is damaged; otherwise a refusal below could have some other
  // cause.
  ASSERT_OK(ivf_pq_file::check_ivf_stage(ivf, 4, 60));
  GetParam().damage(ivf);
  const auto checked = ivf_pq_file::check_ivf_stage(ivf, 4, 60);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().kind(), ErrorKind::Index);
  EXPECT_EQ(checked.error().message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, IvfStageChecks,
    ::testing::Values(
        IvfCheck{"MoreOffsetsThanLengths", [](pb::Ivf& i) { i.offsets.push_back(60); },
                 "Ivf stage has 3 offsets for 2 partitions"},
        IvfCheck{"CentroidRowsDiffer",
                 [](pb::Ivf& i) {
                   // The tensor now claims three rows for two partitions.
                   i.centroids_tensor->shape = {3, 1};
                 },
                 "Ivf stage has 3 centroid rows for 2 partitions"},
        IvfCheck{"LegacyCentroidsNotAWholeNumber",
                 [](pb::Ivf& i) {
                   // Without a tensor the flat list is divided among the partitions, and 3 values
                   // do not divide by 2. Zero values would divide evenly, so NoCentroidsAtAll
                   // covers that separately.
                   i.centroids_tensor.reset();
                   i.centroids = {1, 2, 3};
                 },
                 "Ivf stage without a centroids tensor has 3 centroid values for 2 partitions"},
        IvfCheck{"NoCentroidsAtAll", [](pb::Ivf& i) { i.centroids_tensor.reset(); },
                 "Ivf stage without a centroids tensor has 0 centroid values for 2 partitions"},
        IvfCheck{"PartitionPastTheRegion", [](pb::Ivf& i) { i.lengths[1] = 3; },
                 "partition 1 of 3 rows at 36 runs past the partition region, which ends at 60"},
        IvfCheck{"OffsetPastTheRegion", [](pb::Ivf& i) { i.offsets[1] = 61; },
                 "partition 1 of 2 rows at 61 runs past the partition region, which ends at 60"},
        IvfCheck{"ExtentOverflows", [](pb::Ivf& i) { i.offsets[0] = ~0ull - 10; },
                 "partition 0 of 3 rows at 18446744073709551605 runs past the partition region, "
                 "which ends at 60"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_index
