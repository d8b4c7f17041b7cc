// The partition region writer: the order in which shuffled streams are merged (smallest
// partition first, among equal partitions the highest stream first), empty and out-of-range
// partitions, the bytes of a partition, and the stream errors with their texts.

#include <arrow/api.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/assert.hpp"
#include "vrell/index/vector/ivf/io/pq_partitions.hpp"
#include "vrell/tests/ivf_fixtures.hpp"
#include "vrell_file/tests/memory_io.hpp"

namespace vrell::index::vector::ivf::io {
namespace {

using ::testing::HasSubstr;
using testing::ivf::code_lists;
using testing::ivf::spaced_centroids;
using testing::ivf::u64s;
using vrell_core::Error;
using vrell_core::Result;
using vrell_core::error::ErrorKind;

// Hand-built streams of record batches go through write_pq_partitions, and the tests compare the
// bytes left in an in-memory sink and the offsets and lengths left in the model. Item values
// describe what a stream yields, make_item turns each into a batch or an error, and ItemStream
// replays them in order. written_ids then decodes the sink with the model's offsets and lengths,
// so it needs a write that succeeded. A partition is stored as its code bytes for all rows, then
// an 8-byte row id per row; with kM = 2 a row takes 10 bytes.
constexpr std::int32_t kM = 2;

// The column order matters here: part_batch supplies its arrays in this order, and make_item drops
// the codes by position 1.
std::shared_ptr<arrow::Schema> stream_schema() {
  return arrow::schema({arrow::field("__ivf_part_id", arrow::uint32()),
                        arrow::field("__pq_code", arrow::fixed_size_list(arrow::uint8(), kM)),
                        arrow::field("_rowid", arrow::uint64())});
}

/// A batch of partition `p` whose row r has row id ids[r] and both codes ids[r] % 256.
BatchPtr part_batch(std::uint32_t p, const std::vector<std::uint64_t>& ids) {
  arrow::UInt32Builder parts;
  std::vector<std::uint8_t> codes;
  for (const auto id : ids) {
    // EXPECT is used because ASSERT returns from a void function, and this helper returns a batch.
    EXPECT_TRUE(parts.Append(p).ok());
    // Id 300 gives the code bytes 44 and 44, so a row's codes can be worked out from its id.
    codes.insert(codes.end(), kM, static_cast<std::uint8_t>(id % 256));
  }
  // Empty ids give a batch of zero rows that still has all three columns.
  return arrow::RecordBatch::Make(stream_schema(), static_cast<std::int64_t>(ids.size()),
                                  {parts.Finish().ValueOrDie(), code_lists(codes, kM), u64s(ids)});
}

// Replays a fixed list of results. An error item does not end the stream: the next call goes on to
// the item after it.
class ItemStream final : public vrell_io::stream::RecordBatchStream {
 public:
  explicit ItemStream(std::vector<Result<BatchPtr>> items) : items_(std::move(items)) {}
  std::shared_ptr<arrow::Schema> schema() const override { return stream_schema(); }
  std::optional<Result<BatchPtr>> next() override {
    if (next_ >= items_.size()) return std::nullopt;
    // The item is moved out, so a stream can be read through once. At the end next_ stays put and
    // further calls keep returning nullopt.
    return std::move(items_[next_++]);
  }

