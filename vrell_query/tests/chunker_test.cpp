/*
 * Checks how record batches are cut into row groups, as lists of slices and as concatenated
 * batches. Inputs carry consecutive integers across batches, so a lost, repeated or reordered row
 * shows up as a wrong value. The parameterized test feeds the same input to both stream functions,
 * and separate tests cover a group size of zero and errors in mid-stream.
 */
#include "vrell_query/chunker.hpp"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <atomic>

#include "platform/testing/assert.hpp"

namespace vrell_query::chunker {
namespace {

namespace pq = platform::query;

pq::SchemaPtr schema() { return arrow::schema({arrow::field("v", arrow::int64())}); }

// A batch of `rows` consecutive values starting at `start`.
pq::BatchPtr run(int64_t start, int64_t rows) {
  arrow::Int64Builder b;
  for (int64_t i = 0; i < rows; ++i) (void)b.Append(start + i);
  return arrow::RecordBatch::Make(schema(), rows, {b.Finish().ValueOrDie()});
}

// Flattens the batches in order. The unchecked cast relies on column 0 being int64, as schema()
// declares.
std::vector<int64_t> values(const std::vector<pq::BatchPtr>& batches) {
  std::vector<int64_t> out;
  for (const auto& b : batches) {
    const auto& a = static_cast<const arrow::Int64Array&>(*b->column(0));
    for (int64_t i = 0; i < a.length(); ++i) out.push_back(a.Value(i));
  }
  return out;
}

// Input batches of the given row counts, numbered consecutively.
std::vector<pq::Result<pq::BatchPtr>> input(std::vector<int64_t> sizes) {
  // Sizes {3, 4} give batches 0 to 2 and 3 to 6, so each value equals its row's position in the
  // whole stream.
  std::vector<pq::Result<pq::BatchPtr>> items;
  int64_t next = 0;
  for (auto n : sizes) {
    items.emplace_back(run(next, n));
    next += n;
  }
  return items;
}

struct ChunkCase {
  const char* name;
  std::vector<int64_t> sizes;
  std::size_t chunk_rows;
  std::vector<std::vector<int64_t>> group_batch_rows;  // rows of each batch of each group
};

class ChunkStreamTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkStreamTest, CutsExactGroups) {
  const auto& c = GetParam();
  auto groups = chunk_stream(pq::memory_stream(schema(), input(c.sizes)), c.chunk_rows);
  std::vector<std::vector<int64_t>> shape;
  std::vector<int64_t> all;
  // The outer optional ends the stream, and the inner result holds a group or an error.
  while (auto g = groups->next()) {
    ASSERT_TRUE(g->has_value());
    std::vector<int64_t> rows;
    for (const auto& b : **g) rows.push_back(b->num_rows());
    shape.push_back(rows);
    auto v = values(**g);
    all.insert(all.end(), v.begin(), v.end());
  }
  EXPECT_EQ(shape, c.group_batch_rows);
  // Checks order and values only; the row count is covered by the shape comparison above.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<int64_t>(i));

  // The first stream was consumed, so the input is built again.
  auto concat = chunk_concat_stream(pq::memory_stream(schema(), input(c.sizes)), c.chunk_rows);
  std::vector<int64_t> concat_rows;
  while (auto b = concat->next()) {
    ASSERT_TRUE(b->has_value());
    concat_rows.push_back((**b)->num_rows());
  }
  // A concatenated group holds the sum of its slices: {{3, 2}, {2, 3}, {2}} expects 5, 5 and 2
  // rows.
  std::vector<int64_t> expected_rows;
  for (const auto& g : c.group_batch_rows) {
    int64_t n = 0;
    for (auto r : g) n += r;
    expected_rows.push_back(n);
  }
  EXPECT_EQ(concat_rows, expected_rows);
}

// ThreeFourFive with groups of 5: batch one gives 3 rows and batch two gives 2; its other 2 join 3
// rows of batch three, whose last 2 form the final group. ExactMultiple shows that no empty group
// follows when the rows divide evenly.
INSTANTIATE_TEST_SUITE_P(
    Groups, ChunkStreamTest,
    ::testing::Values(ChunkCase{"ThreeFourFive", {3, 4, 5}, 5, {{3, 2}, {2, 3}, {2}}},
                      ChunkCase{"ExactMultiple", {6, 6}, 4, {{4}, {2, 2}, {4}}},
                      ChunkCase{"ZeroRowBatches", {0, 2, 0, 0, 3}, 4, {{2, 2}, {1}}},
                      ChunkCase{"OnlyEmptyBatches", {0, 0}, 3, {}},
                      ChunkCase{"NoBatches", {}, 3, {}},
                      ChunkCase{"LargeBatchManyGroups", {10}, 3, {{3}, {3}, {3}, {1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkStreamTest, ZeroChunkRowsReadsNothing) {
  // Shared ownership lets the test read the counter after the source, which holds the lambda, has
  // been moved away.
  auto pulled = std::make_shared<std::atomic<int>>(0);
  auto source = pq::make_stream(schema(), [pulled]() -> std::optional<pq::Result<pq::BatchPtr>> {
    ++*pulled;
    // The source never ends, so the test also relies on the stream stopping by itself.
    return pq::Result<pq::BatchPtr>(run(0, 1));
  });
  auto groups = chunk_stream(std::move(source), 0);
  EXPECT_FALSE(groups->next().has_value());
  EXPECT_EQ(pulled->load(), 0);
}

TEST(ChunkStreamTest, ErrorArrivesInPlaceAndBufferedRowsStay) {
  std::vector<pq::Result<pq::BatchPtr>> items;
  items.emplace_back(run(0, 3));
  items.emplace_back(std::unexpected(pq::Error::execution("read failed")));
  items.emplace_back(run(3, 3));
  // Three rows are buffered, fewer than 4, so the next pull meets the error, which is delivered
  // before any group. The following pull adds rows 3 to 5, giving groups 0 to 3 and 4 to 5.
  auto groups = chunk_stream(pq::memory_stream(schema(), std::move(items)), 4);
  auto first = groups->next();
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->has_value());
  EXPECT_EQ(first->error().kind(), vrell_core::error::ErrorKind::IO);
  EXPECT_THAT(first->error().to_string(), ::testing::HasSubstr("Execution error: read failed"));
  auto second = groups->next();
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ(values(**second), (std::vector<int64_t>{0, 1, 2, 3}));
  auto third = groups->next();
  ASSERT_TRUE(third && third->has_value());
  EXPECT_EQ(values(**third), (std::vector<int64_t>{4, 5}));
  EXPECT_FALSE(groups->next().has_value());

  std::vector<pq::Result<pq::BatchPtr>> again;
  again.emplace_back(std::unexpected(pq::Error::execution("read failed")));
  auto concat = chunk_concat_stream(pq::memory_stream(schema(), std::move(again)), 4);
  auto error = concat->next();
  ASSERT_TRUE(error && !error->has_value());
  EXPECT_EQ(error->error().kind(), pq::ErrorKind::kExecution);
  // The message is wrapped twice: the query error's text becomes an engine IO error, whose text
  // becomes the message of a new Execution error. Only the start is compared because the engine
  // text ends with a source position.
  EXPECT_THAT(error->error().message(),
              ::testing::StartsWith("VrellError(IO): Execution error: read failed"));
}

}  // namespace
}  // namespace vrell_query::chunker
