// Damaged IVF_PQ files: every open and partition read answers a value or an error of the kinds an
// opener reports (IO, Index, Internal, Arrow), never a crash, an allocation the file does not
// justify or a read outside the file. Run under AddressSanitizer as well.
#include <gtest/gtest.h>

#include <functional>

#include "platform/testing/assert.hpp"
#include "vrell_core/error.hpp"
#include "vrell_index/tests/ivf_pq_fixtures.hpp"

namespace vrell_index {
namespace {

using testing::Bytes;
using vrell_core::error::ErrorKind;
using vrell_file::testing::MemoryReader;

// The empty partition in the middle starts at the same offset as the one after it, a case that
// offset checks must accept.
const std::vector<std::uint32_t> kRows = {3, 0, 2};

/// An error of the kinds openers report, or a success.
void expect_value_or_opener_error(const vrell_core::Result<std::string>& result,
                                  const std::string& context) {
  // A success is accepted here; a caller that demands a failure has to check for it separately.
  if (result) return;
  const ErrorKind kind = result.error().kind();
  EXPECT_TRUE(kind == ErrorKind::IO || kind == ErrorKind::Index || kind == ErrorKind::Internal ||
              kind == ErrorKind::Arrow)
      << context << ": " << result.error().to_string();
}

// The shortened bytes are copied into a buffer of their own, so AddressSanitizer can notice a read
// beyond the cut. Length 0, a file without even a footer, is included.
TEST(DamagedIndexFile, EveryTruncationFails) {
  const Bytes file = testing::write_sample_file(kRows, testing::sample_parts(3));
  for (std::size_t length = 0; length < file.size(); ++length) {
    const auto reader =
        std::make_shared<MemoryReader>(Bytes(file.begin(), file.begin() + length), /*block=*/64);
    const auto opened = testing::open_and_read_all(reader);
    EXPECT_FALSE(opened.has_value()) << "length " << length << ": " << *opened;
    expect_value_or_opener_error(opened, "length " + std::to_string(length));
  }
}

// A flipped byte may leave a readable file, for instance when it is part of a stored code, so
// success is allowed and just the kind of an error is checked.
TEST(DamagedIndexFile, EveryFlippedByteGivesAValueOrAnError) {
  const Bytes file = testing::write_sample_file(kRows, testing::sample_parts(3));
  for (const std::uint64_t block : {64u, 4096u}) {
    for (std::size_t at = 0; at < file.size(); ++at) {
      Bytes damaged = file;
      // XOR with 0xFF inverts all eight bits, so the byte differs from the original whatever its
      // value was.
      damaged[at] ^= 0xFF;
      const auto reader = std::make_shared<MemoryReader>(std::move(damaged), block);
      expect_value_or_opener_error(testing::open_and_read_all(reader),
                                   "byte " + std::to_string(at));
    }
  }
}

/// A sample file whose descriptor was changed before it was written.
Bytes with_descriptor(const std::function<void(pb::Index&)>& damage) {
  const auto parts = testing::sample_parts(3);
  // Each pair is an offset and a row count. A row takes 12 bytes, 4 of codes and 8 of row id, so
  // partition 0 ends at 36, the empty one takes nothing, and partition 2 ends at 36 + 24 = 60. The
  // numbers are written out by hand and must be changed together with `kRows`.
  const std::vector<ivf_pq_file::PartitionExtent> extents = {{0, 3}, {36, 0}, {36, 2}};
  pb::Index descriptor = ivf_pq_file::descriptor(parts, extents);
  // The damage is done to the descriptor alone, before it is written. The partitions and the
  // footer stay well formed, so an error comes from checking the descriptor.
  damage(descriptor);
  vrell_file::testing::MemoryWriter sink;
  for (std::size_t p = 0; p < kRows.size(); ++p) {
    const auto partition = testing::sample_partition(p, kRows[p], 4);
    const std::vector codes = {partition.codes};
    const std::vector ids = {partition.row_ids};
    EXPECT_OK(ivf_pq_file::write_partition(sink, codes, ids));
  }
  EXPECT_OK(ivf_pq_file::finish(sink, descriptor));
  return sink.bytes;
}

// The reference lets the caller change the descriptor in place. `std::get` throws if the stages do
// not stand in the order IVF, then PQ.
pb::Ivf& ivf_of(pb::Index& index) {
  return std::get<pb::Ivf>(*std::get<pb::VectorIndex>(*index.implementation).stages[0].stage);
}
pb::Pq& pq_of(pb::Index& index) {
  return std::get<pb::Pq>(*std::get<pb::VectorIndex>(*index.implementation).stages[1].stage);
}

// Writes the position in little-endian order into the first 8 of the file's last 16 bytes, so the
// file must have at least 16. Position 258 (0x0102), for example, is stored as 02 01 followed by
// six zeros.
void set_footer_position(Bytes& file, std::uint64_t position) {
  for (int i = 0; i < 8; ++i)
    file[file.size() - 16 + i] = static_cast<std::uint8_t>(position >> (8 * i));
}

// `file` is a function, so the test builds a new damaged file for each block size, and a failure
// while building it is reported inside that test.
struct Damage {
  const char* name;
  std::function<Bytes()> file;
  ErrorKind kind;
  std::string message_part;  ///< found in the error's message
};

class DamagedIndexFiles : public ::testing::TestWithParam<Damage> {};

// The outcome must not depend on the block size, so the same error kind and message part are
// expected for both.
TEST_P(DamagedIndexFiles, AreRefusedWithTheirError) {
  for (const std::uint64_t block : {64u, 4096u}) {
    const auto reader = std::make_shared<MemoryReader>(GetParam().file(), block);
    const auto opened = testing::open_and_read_all(reader);
    ASSERT_FALSE(opened.has_value()) << *opened;
    EXPECT_EQ(opened.error().kind(), GetParam().kind) << opened.error().to_string();
    EXPECT_NE(opened.error().message().find(GetParam().message_part), std::string::npos)
        << opened.error().message();
  }
}

// Partition data ends at byte 60. Moving partition 2 to offset 61 makes its 24 bytes run to 85,
// into the descriptor's bytes, and this must be refused even though the file itself is long
// enough. Removing one length leaves three offsets for two partitions.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedIndexFiles,
    ::testing::Values(
        Damage{"FooterPositionPastTheEnd",
               [] {
                 Bytes f = testing::write_sample_file(kRows, testing::sample_parts(3));
                 set_footer_position(f, f.size() + 1);
                 return f;
               },
               ErrorKind::IO, "file size is too small"},
        Damage{"DescriptorLengthPastTheEnd",
               [] {
                 Bytes f = testing::write_sample_file(kRows, testing::sample_parts(3));
                 // The partitions take bytes 0 to 59, and the descriptor's length follows at 60.
                 // These four bytes, read in little-endian order, give 0x7FFFFFFF, about 2 GB,
                 // which must be compared with the file's size before memory is reserved.
                 f[60] = 0xFF;
                 f[61] = 0xFF;
                 f[62] = 0xFF;
                 f[63] = 0x7F;
                 return f;
               },
               ErrorKind::IO, "too small"},
        Damage{"FooterPositionInsidePartitions",
               [] {
                 Bytes f = testing::write_sample_file(kRows, testing::sample_parts(3));
                 // Position 0 points at the codes of partition 0, whose bytes are then taken as a
                 // length.
                 set_footer_position(f, 0);
                 return f;
               },
               ErrorKind::IO, "too small"},
        Damage{"OversizedCentroidTensor",
               [] {
                 return with_descriptor([](pb::Index& i) {
                   // The row count still matches the three partitions, so the check of the data
                   // size has to catch this: 3 × 4000000000 values of 4 bytes are the 48000000000
                   // bytes named in the message.
                   ivf_of(i).centroids_tensor->shape = {3, 4000000000u};
                 });
               },
               ErrorKind::Arrow, "Invalid argument error: Need at least 48000000000 bytes"},
        Damage{"OversizedCodebookTensor",
               [] {
                 return with_descriptor([](pb::Index& i) {
                   // The byte count of this shape is about 2^66 and does not fit into 64 bits. A
                   // product that wrapped around could look small enough and pass the size check.
                   pq_of(i).codebook_tensor->shape = {4294967295u, 4294967295u};
                 });
               },
               ErrorKind::Arrow, "Invalid argument error: Need at least"},
        Damage{"CentroidRowsBeyondThePartitions",
               [] {
                 return with_descriptor([](pb::Index& i) {
                   // The expected error names the row count and not the missing bytes, so the
                   // comparison with the number of partitions has to come before the check of the
                   // tensor's size.
                   ivf_of(i).centroids_tensor->shape = {4294967295u, 8};
                 });
               },
               ErrorKind::Index, "Ivf stage has 4294967295 centroid rows for 3 partitions"},
        Damage{"OffsetsWithoutLengths",
               [] { return with_descriptor([](pb::Index& i) { ivf_of(i).lengths.pop_back(); }); },
               ErrorKind::Index, "Ivf stage has 3 offsets for 2 partitions"},
        Damage{"PartitionOutsideThePartitionRegion",
               [] { return with_descriptor([](pb::Index& i) { ivf_of(i).offsets[2] = 61; }); },
               ErrorKind::Index, "partition 2 of 2 rows at 61 runs past the partition region"},
        Damage{"PartitionLongerThanTheFile",
               [] {
                 // The offset of partition 2 stays valid and its length alone is wrong: 4000000000
                 // rows of 12 bytes would end far behind byte 60.
                 return with_descriptor([](pb::Index& i) { ivf_of(i).lengths[2] = 4000000000u; });
               },
               ErrorKind::Index, "partition 2 of 4000000000 rows at 36 runs past"},
        Damage{"LegacyCentroidsOfNoWholeDimension",
               [] {
                 // Without a tensor, the dimension has to be derived by dividing the flat list by
                 // the number of partitions. Four values for three partitions give no whole
                 // dimension.
                 return with_descriptor([](pb::Index& i) {
                   ivf_of(i).centroids_tensor.reset();
                   ivf_of(i).centroids = {1, 2, 3, 4};
                 });
               },
               ErrorKind::Index,
               "Ivf stage without a centroids tensor has 4 centroid values for 3 partitions"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_index
