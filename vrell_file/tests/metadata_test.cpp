/*
 * Pins down the arithmetic on `batch_offsets`, the running row totals that turn a row of the file
 * into a batch and a place inside it. Some cases grow the list through `push_batch_length`; the
 * others set it whole through `with_offsets`, which checks nothing and so can also build lists
 * that `validate` must refuse. Slices and groups are compared as whole lists, so their order
 * counts as well as their content.
 */
#include "vrell_file/format/metadata.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/testing/assert.hpp"

namespace vrell_file::format::metadata {
namespace {

using vrell_core::error::ErrorKind;

Metadata with_offsets(std::vector<std::int32_t> offsets) {
  Metadata m;
  m.batch_offsets = std::move(offsets);
  return m;
}

TEST(MetadataModel, PushBatchLengthAccumulates) {
  Metadata m;
  for (int rows : {10, 0, 5}) ASSERT_OK(m.push_batch_length(rows));
  // Three lengths give four offsets, because the list starts with 0. The empty batch shows as the
  // repeated 10, and the last offset is the row count.
  EXPECT_EQ(m.batch_offsets, (std::vector<std::int32_t>{0, 10, 10, 15}));
  EXPECT_EQ(m.num_batches(), 3);
  EXPECT_EQ(m.num_rows(), 15u);
}

TEST(MetadataModel, PushBatchLengthRefusesCountsPastTheLimitAndNegativeOnes) {
  Metadata m;
  // This leaves room for one row below the int32 limit: 2 more would pass it, 1 more reaches it
  // exactly. The refused pushes must leave the list untouched, or the last push would fail.
  ASSERT_OK(m.push_batch_length(std::numeric_limits<std::int32_t>::max() - 1));
  EXPECT_ERROR_CODE(m.push_batch_length(2), ErrorKind::InvalidInput);
  EXPECT_ERROR_CODE(m.push_batch_length(-1), ErrorKind::InvalidInput);
  EXPECT_EQ(m.batch_offsets.size(), 2u);
  EXPECT_OK(m.push_batch_length(1));
}

TEST(MetadataModel, ValidateRefusesOffsetsThatDoNotStartAtZeroOrDecrease) {
  EXPECT_OK(with_offsets({}).validate());
  EXPECT_OK(with_offsets({0, 0, 5}).validate());
  EXPECT_ERROR_CODE(with_offsets({3, 5}).validate(), ErrorKind::IO);
  EXPECT_ERROR_CODE(with_offsets({0, 5, 4}).validate(), ErrorKind::IO);
  EXPECT_ERROR_CODE(with_offsets({0, -5}).validate(), ErrorKind::IO);
}

struct RangeCase {
  const char* name;
  std::vector<std::int32_t> offsets;
  std::uint64_t start, end;
  std::vector<BatchRange> slices;
};

class RangeToBatches : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeToBatches, SplitsAlongBatches) {
  const auto& c = GetParam();
  ASSERT_OK_AND_ASSIGN(auto slices, with_offsets(c.offsets).range_to_batches(c.start, c.end));
  EXPECT_EQ(slices, c.slices);
}

// A slice is {batch, start, end} with the end exclusive: 5..25 over {0, 10, 20, 30} is 5..10 of
// batch 0, all of batch 1 and 0..5 of batch 2. An empty range gives no slice on a boundary but an
// empty slice inside a batch.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeToBatches,
    ::testing::Values(
        RangeCase{"Spanning", {0, 10, 20, 30}, 5, 25, {{0, 5, 10}, {1, 0, 10}, {2, 0, 5}}},
        RangeCase{"Whole", {0, 10, 20, 30}, 0, 30, {{0, 0, 10}, {1, 0, 10}, {2, 0, 10}}},
        RangeCase{"EmptyOnBoundary", {0, 10, 20}, 10, 10, {}},
        RangeCase{"EmptyInsideBatch", {0, 10, 20}, 5, 5, {{0, 5, 5}}},
        RangeCase{"SkipsEmptyBatch", {0, 10, 10, 20}, 10, 15, {{2, 0, 5}}},
        RangeCase{"NoBatches", {}, 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MetadataModel, RangePastTheEndIsRefused) {
  auto r = with_offsets({0, 10, 20, 30}).range_to_batches(0, 31);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Range 0..31 is out of bounds 30");
}

TEST(MetadataModel, GroupIndicesSortsAndGroupsByBatch) {
  const auto m = with_offsets({0, 10, 20});
  // Sorted, the indices are 3, 10, 15, 15. Batch 1 starts at 10, so the last three become 0, 5, 5,
  // and the repeat is kept.
  EXPECT_EQ(m.group_indices_to_batches({15, 3, 15, 10}),
            (std::vector<BatchOffsets>{{0, {3}}, {1, {0, 5, 5}}}));
  // There is no bounds check here: 25 lands in batch 2, one past the last, at 25 - 20 = 5. Callers
  // have to notice that such a batch does not exist.
  EXPECT_EQ(m.group_indices_to_batches({25}), (std::vector<BatchOffsets>{{2, {5}}}));
  EXPECT_TRUE(m.group_indices_to_batches({}).empty());
  EXPECT_EQ(with_offsets({}).group_indices_to_batches({4}),
            (std::vector<BatchOffsets>{{0, {4}}}));
}

}  // namespace
}  // namespace vrell_file::format::metadata
