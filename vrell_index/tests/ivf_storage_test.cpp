// The partition layout: offsets and row ranges, its message both ways, and writing it into a data
// file and loading it back, with the refusals of damaged or missing entries.
#include <arrow/api.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell_index/file_metadata.hpp"
#include "vrell_index/tests/storage_fixtures.hpp"
#include "vrell_index/vector/ivf/storage.hpp"

namespace vrell_index::vector::ivf::storage {
namespace {

using vrell_core::error::ErrorKind;

// Used both for the files and for the batches written into them, so that the two agree.
std::shared_ptr<arrow::Schema> id_schema() {
  return arrow::schema({arrow::field("_rowid", arrow::uint64(), false)});
}

std::shared_ptr<arrow::RecordBatch> id_rows(std::int64_t count) {
  arrow::UInt64Builder ids;
  for (std::int64_t i = 0; i < count; ++i)
    EXPECT_TRUE(ids.Append(static_cast<std::uint64_t>(i)).ok());
  return arrow::RecordBatch::Make(id_schema(), count, {ids.Finish().ValueOrDie()});
}

// Nine values from -1 to 3 in steps of 0.5 form three centroids of three dimensions, one for each
// partition below. They are float64 so that a conversion to float32 on the way through a file
// would be noticed.
std::shared_ptr<arrow::FixedSizeListArray> centroids_f64() {
  arrow::DoubleBuilder values;
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(values.Append(0.5 * i - 1).ok());
  return std::static_pointer_cast<arrow::FixedSizeListArray>(
      arrow::FixedSizeListArray::FromArrays(values.Finish().ValueOrDie(), 3).ValueOrDie());
}

// Eight rows in all, with an empty partition in the middle, where mistakes in offsets are most
// likely to show. A null argument gives data without centroids.
IvfData three_partitions(std::shared_ptr<arrow::FixedSizeListArray> centroids = nullptr) {
  IvfData data = centroids ? IvfData::with_centroids(std::move(centroids)) : IvfData::empty();
  for (const std::uint32_t n : {3U, 0U, 5U}) data.add_partition(n);
  return data;
}

TEST(IvfDataTest, OffsetsAndRowRangesFollowTheLengths) {
  const IvfData data = three_partitions();
  EXPECT_EQ(data.lengths(), (std::vector<std::uint32_t>{3, 0, 5}));
  // Running sums of the lengths with one entry more than there are partitions: 0, 0+3, 3+0, 3+5.
  // Without partitions the single 0 remains.
  EXPECT_EQ(data.offsets(), (std::vector<std::uint64_t>{0, 3, 3, 8}));
  EXPECT_EQ(IvfData::empty().offsets(), (std::vector<std::uint64_t>{0}));
  // An empty partition is a valid request and gives a range whose begin and end are equal; an id
  // past the last partition, as below, is an error.
  ASSERT_OK_AND_ASSIGN(const auto empty_range, data.row_range(1));
  EXPECT_EQ(empty_range, (RowRange{3, 3}));
  ASSERT_OK_AND_ASSIGN(const auto last, data.row_range(2));
  EXPECT_EQ(last, (RowRange{3, 8}));
  EXPECT_ERROR_CODE(data.row_range(3), ErrorKind::Index);
}

TEST(IvfDataTest, MessageLeavesOffsetsOutAndReadingRecomputesThem) {
  ASSERT_OK_AND_ASSIGN(auto message, three_partitions(centroids_f64()).to_proto());
  EXPECT_TRUE(message.offsets.empty());
  EXPECT_TRUE(message.centroids.empty());
  ASSERT_TRUE(message.centroids_tensor.has_value());
  // Deliberately wrong: the true offsets are 0, 3, 3, 8, so the comparison below fails if the
  // stored ones are used instead of being computed from the lengths.
  message.offsets = {7, 7, 7, 7};
  message.centroids = {1.0F, 2.0F};  // older packed form, never read
  ASSERT_OK_AND_ASSIGN(const auto back, IvfData::from_proto(std::move(message)));
  EXPECT_EQ(back, three_partitions(centroids_f64()));
}

struct RoundTripCase {
  std::string name;
  bool with_centroids;
};

class IvfDataRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Covers the full path: rows first, then the layout in the same writer, then a load from the
// reopened file.
TEST_P(IvfDataRoundTripTest, WrittenAfterTheRowsLoadsTheSame) {
  testing::MemoryFiles files;
  const IvfData data = three_partitions(GetParam().with_centroids ? centroids_f64() : nullptr);
  ASSERT_OK(files.write("ivf.vrell", id_schema(), [&](auto& writer) -> vrell_core::Result<void> {
    // Eight rows, to agree with the lengths 3 + 0 + 5.
    const auto rows = id_rows(8);
    VRELL_TRY(writer.write(std::span(&rows, 1)));
    return data.write(writer);
  }));
  ASSERT_OK_AND_ASSIGN(const auto reader, files.open("ivf.vrell"));
  ASSERT_OK_AND_ASSIGN(const auto loaded, IvfData::load(reader));
  EXPECT_EQ(loaded, data);
  EXPECT_EQ(loaded.centroids() != nullptr, GetParam().with_centroids);
  // Without centroids both pointers are null, so the types may be compared in this case alone.
  if (GetParam().with_centroids) {
    EXPECT_TRUE(loaded.centroids()->type()->Equals(*data.centroids()->type()));
  }
}

INSTANTIATE_TEST_SUITE_P(Centroids, IvfDataRoundTripTest,
                         ::testing::Values(RoundTripCase{"WithCentroids", true},
                                           RoundTripCase{"WithoutCentroids", false}),
                         [](const auto& info) { return info.param.name; });

// The stored text goes into the file unchanged, which lets a case supply an entry that the normal
// writer would not produce.
struct LoadErrorCase {
  std::string name;
  std::optional<std::string> stored;  ///< the "vrell:ivf" value; none: no entry
  ErrorKind kind;
  std::string text;
};

class IvfDataLoadErrorTest : public ::testing::TestWithParam<LoadErrorCase> {};

TEST_P(IvfDataLoadErrorTest, Refused) {
  testing::MemoryFiles files;
  ASSERT_OK(files.write("bad.vrell", id_schema(), [&](auto& writer) -> vrell_core::Result<void> {
    const auto rows = id_rows(4);
    VRELL_TRY(writer.write(std::span(&rows, 1)));
    // The file itself is complete and readable in each case; what differs is this entry, or its
    // absence.
    if (GetParam().stored) writer.add_metadata(std::string(kIvfMetadataKey), *GetParam().stored);
    return {};
  }));
  ASSERT_OK_AND_ASSIGN(const auto reader, files.open("bad.vrell"));
  const auto loaded = IvfData::load(reader);
  EXPECT_ERROR_CODE(loaded, GetParam().kind);
  EXPECT_ERROR_CONTAINS(loaded, GetParam().text);
}

// The cases fail at successive steps of loading: finding the entry, parsing it, finding the field,
// and reading at its position. The last has a well-formed entry, but position 100000 lies beyond
// this four-row file, so its kind is IO and not Index.
INSTANTIATE_TEST_SUITE_P(
    Cases, IvfDataLoadErrorTest,
    ::testing::Values(LoadErrorCase{"MissingKey", std::nullopt, ErrorKind::Index,
                                    "vrell:ivf not found during search"},
                      LoadErrorCase{"NotJson", "pb_position=3", ErrorKind::Index,
                                    "Failed to parse IVF metadata: parse error"},
                      LoadErrorCase{"NoPosition", "{\"other\":3}", ErrorKind::Index,
                                    "Failed to parse IVF metadata: missing field `pb_position`"},
                      LoadErrorCase{"PastTheEnd", "{\"pb_position\":100000}", ErrorKind::IO,
                                    "file size is too small"}),
    [](const auto& info) { return info.param.name; });

TEST(IvfMetadataTest, StoredTextIsCompact) {
  // No spaces are written: the quoted key takes 13 characters, the number 4, and the braces and
  // colon 3, which makes 20.
  EXPECT_EQ(IvfMetadata{1234}.to_json(), "{\"pb_position\":1234}");
  EXPECT_EQ(IvfMetadata{1234}.to_json().size(), 20U);
}

}  // namespace
}  // namespace vrell_index::vector::ivf::storage