 private:
  std::vector<Result<BatchPtr>> items_;
  std::size_t next_ = 0;
};

/// One stream item: a batch of a partition, an empty batch, or an error.
struct Item {
  // kBatch and kNoCodes use partition and ids; the other two kinds ignore them.
  enum Kind { kBatch, kEmpty, kError, kNoCodes } kind = kBatch;
  std::uint32_t partition = 0;
  std::vector<std::uint64_t> ids;
};
Item batch(std::uint32_t p, std::vector<std::uint64_t> ids) { return {Item::kBatch, p, ids}; }
Item empty() { return {Item::kEmpty, 0, {}}; }
Item failure() { return {Item::kError, 0, {}}; }
Item no_codes(std::uint32_t p) { return {Item::kNoCodes, p, {1}}; }

Result<BatchPtr> make_item(const Item& item) {
  switch (item.kind) {
    case Item::kBatch:
      return part_batch(item.partition, item.ids);
    case Item::kEmpty:
      // With zero rows there is no partition value to read, so the 0 passed here appears nowhere
      // in the batch.
      return part_batch(0, {});
    case Item::kError:
      return std::unexpected(Error::io("disk gone"));
    case Item::kNoCodes:
      // Column 1 is __pq_code; the partition and row id columns stay, so the codes are the one
      // thing missing.
      return part_batch(item.partition, item.ids)->RemoveColumn(1).ValueOrDie();
  }
  // Each enumerator returns above; this line gives the function a result for a value outside the
  // enum.
  return std::unexpected(Error::internal("unreachable"));
}

// The position in the outer list becomes the stream's number, which decides the order among equal
// partitions, so it must be kept.
std::vector<vrell_io::stream::BoxedRecordBatchStream> make_streams(
    const std::vector<std::vector<Item>>& streams) {
  std::vector<vrell_io::stream::BoxedRecordBatchStream> out;
  for (const auto& items : streams) {
    std::vector<Result<BatchPtr>> made;
    for (const auto& item : items) made.push_back(make_item(item));
    out.push_back(std::make_unique<ItemStream>(std::move(made)));
  }
  return out;
}

/// The row ids of each partition as written.
std::vector<std::vector<std::uint64_t>> written_ids(const std::vector<std::uint8_t>& bytes,
                                                    const Ivf& ivf) {
  std::vector<std::vector<std::uint64_t>> out;
  for (std::size_t p = 0; p < ivf.lengths.size(); ++p) {
    std::vector<std::uint64_t> ids(ivf.lengths[p]);
    // Skips the partition's code bytes to reach its row ids: with offset 10 and 3 rows they start
    // at 10 + 3 * 2 = 16.
    const std::size_t at = ivf.offsets[p] + ivf.lengths[p] * kM;
    // Copied with memcpy because the ids can start at an address that is not a multiple of 8. An
    // empty partition copies nothing and yields an empty list.
    std::memcpy(ids.data(), bytes.data() + at, ids.size() * 8);
    out.push_back(std::move(ids));
  }
  return out;
}

// The outer list of streams is in stream order and the inner one in reading order. When error is
// set, expected is not looked at.
struct MergeCase {
  const char* name;
  std::size_t partitions;
  std::vector<std::vector<Item>> streams;
  std::vector<std::vector<std::uint64_t>> expected;  // row ids per partition
  const char* error = nullptr;                       // a part of the message, when it fails
};

class MergeOrder : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeOrder, WritesEachPartitionsRowsInHeapOrder) {
  const auto& c = GetParam();
  vrell_file::testing::MemoryWriter sink;
  // The model starts with centroids alone; the write adds one offset and one length per partition.
  Ivf ivf(spaced_centroids(c.partitions, 2));
  const auto result = write_pq_partitions(sink, ivf, make_streams(c.streams), std::nullopt);
  // A failing case ends here, before the sink or the model is inspected.
  if (c.error != nullptr) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::IO);
    EXPECT_THAT(result.error().message(), HasSubstr(c.error));
    return;
  }
  ASSERT_OK(result);
  EXPECT_EQ(written_ids(sink.bytes, ivf), c.expected);
  // Offsets must be the running sum of the partition sizes. Lengths 1, 1, 2 give offsets 0, 10, 20
  // and 40 bytes in total; an empty partition gets the same offset as the one after it.
  std::uint64_t expected_offset = 0;
  for (std::size_t p = 0; p < c.partitions; ++p) {
    EXPECT_EQ(ivf.offsets[p], expected_offset) << "partition " << p;
    expected_offset += ivf.lengths[p] * (kM + 8);
  }
  EXPECT_EQ(sink.bytes.size(), expected_offset);
}

