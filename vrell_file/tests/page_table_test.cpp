/*
 * Checks a table that keeps a pair of numbers for a field id and a batch, and the flat block it
 * becomes in a file. `to_block` lays the pairs out field by field, and batch by batch within a
 * field, from a given lowest id. `write` puts that block at the writer's current end and returns
 * where it starts. The block carries no header, so `load` has to be told the position, the number
 * of fields, the number of batches and the lowest id.
 */
#include "vrell_file/page_table.hpp"

#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell_file/tests/memory_io.hpp"

namespace vrell_file::page_table {
namespace {

using vrell_core::error::ErrorKind;
using vrell_file::testing::MemoryReader;
using vrell_file::testing::MemoryWriter;

struct BlockCase {
  const char* name;
  std::vector<std::tuple<int, int, PageInfo>> pages;
  std::int32_t offset;
  std::vector<std::int64_t> block;
};

class PageTableBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(PageTableBlock, LaysOutFieldMajorWithZeroPairs) {
  PageTable t;
  for (const auto& [f, b, p] : GetParam().pages) t.set(f, b, p);
  ASSERT_OK_AND_ASSIGN(auto block, t.to_block(GetParam().offset));
  EXPECT_EQ(block, GetParam().block);
}

// A pair sits at ((id - offset) * batches + batch) * 2. In the first case field 3, batch 1 is at
// (3 * 2 + 1) * 2 = 14, and the ids 0 and 1, which have no pages, still take up eight zeros.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageTableBlock,
    ::testing::Values(
        BlockCase{"TwoFieldsTwoBatches",
                  {{2, 0, {100, 10}}, {3, 1, {200, 20}}},
                  0,
                  {0, 0, 0, 0, 0, 0, 0, 0, 100, 10, 0, 0, 0, 0, 200, 20}},
        BlockCase{"OffsetSkipsLowerIds", {{1, 0, {7, 1}}, {4, 0, {9, 2}}}, 3, {0, 0, 9, 2}},
        BlockCase{"GapInIdsTakesZeros", {{5, 0, {1, 1}}, {7, 0, {2, 2}}}, 5, {1, 1, 0, 0, 2, 2}},
        BlockCase{"MissingBatchTakesZeros", {{0, 0, {1, 1}}, {0, 2, {3, 3}}}, 0, {1, 1, 0, 0, 3, 3}},
        BlockCase{"OffsetAboveLargestIdIsEmpty", {{1, 0, {1, 1}}}, 5, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageTable, SetReplacesAnEarlierEntry) {
  PageTable t;
  t.set(0, 0, {1, 1});
  t.set(0, 0, {2, 2});
  EXPECT_EQ(t.get(0, 0), (PageInfo{2, 2}));
  EXPECT_FALSE(t.get(0, 1).has_value());
}

TEST(PageTable, EmptyTableIsNotWrittenAndTheWriterDoesNotMove) {
  MemoryWriter w;
  // Bytes already in the writer make a partial write visible as a size other than 3.
  w.bytes = {1, 2, 3};
  auto r = PageTable{}.write(w, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(r.error().message(), "empty page table");
  EXPECT_EQ(w.bytes.size(), 3u);
}

TEST(PageTable, WriteAndLoadRoundTripWithZeroPairsAsEntries) {
  PageTable t;
  t.set(0, 0, {16, 5});
  t.set(0, 1, {56, 4});
  t.set(1, 0, {96, 5});
  MemoryWriter w;
  // Eight bytes come first so that the returned position must be 8; a `write` that reported 0
  // would otherwise go unnoticed.
  w.bytes.assign(8, 0xEE);
  ASSERT_OK_AND_ASSIGN(auto pos, t.write(w, 0));
  EXPECT_EQ(pos, 8u);
  // Two fields by two batches, at two 8-byte integers for each pair.
  EXPECT_EQ(w.bytes.size(), 8u + 2 * 2 * 16);
  MemoryReader r(w.bytes);
  ASSERT_OK_AND_ASSIGN(auto back, PageTable::load(r, pos, 2, 2, 0));
  EXPECT_EQ(back.get(0, 1), (PageInfo{56, 4}));
  // This pair was not set before writing. The block stores it as zeros, and loading keeps it as an
  // entry, whereas `get` on a table that was not loaded gives no value for it.
  EXPECT_EQ(back.get(1, 1), (PageInfo{0, 0}));
  ASSERT_OK_AND_ASSIGN(auto none, PageTable::load(r, pos, 2, 0, 0));
  EXPECT_TRUE(none.pages().at(1).empty());
}

TEST(PageTable, LoadRefusesBlocksThatDoNotFitTheFile) {
  MemoryReader r(std::vector<std::uint8_t>(40, 0));
  EXPECT_ERROR_CODE(PageTable::load(r, 16, 1, 2, 0), ErrorKind::IO);    // 32 bytes from 16
  EXPECT_ERROR_CODE(PageTable::load(r, 41, 0, 0, 0), ErrorKind::IO);    // past the end
  EXPECT_ERROR_CODE(PageTable::load(r, 0, -1, 1, 0), ErrorKind::IO);
  // The block would need 2^20 * 2^20 * 16 = 2^44 bytes. Multiplied in 32 bits, the count would
  // wrap to 0 and seem to fit.
  EXPECT_ERROR_CODE(PageTable::load(r, 0, 1 << 20, 1 << 20, 0), ErrorKind::IO);
  // 8 + 1 * 2 * 16 = 40 ends exactly at the end of the file, which is allowed.
  EXPECT_OK(PageTable::load(r, 8, 1, 2, 0));
}

TEST(PageTable, WriterFailureIsAnIoError) {
  PageTable t;
  t.set(0, 0, {1, 1});
  MemoryWriter w;
  w.fail_after = 4;
  EXPECT_ERROR_CODE(t.write(w, 0), ErrorKind::IO);
}

}  // namespace
}  // namespace vrell_file::page_table