// In the second case both streams reach partition 2 together, so id 4 from stream 1 precedes id 2
// from stream 0. A stream with no items at all is an error, while an empty batch followed by
// another batch is skipped. The names become test names, so they must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeOrder,
    ::testing::Values(
        MergeCase{"EqualPartitionsTakeTheHighestStreamFirst",
                  1,
                  {{batch(0, {1, 2})}, {batch(0, {3})}, {batch(0, {4})}},
                  {{4, 3, 1, 2}}},
        MergeCase{"AscendingPartitionsAcrossStreams",
                  3,
                  {{batch(0, {1}), batch(2, {2})}, {batch(1, {3}), batch(2, {4})}},
                  {{1}, {3}, {4, 2}}},
        MergeCase{"OneStreamsBatchesOfAPartitionStayInOrder",
                  2,
                  {{batch(0, {1}), batch(0, {2}), batch(1, {3})}},
                  {{1, 2}, {3}}},
        MergeCase{"APartitionWithoutRowsTakesNoBytes",
                  4,
                  {{batch(0, {1}), batch(3, {2})}},
                  {{1}, {}, {}, {2}}},
        MergeCase{"PartitionsAtOrAboveTheCountAreNotWritten",
                  2,
                  {{batch(0, {1}), batch(2, {7}), batch(5, {8})}, {batch(3, {9})}},
                  {{1}, {}}},
        MergeCase{"EmptyBatchesInsideAStreamAreSkipped",
                  2,
                  {{batch(0, {1}), empty(), empty(), batch(1, {2})}},
                  {{1}, {2}}},
        MergeCase{"AnEmptyFirstBatchIsSkipped", 2, {{empty(), batch(1, {5})}}, {{}, {5}}},
        MergeCase{"NoStreamsWriteEmptyPartitions", 2, {}, {{}, {}}},
        MergeCase{"AStreamWithoutBatches",
                  2,
                  {{batch(0, {1})}, {}},
                  {},
                  "failed to read batch: end of stream"},
        MergeCase{"AFailingFirstItem", 2, {{failure()}}, {}, "failed to read batch: "},
        MergeCase{"AFailingFollowingItem",
                  2,
                  {{batch(0, {1}), failure()}},
                  {},
                  "IVF Shuffler::failed to read batch: "},
        MergeCase{"ABatchWithoutCodes", 2, {{no_codes(0)}}, {}, "pq code column not found"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WritePqPartitions, AStreamErrorKeepsItsText) {
  vrell_file::testing::MemoryWriter sink;
  Ivf ivf(spaced_centroids(2, 2));
  const auto result =
      write_pq_partitions(sink, ivf, make_streams({{batch(0, {1}), failure()}}), std::nullopt);
  ASSERT_FALSE(result.has_value());
  // Stricter than the substring check of the table: the prefix must open the message, and the
  // stream's own text must still be in it.
  EXPECT_THAT(result.error().message(),
              ::testing::StartsWith("IVF Shuffler::failed to read batch: "));
  EXPECT_THAT(result.error().message(), HasSubstr("disk gone"));
}

TEST(WritePqPartitions, SixteenCodesAndARowIdPerRow) {
  // m = 16: partition 0 is empty, partition 1 has three rows (48 code bytes, 24 id bytes), so
  // partition 2 starts 72 bytes on.
  constexpr std::int32_t m = 16;
  // stream_schema is tied to kM = 2, so this test spells out its own schema for 16 codes.
  const auto schema =
      arrow::schema({arrow::field("__ivf_part_id", arrow::uint32()),
                     arrow::field("__pq_code", arrow::fixed_size_list(arrow::uint8(), m)),
                     arrow::field("_rowid", arrow::uint64())});
  std::vector<std::uint8_t> codes(48);
  // The values 0 to 47 are all different, so a swapped or transposed code byte would show up.
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<std::uint8_t>(i);
  arrow::UInt32Builder parts;
  ASSERT_TRUE(parts.AppendValues({1, 1, 1}).ok());
  auto one = arrow::RecordBatch::Make(
      schema, 3, {parts.Finish().ValueOrDie(), code_lists(codes, m), u64s({10, 11, 12})});
  arrow::UInt32Builder parts2;
  ASSERT_TRUE(parts2.Append(2).ok());
  auto two = arrow::RecordBatch::Make(
      schema, 1,
      {parts2.Finish().ValueOrDie(), code_lists(std::vector<std::uint8_t>(16, 9), m), u64s({13})});
  std::vector<Result<BatchPtr>> items;
  items.push_back(one);
  items.push_back(two);
  std::vector<vrell_io::stream::BoxedRecordBatchStream> streams;
  streams.push_back(std::make_unique<ItemStream>(std::move(items)));

  vrell_file::testing::MemoryWriter sink;
  Ivf ivf(spaced_centroids(3, 4));
  ASSERT_OK(write_pq_partitions(sink, ivf, std::move(streams), std::nullopt));
  EXPECT_EQ(ivf.offsets, (std::vector<std::uint64_t>{0, 0, 72}));
  EXPECT_EQ(ivf.lengths, (std::vector<std::uint32_t>{0, 3, 1}));
  // Partition 2 has one row: 16 code bytes and 8 id bytes after the first 72, which makes 96.
  ASSERT_EQ(sink.bytes.size(), 72u + 16 + 8);
  // The codes come out row after row, in the order they arrived.
  EXPECT_EQ(std::vector<std::uint8_t>(sink.bytes.begin(), sink.bytes.begin() + 48), codes);
  std::uint64_t ids[3];
  std::memcpy(ids, sink.bytes.data() + 48, 24);
  EXPECT_EQ(ids[0], 10u);
  EXPECT_EQ(ids[2], 12u);
}

// With zero partitions, even partition 0 is at or above the count, so its row is dropped and the
// call still succeeds.
TEST(WritePqPartitions, AModelWithoutPartitionsWritesNothing) {
  vrell_file::testing::MemoryWriter sink;
  Ivf ivf(spaced_centroids(0, 4));
  ASSERT_OK(write_pq_partitions(sink, ivf, make_streams({{batch(0, {1})}}), std::nullopt));
  EXPECT_TRUE(sink.bytes.empty());
  EXPECT_TRUE(ivf.offsets.empty());
}

// Two rows need 4 code bytes and 16 id bytes; the sink's failure on the way must reach the caller
// as an error result.
TEST(WritePqPartitions, AFailedWriteIsReturned) {
  vrell_file::testing::MemoryWriter sink;
  sink.fail_after = 3;
  Ivf ivf(spaced_centroids(1, 2));
  EXPECT_FALSE(
      write_pq_partitions(sink, ivf, make_streams({{batch(0, {1, 2})}}), std::nullopt).has_value());
}

}  // namespace
}  // namespace vrell::index::vector::ivf::io
