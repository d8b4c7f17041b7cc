// The flat search: per-batch top-k, completion order, deleted rows, replaced distances and the
// edge cases of empty input, against a reference sort of every row's distance.

#include "vrell_index/vector/flat.hpp"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "platform/testing/assert.hpp"
#include "vrell_index/tests/vector_fixtures.hpp"
#include "vrell_linalg/distance.hpp"

namespace vrell_index::vector::flat {
namespace {

using vrell_core::Error;
using vrell_core::Result;
using vrell_core::error::ErrorKind;
using vrell_linalg::distance::DistanceType;
using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

// A NaN in a vector makes its distance NaN, which compares false with every number and so needs
// its own place in the order.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The length of the vectors built from Rows and of the query that goes with them. The batch_step
// tests below use vectors of length 2 instead.
constexpr int kDim = 12;

// A stream over prepared items.
class ItemStream final : public vrell_io::stream::RecordBatchStream {
 public:
  // Each item is a Result, so a test can place an error between two good batches.
  ItemStream(std::shared_ptr<arrow::Schema> schema, std::vector<Result<BatchPtr>> items)
      : schema_(std::move(schema)), items_(std::move(items)) {}
  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }
  // Items come in the given order, each one once. After the last, every further call returns
  // nullopt again, because pos_ stops at the size.
  std::optional<Result<BatchPtr>> next() override {
    if (pos_ == items_.size()) return std::nullopt;
    // The item is moved out and its slot is not read again, so a stream can be consumed only once.
    return std::move(items_[pos_++]);
  }

 private:
  std::shared_ptr<arrow::Schema> schema_;
  std::vector<Result<BatchPtr>> items_;
  std::size_t pos_ = 0;
};

// A recipe for one batch. batch_of and reference both build the vectors from it through values_of,
// so the expected distances come from the same numbers as the searched batch. The row lists hold
// positions within the batch, not ids: with first_id 10, position 1 in `deleted` is id 11.
struct Rows {
  // The cases below fill these by position, so the order matters: {0, 6, 13, {}, {}, {1, 4}} is
  // six rows from id 0 with seed 13, nothing deleted or null, and NaN in rows 1 and 4.
  Rows(std::int64_t first, std::int64_t rows, std::uint32_t random_seed,
       std::vector<std::int64_t> deleted_rows = {}, std::vector<std::int64_t> null_rows = {},
       std::vector<std::int64_t> nan = {}, bool row_id = true, bool distance = false)
      : first_id(first),
        count(rows),
        seed(random_seed),
        deleted(std::move(deleted_rows)),
        null_vectors(std::move(null_rows)),
        nan_rows(std::move(nan)),
        with_row_id(row_id),
        with_distance(distance) {}

  // Ids run from first_id to first_id + count - 1. Batches of one case must not overlap, since the
  // results are matched by id.
  std::int64_t first_id;
  std::int64_t count;
  // Fixes all vector values of the batch; two recipes with the same seed start with the same
  // vectors.
  std::uint32_t seed;
  std::vector<std::int64_t> deleted;       // rows whose _rowid is null
  std::vector<std::int64_t> null_vectors;  // rows whose vector is null (slot kept)
  std::vector<std::int64_t> nan_rows;      // rows holding a NaN
  bool with_row_id;
  bool with_distance;  // an earlier "_distance" column, first
};

// The column order must match the order in which batch_of adds its arrays, because
// RecordBatch::Make does not check one against the other. Without an earlier distance, "id" is
// column 0, "vector" 1 and "_rowid" 2; an earlier distance shifts each by one.
std::shared_ptr<arrow::Schema> schema_of(bool with_row_id, bool with_distance) {
  arrow::FieldVector fields;
  if (with_distance) fields.push_back(arrow::field("_distance", arrow::float32()));
  fields.push_back(arrow::field("id", arrow::int64(), false));
  fields.push_back(
      arrow::field("vector", arrow::fixed_size_list(arrow::field("item", arrow::float32()), kDim)));
  if (with_row_id) fields.push_back(arrow::field("_rowid", arrow::uint64()));
  return arrow::schema(fields);
}

// Builds a validity bitmap with the positions in `off` cleared. An empty `off` gives no bitmap at
// all, which Arrow reads as all valid. Callers pass off.size() as the null count, so `off` must
// hold no position twice.
std::shared_ptr<arrow::Buffer> bitmap_without(std::int64_t n,
                                              const std::vector<std::int64_t>& off) {
  if (off.empty()) return nullptr;
  // The new bitmap is all zeros, which means all null, so every bit is set first and the listed
  // ones are cleared afterwards.
  auto bitmap = *arrow::AllocateEmptyBitmap(n);
  for (std::int64_t i = 0; i < n; ++i) arrow::bit_util::SetBit(bitmap->mutable_data(), i);
  for (auto i : off) arrow::bit_util::ClearBit(bitmap->mutable_data(), i);
  return bitmap;
}

// The same recipe gives the same values on each call within a run, which is what lets reference
// recompute them without reading the batch.
std::vector<float> values_of(const Rows& r) {
  std::mt19937 rng(r.seed);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> v(static_cast<std::size_t>(r.count * kDim));
  for (auto& x : v) x = dist(rng);
  // Written after all the draws, so a NaN does not shift the random values of other rows. One
  // value is enough to spoil the whole distance. Row 1, for example, gets its NaN at index 1 * 12
  // + 3 = 15.
  for (auto row : r.nan_rows) v[row * kDim + 3] = kNaN;
  return v;
}

BatchPtr batch_of(const Rows& r) {
  const auto values = values_of(r);
  // The child holds kDim values for every row, null rows included. A search that ignored the
  // validity bitmap would find ordinary numbers there and could return the row.
  auto child =
      std::make_shared<arrow::FloatArray>(r.count * kDim, arrow::Buffer::FromVector(values));
  auto vectors = std::make_shared<arrow::FixedSizeListArray>(
      arrow::fixed_size_list(arrow::field("item", arrow::float32()), kDim), r.count, child,
      bitmap_without(r.count, r.null_vectors), static_cast<std::int64_t>(r.null_vectors.size()));
  std::vector<std::int64_t> ids(r.count);
  std::iota(ids.begin(), ids.end(), r.first_id);
  arrow::ArrayVector columns;
  if (r.with_distance) {
    // The old distances are all -1, a value L2 cannot give, so a stale column shows up in the
    // result.
    columns.push_back(std::make_shared<arrow::FloatArray>(
        r.count, arrow::Buffer::FromVector(std::vector<float>(r.count, -1.0f))));
  }
  columns.push_back(std::make_shared<arrow::Int64Array>(r.count, arrow::Buffer::FromVector(ids)));
  columns.push_back(vectors);
  if (r.with_row_id) {
    // "_rowid" repeats the numbers of "id". The "id" column has no nulls, so a deleted row that
    // slipped into a result could still be named by it.
    std::vector<std::uint64_t> row_ids(ids.begin(), ids.end());
    columns.push_back(std::make_shared<arrow::UInt64Array>(
        r.count, arrow::Buffer::FromVector(row_ids), bitmap_without(r.count, r.deleted),
        static_cast<std::int64_t>(r.deleted.size())));
  }
  return arrow::RecordBatch::Make(schema_of(r.with_row_id, r.with_distance), r.count, columns);
}

// Draws from the same range as values_of. A recipe with seed 99 would begin with exactly this
// vector, at L2 distance 0, so the batches use other seeds.
std::shared_ptr<arrow::Array> query_vector(std::uint32_t seed = 99) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> v(kDim);
  for (auto& x : v) x = dist(rng);
  return std::make_shared<arrow::FloatArray>(kDim, arrow::Buffer::FromVector(v));
}

// The key is the same for every query made here, so searches differ only in k and metric.
Query query_of(std::size_t k, DistanceType metric = DistanceType::L2) {
  Query q;
  q.column = "vector";
  q.key = query_vector();
  q.k = k;
  q.metric_type = metric;
  return q;
}

// The k nearest (id, distance) pairs of every row that is neither deleted nor a null vector,
// numbers before NaN.
std::vector<std::pair<std::int64_t, float>> reference(const std::vector<Rows>& batches,
                                                      const Query& q) {
  std::vector<std::pair<std::int64_t, float>> all;
  // The cast relies on the key being float32, as query_of builds it.
  const auto& key = static_cast<const arrow::FloatArray&>(*q.key);
  const std::span<const float> x(key.raw_values(), kDim);
  for (const Rows& r : batches) {
    const auto values = values_of(r);
    for (std::int64_t i = 0; i < r.count; ++i) {
      // Both lists are searched with the position i, while the pair stored below carries the id,
      // first_id + i.
      if (std::find(r.deleted.begin(), r.deleted.end(), i) != r.deleted.end()) continue;
      if (std::find(r.null_vectors.begin(), r.null_vectors.end(), i) != r.null_vectors.end()) {
        continue;
      }
      const std::span<const float> y(values.data() + i * kDim, kDim);
      // The distance comes from the library's own kernel, called one row at a time. That is why
      // expect_pairs can ask for equal floats without a tolerance.
      all.emplace_back(r.first_id + i, vrell_linalg::distance::slice_kernel(q.metric_type)(x, y));
    }
  }
  // NaN is handled first because plain < is false both ways for it, which would break the strict
  // weak ordering std::sort requires. Of 1.0 and NaN the number sorts first; two NaNs reach the
  // last line, compare false both ways and so tie.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    if (std::isnan(a.second) != std::isnan(b.second)) return !std::isnan(a.second);
    return a.second < b.second;
  });
  // Only ever shrinks. Resizing up to a k above the row count would append invented (0, 0) pairs.
  if (all.size() > q.k) all.resize(q.k);
  return all;
}

// "id" is looked up by name because other columns may surround it, but the distance is taken by
// position: it must be the last column.
std::vector<std::pair<std::int64_t, float>> pairs_of(const arrow::RecordBatch& result) {
  const auto& ids = static_cast<const arrow::Int64Array&>(*result.GetColumnByName("id"));
  const auto& d = static_cast<const arrow::FloatArray&>(*result.column(result.num_columns() - 1));
  std::vector<std::pair<std::int64_t, float>> out;
  for (std::int64_t i = 0; i < result.num_rows(); ++i) out.emplace_back(ids.Value(i), d.Value(i));
  return out;
}

// Rank by rank; NaN distances tie, so their rows are compared as a set.
void expect_pairs(const std::vector<std::pair<std::int64_t, float>>& expected,
                  const std::vector<std::pair<std::int64_t, float>>& actual) {
  // The lengths must agree before actual[i] is read below. ASSERT returns from this function only,
  // so the calling test goes on.
  ASSERT_EQ(expected.size(), actual.size());
  std::vector<std::int64_t> expected_nan, actual_nan;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Expected ranks decide which ranks must be NaN. The sets can be compared only if all NaN rows
    // fit within k; if k cut through them, which ones remain would be open.
    if (std::isnan(expected[i].second)) {
      EXPECT_TRUE(std::isnan(actual[i].second)) << i;
      expected_nan.push_back(expected[i].first);
      actual_nan.push_back(actual[i].first);
      continue;
    }
    // Exact match of id and distance at each rank. This assumes that no two rows have the same
    // numeric distance, since std::sort leaves the order of ties open.
    EXPECT_EQ(expected[i].first, actual[i].first) << i;
    EXPECT_EQ(expected[i].second, actual[i].second) << i;
  }
  // After sorting, ids 6, 1, 4 and 1, 4, 6 count as the same set of NaN rows.
  std::sort(expected_nan.begin(), expected_nan.end());
  std::sort(actual_nan.begin(), actual_nan.end());
  EXPECT_EQ(expected_nan, actual_nan);
}

// Runs the whole search over one prepared batch per recipe. The stream's schema comes from the
// first recipe, so all recipes of a case must agree on with_row_id and with_distance.
Result<BatchPtr> search(const std::vector<Rows>& batches, const Query& q) {
  std::vector<Result<BatchPtr>> items;
  for (const Rows& r : batches) items.emplace_back(batch_of(r));
  const auto schema = batches.empty() ? schema_of(true, false)
                                      : schema_of(batches[0].with_row_id, batches[0].with_distance);
  ItemStream stream(schema, std::move(items));
  return flat_search(stream, q);
}

// One search to be checked against the reference. k may exceed the number of rows that can be
// returned; the result is then simply shorter.
struct SearchCase {
  const char* name;
  std::vector<Rows> batches;
  std::size_t k;
  DistanceType metric;
};

// GoogleTest registers the instantiated cases as Cases/FlatSearch, apart from the plain FlatSearch
// tests further down.
class FlatSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(FlatSearch, AgreesWithASortOfEveryRow) {
  const SearchCase& c = GetParam();
  const Query q = query_of(c.k, c.metric);
  ASSERT_OK_AND_ASSIGN(auto result, search(c.batches, q));
  EXPECT_EQ(result->schema()->field(result->num_columns() - 1)->name(), "_distance");
  // Rows with a null vector are dropped, so the returned vector column must have no nulls,
  // whatever the input had.
  EXPECT_EQ(result->GetColumnByName("vector")->null_count(), 0);
  expect_pairs(reference(c.batches, q), pairs_of(*result));
}

// The expected rows follow from the recipes. In DeletedRowsAreNeverReturned, five rows lose
// positions 1 and 3, so k = 5 yields three. In NullAndDeletedRows, positions 0 and 3 are deleted
// and 3 and 6 have null vectors; row 3 counts once, so five of eight remain.
// NullVectorsWithoutRowIds has no "_rowid" at all, so the vector's own validity must exclude the
// row.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlatSearch,
    ::testing::Values(
        SearchCase{"TwoBatchesOfTenTopThree", {{0, 10, 1}, {10, 10, 2}}, 3, DistanceType::L2},
        SearchCase{"KAboveTheRowCount", {{0, 7, 3}, {7, 5, 4}}, 100, DistanceType::L2},
        SearchCase{"Cosine", {{0, 50, 5}, {50, 60, 6}}, 9, DistanceType::Cosine},
        SearchCase{"Dot", {{0, 50, 7}, {50, 60, 8}}, 9, DistanceType::Dot},
        SearchCase{"DeletedRowsAreNeverReturned", {{0, 5, 9, {1, 3}}}, 5, DistanceType::L2},
        SearchCase{"ABatchOfOnlyDeletedRows",
                   {{0, 4, 10, {0, 1, 2, 3}}, {4, 3, 11}},
                   10,
                   DistanceType::L2},
        SearchCase{
            "NullVectorsAreNeverReturned", {{0, 6, 12, {}, {0, 2, 4}}}, 6, DistanceType::L2},
        SearchCase{"NullVectorsWithoutRowIds",
                   {{0, 6, 23, {}, {1, 5}, {}, false}},
                   6,
                   DistanceType::L2},
        SearchCase{"NullAndDeletedRows", {{0, 8, 24, {0, 3}, {3, 6}}}, 8, DistanceType::Dot},
        SearchCase{"NaNComesAfterEveryNumber",
                   {{0, 6, 13, {}, {}, {1, 4}}, {6, 2, 14, {}, {}, {0}}},
                   10,
                   DistanceType::L2},
        SearchCase{
            "NaNDoesNotDisplaceNumbers", {{0, 30, 15, {}, {}, {2, 3, 4}}}, 5, DistanceType::L2},
        SearchCase{"NoRowIdColumn", {{0, 20, 16, {}, {}, {}, false}}, 4, DistanceType::L2},
        SearchCase{"AnEarlierDistanceIsReplaced",
                   {{0, 20, 17, {}, {}, {}, true, true}},
                   4,
                   DistanceType::L2},
        // Nearer rows keep arriving, so batches that held the nearest rows drop out again.
        SearchCase{"ManySmallBatches",
                   {{0, 250, 30}, {250, 250, 31}, {500, 250, 32}, {750, 250, 33},
                    {1000, 250, 34}, {1250, 250, 35}, {1500, 250, 36}, {1750, 250, 37}},
                   10,
                   DistanceType::L2},
        // The first batch takes longest, so the later ones complete before it.
        SearchCase{
            "OutOfOrderCompletion",
            {{0, 60000, 18}, {60000, 10, 19}, {60010, 10, 20}, {60020, 3, 21}, {60023, 10, 22}},
            25,
            DistanceType::L2}),
    [](const auto& info) { return std::string(info.param.name); });

// A second vector column keeps its nulls in the result, within one batch and across batches.
struct OtherColumnCase {
  const char* name;
  std::vector<Rows> batches;
  std::vector<std::int64_t> null_others;  ///< ids whose "other" vector is null
  // In the cases below k equals the total row count, so every row with a null "other" is in the
  // result and gets checked.
  std::size_t k;
};

// Found by GoogleTest through argument-dependent lookup; a failure then shows the case's name.
void PrintTo(const OtherColumnCase& c, std::ostream* os) { *os << c.name; }

class FlatSearchOtherColumn : public ::testing::TestWithParam<OtherColumnCase> {};

// `r`'s batch with "other", a copy of its vectors that is null at the ids of `null_others`.
BatchPtr with_other(const Rows& r, const std::vector<std::int64_t>& null_others) {
  const auto batch = batch_of(r);
  const auto& vectors =
      static_cast<const arrow::FixedSizeListArray&>(*batch->GetColumnByName("vector"));
  // null_others holds ids across all batches, so each batch keeps only its own and turns them into
  // positions. With ids 2 and 7, the batch of ids 5 to 9 skips 2 and turns 7 into position 2.
  std::vector<std::int64_t> off;
  for (const auto id : null_others) {
    if (id >= r.first_id && id < r.first_id + r.count) off.push_back(id - r.first_id);
  }
  // Shares the value array of "vector" and differs from it only in validity. Nulls that leaked
  // from one column to the other would therefore show.
  auto other = std::make_shared<arrow::FixedSizeListArray>(
      vectors.type(), r.count, vectors.values(), bitmap_without(r.count, off),
      static_cast<std::int64_t>(off.size()));
  // Arrow batches are immutable, so this returns a new batch with "other" placed after "_rowid".
  return *batch->AddColumn(batch->num_columns(), arrow::field("other", vectors.type()), other);
}

TEST_P(FlatSearchOtherColumn, KeepsItsNulls) {
  const auto& c = GetParam();
  const Query q = query_of(c.k);
  std::vector<Result<BatchPtr>> items;
  for (const Rows& r : c.batches) items.emplace_back(with_other(r, c.null_others));
  // The schema has to be read before the items are moved into the stream on the next line.
  const auto schema = (*items.front())->schema();
  ItemStream stream(schema, std::move(items));
  ASSERT_OK_AND_ASSIGN(auto result, flat_search(stream, q));
  // The reference knows nothing of "other": a null there must neither drop a row nor change its
  // rank.
  const auto expected = reference(c.batches, q);
  expect_pairs(expected, pairs_of(*result));
  const auto& ids = static_cast<const arrow::Int64Array&>(*result->GetColumnByName("id"));
  const auto& other = *result->GetColumnByName("other");
  std::int64_t nulls = 0;
  for (std::int64_t i = 0; i < result->num_rows(); ++i) {
    // Result rows are in order of distance, not in input order, so the expected null is looked up
    // by id and not by position.
    const bool null =
        std::find(c.null_others.begin(), c.null_others.end(), ids.Value(i)) != c.null_others.end();
    EXPECT_EQ(other.IsNull(i), null) << "id " << ids.Value(i);
    nulls += null ? 1 : 0;
  }
  // The stored null count is kept apart from the bitmap, so joining columns from several batches
  // could get one right and the other wrong. Both are checked.
  EXPECT_EQ(other.null_count(), nulls);
}

// In the three-batch case, ids 5 and 6 both lie in the middle batch, at positions 1 and 2. The
// outer batches have no validity bitmap for "other", so their rows must be taken as valid when the
// columns are joined.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlatSearchOtherColumn,
    ::testing::Values(OtherColumnCase{"OneBatch", {{0, 6, 40}}, {1, 4}, 6},
                      OtherColumnCase{"HitsInTwoBatches", {{0, 5, 41}, {5, 5, 42}}, {2, 7}, 10},
                      OtherColumnCase{"NullsInOneOfThreeBatches",
                                      {{0, 4, 43}, {4, 4, 44}, {8, 4, 45}},
                                      {5, 6},
                                      12}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlatSearch, KOfZeroGivesNoRowsWithTheFullSchema) {
  ASSERT_OK_AND_ASSIGN(auto result, search({{0, 10, 1}, {10, 4, 2}}, query_of(0)));
  EXPECT_EQ(result->num_rows(), 0);
  // The three input columns and "_distance" are present although no row was asked for.
  EXPECT_EQ(result->num_columns(), 4);
  EXPECT_EQ(result->schema()->field(3)->name(), "_distance");
}

// The input order is "_distance", "id", "vector", "_rowid"; the result must be "id", "vector",
// "_rowid", "_distance".
TEST(FlatSearch, AnEarlierDistanceColumnMovesToTheEnd) {
  ASSERT_OK_AND_ASSIGN(auto result, search({{0, 10, 1, {}, {}, {}, true, true}}, query_of(3)));
  EXPECT_EQ(result->schema()->GetFieldIndex("_distance"), result->num_columns() - 1);
  // Counts all fields of that name, so adding a new column while keeping the old one would fail.
  EXPECT_EQ(result->schema()->GetAllFieldIndices("_distance").size(), 1u);
  // The old column held -1 in every row, so a value of at least 0 shows that the distance was
  // computed anew.
  EXPECT_GE(static_cast<const arrow::FloatArray&>(*result->column(3)).Value(0), 0.0f);
}

TEST(FlatSearch, NoRowsGiveAnEmptyBatchOfTheInputSchema) {
  for (const bool with_distance : {false, true}) {
    const auto schema = schema_of(true, with_distance);
    std::vector<Result<BatchPtr>> items;
    // A batch of zero rows still has all its columns, which differs from the stream without any
    // batch tested at the end.
    items.emplace_back(batch_of({0, 0, 1, {}, {}, {}, true, with_distance}));
    ItemStream only_empty(schema, std::move(items));
    ASSERT_OK_AND_ASSIGN(auto result, flat_search(only_empty, query_of(5)));
    EXPECT_EQ(result->num_rows(), 0);
    // With no rows, an input that already has "_distance" keeps its schema unchanged, with that
    // column still first. It moves to the end only when rows are searched. Otherwise the distance
    // field is appended as the fourth.
    if (with_distance) {
      EXPECT_TRUE(result->schema()->Equals(*schema));
    } else {
      ASSERT_EQ(result->num_columns(), 4);
      EXPECT_TRUE(result->schema()->field(3)->Equals(*distance_field()));
    }
  }
  // A stream that ends at once offers nothing but its schema, so the result's columns must come
  // from there.
  ItemStream nothing(schema_of(true, false), {});
  ASSERT_OK_AND_ASSIGN(auto result, flat_search(nothing, query_of(5)));
  EXPECT_EQ(result->num_rows(), 0);
  EXPECT_EQ(result->num_columns(), 4);
}

TEST(FlatSearch, TheStreamsErrorEndsTheSearch) {
  std::vector<Result<BatchPtr>> items;
  items.emplace_back(batch_of({0, 10, 1}));
  // The error stands between two good batches. The rows of the first must not be returned as a
  // partial answer, and the error must arrive with its kind and message unchanged.
  items.emplace_back(std::unexpected(Error::io("disk gone")));
  items.emplace_back(batch_of({10, 10, 2}));
  ItemStream stream(schema_of(true, false), std::move(items));
  const auto result = flat_search(stream, query_of(3));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::IO);
  EXPECT_EQ(result.error().message(), "disk gone");
}

TEST(FlatSearch, ABatchWithoutTheColumnFailsTheWholeSearch) {
  std::vector<Result<BatchPtr>> items;
  // Five good batches give 50 rows, far more than the three wanted, yet the bad batch after them
  // still has to fail the search.
  for (int i = 0; i < 5; ++i)
    items.emplace_back(batch_of({i * 10, 10, static_cast<std::uint32_t>(i)}));
  auto lacking = batch_of({50, 10, 9});
  // Column 1 is "vector" in the order id, vector, _rowid. The stream goes on announcing the full
  // schema, so the gap can be noticed only by looking at the batch itself.
  items.emplace_back(*lacking->RemoveColumn(1));
  ItemStream stream(schema_of(true, false), std::move(items));
  const auto result = flat_search(stream, query_of(3));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Schema);
  EXPECT_EQ(result.error().message(), "column vector does not exist in dataset");
}

struct BadInputCase {
  const char* name;
  // Changes one thing in an otherwise valid query and batch, so the error can have only that
  // cause. Both arguments are references, so a case may also replace the object.
  std::function<void(Query&, BatchPtr&)> spoil;
  ErrorKind kind;
  // The complete message, compared for equality; rewording an error in the library means changing
  // it here too.
  const char* text;
};

class FlatSearchBatchInput : public ::testing::TestWithParam<BadInputCase> {};

// Calls the per-batch step directly, without a stream, so the error is the step's own.
TEST_P(FlatSearchBatchInput, IsRefusedBeforeAnyKernelRuns) {
  Query q = query_of(3);
  BatchPtr batch = batch_of({0, 4, 1});
  GetParam().spoil(q, batch);
  const auto result = flat_search_batch(q, q.metric_type, batch);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), GetParam().kind);
  EXPECT_EQ(result.error().message(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlatSearchBatchInput,
    ::testing::Values(
        BadInputCase{"NotAVectorColumn", [](Query& q, BatchPtr&) { q.column = "id"; },
                     ErrorKind::InvalidInput,
                     "column id is not a vector column: a fixed-size list of float16, float32 or "
                     "float64 values is needed, got int64"},
        BadInputCase{"QueryOfAnotherLength",
                     [](Query& q, BatchPtr&) {
                       // The type is right and only the length differs: 3 values against the 12 of
                       // each stored vector.
                       q.key = std::make_shared<arrow::FloatArray>(
                           3, arrow::Buffer::FromVector(std::vector<float>{1, 2, 3}));
                     },
                     ErrorKind::InvalidInput,
                     "the query vector has 3 values, but the vectors of column vector have 12"},
        BadInputCase{"NoKey", [](Query& q, BatchPtr&) { q.key = nullptr; }, ErrorKind::InvalidInput,
                     "the query has no vector"},
        BadInputCase{"KeyOfAnotherType",
                     [](Query& q, BatchPtr&) {
                       // The length is right, so the length check passes and the type alone causes
                       // the error. Note that its kind is Arrow, not InvalidInput as in the other
                       // cases.
                       q.key = std::make_shared<arrow::DoubleArray>(
                           kDim, arrow::Buffer::FromVector(std::vector<double>(kDim, 1.0)));
                     },
                     ErrorKind::Arrow,
                     "Compute error: Cannot downcast to the same type: float64 != Float32"}),
    [](const auto& info) { return std::string(info.param.name); });

// Joins 6, 2 and 3 rows, where the middle part is a slice and the last has no validity bitmap.
// Nulls must land at the right joined positions, and values must be read from the slice's start.
TEST(ConcatFsl, JoinsValuesAndValidityFromEachOffset) {
  Rows with_null{0, 6, 1};
  with_null.null_vectors = {1};
  Rows sliced_null{6, 4, 2};
  sliced_null.null_vectors = {0, 2};
  const auto a = batch_of(with_null)->GetColumnByName("vector");
  // Keeps source rows 1 and 2. The null at source row 0 lies outside the slice and must not be
  // counted; the one at row 2 becomes slice position 1.
  const auto b = batch_of(sliced_null)->GetColumnByName("vector")->Slice(1, 2);
  const auto c = batch_of({10, 3, 3})->GetColumnByName("vector");
  ASSERT_OK_AND_ASSIGN(auto joined, concat_fsl({a, b, c}, kDim));
  EXPECT_EQ(joined->length(), 11);
  EXPECT_EQ(joined->null_count(), 2);
  for (std::int64_t i = 0; i < joined->length(); ++i) {
    // Position 1 comes from the first part. Position 7 is the 6 rows of the first part plus slice
    // position 1.
    EXPECT_EQ(joined->IsNull(i), i == 1 || i == 7) << i;
  }
  ASSERT_OK_AND_ASSIGN(auto valid, concat_fsl({c, c}, kDim));
  EXPECT_EQ(valid->null_count(), 0);
  // When no part has nulls, the joined array carries no bitmap at all, not one with every bit set.
  EXPECT_EQ(valid->null_bitmap(), nullptr);
  const auto& values = static_cast<const arrow::FloatArray&>(*joined->values());
  const auto& b_values = static_cast<const arrow::FloatArray&>(
      *static_cast<const arrow::FixedSizeListArray&>(*b).values());
  // values() returns the whole child and ignores the slice's offset, so the slice's first row
  // starts at 1 * 12 in b's child. In the joined array it is row 6 and starts at 72.
  EXPECT_EQ(values.Value(6 * kDim), b_values.Value(1 * kDim));
}

// With nothing to join, the columns come from the given schema alone. There are three, because
// this step adds no distance.
TEST(ConcatBatches, NoBatchesGiveAnEmptyBatch) {
  ASSERT_OK_AND_ASSIGN(auto empty, concat_batches(schema_of(true, false), {}));
  EXPECT_EQ(empty->num_rows(), 0);
  EXPECT_EQ(empty->num_columns(), 3);
}

// One batch searched alone: what the per-batch step keeps, in which order, and of which shape.
namespace batch_step {

using testing::batch_of;
using testing::u64_values;

// Rows 0..n-1 with vectors (i, 0) of type T; rows not `row_valid` carry a null "_rowid".
template <typename T>
BatchPtr rows(std::size_t n, const std::vector<bool>& row_valid = {}) {
  std::vector<typename T::c_type> values;
  for (std::size_t i = 0; i < n; ++i) {
    // Half floats are stored as raw 16-bit patterns in an unsigned integer. Casting 3 to that type
    // would store the pattern 3, a tiny fraction, and not the number 3.0, so the value is
    // converted.
    if constexpr (std::is_same_v<T, arrow::HalfFloatType>) {
      values.push_back(vrell_arrow::floats::f16_from_f32(float(i)));
      values.push_back(0);
    } else {
      values.push_back(typename T::c_type(i));
      values.push_back(0);
    }
  }
  auto ids = testing::row_ids(static_cast<std::int64_t>(n));
  // An empty row_valid leaves every row valid. Otherwise it needs an entry for each of the n rows,
  // since row_valid[i] is read without a check.
  if (!row_valid.empty()) {
    std::vector<std::uint64_t> raw(n);
    // Null rows also keep their number in the value buffer, so code that skipped the validity
    // check would return a believable id.
    for (std::size_t i = 0; i < n; ++i) raw[i] = i;
    // The bitmap starts as all zeros, so null rows need no write and are only counted for the
    // array's null count.
    auto bitmap = *arrow::AllocateEmptyBitmap(static_cast<std::int64_t>(n));
    std::int64_t nulls = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (row_valid[i]) {
        arrow::bit_util::SetBit(bitmap->mutable_data(), static_cast<std::int64_t>(i));
      } else {
        ++nulls;
      }
    }
    ids = std::make_shared<arrow::UInt64Array>(static_cast<std::int64_t>(n),
                                               arrow::Buffer::FromVector(raw), bitmap, nulls);
  }
  // This batch_of takes named columns. The using-declaration in this namespace hides the outer
  // function of that name, which takes a Rows.
  return batch_of({{"vector", testing::vector_array<T>(values, 2)}, {"_rowid", ids}});
}

// Queries the point (x, 0). The rows are (i, 0), so the L2 distance to row i is (x - i) squared,
// and the expected order can be worked out by hand. For half floats x is the bit pattern, already
// converted by the caller.
template <typename T>
Query query_at(typename T::c_type x, std::size_t k, DistanceType metric = DistanceType::L2) {
  Query q;
  q.column = "vector";
  q.key = testing::float_array<T>({x, typename T::c_type(0)});
  q.k = k;
  q.metric_type = metric;
  return q;
}

// Returns a copy of the distances, after checking that the last column is exactly the distance
// field and has no nulls. EXPECT is used because ASSERT needs a function that returns void.
std::vector<float> distances(const arrow::RecordBatch& result) {
  EXPECT_TRUE(result.schema()->field(result.num_columns() - 1)->Equals(*distance_field()));
  const auto& d = static_cast<const arrow::FloatArray&>(*result.column(result.num_columns() - 1));
  EXPECT_EQ(d.null_count(), 0);
  return {d.raw_values(), d.raw_values() + d.length()};
}

// The batch and the query are stored as functions, so the arrays are built when the case runs and
// not when the cases are registered.
struct StepCase {
  const char* name;
  std::function<BatchPtr()> batch;
  std::function<Query()> query;
  std::vector<std::uint64_t> ids;  // the "_rowid" of the rows returned, nearest first
};

class FlatSearchBatchStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(FlatSearchBatchStep, KeepsTheNearestNonNullRowsInOrder) {
  const auto batch = GetParam().batch();
  const Query q = GetParam().query();
  ASSERT_OK_AND_ASSIGN(auto result, flat_search_batch(q, q.metric_type, batch));
  // "vector", "_rowid" and "_distance". The count holds for empty results too, and it guards the
  // read of column 1.
  ASSERT_EQ(result->num_columns(), 3);
  EXPECT_EQ(u64_values(*result->column(1)), GetParam().ids);
  const auto d = distances(*result);
  // Nearest first means ascending distance for Dot as well, where a larger product must give a
  // smaller distance. None of these cases has a NaN, which would make the check meaningless.
  EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlatSearchBatchStep,
    ::testing::Values(StepCase{"KOfZero",
                               [] { return rows<arrow::FloatType>(5); },
                               [] { return query_at<arrow::FloatType>(2, 0); },
                               {}},
                      StepCase{"KAboveTheRows",
                               [] { return rows<arrow::FloatType>(4); },
                               [] { return query_at<arrow::FloatType>(2.2f, 9); },
                               {2, 3, 1, 0}},
                      StepCase{"NullRowsAreNeverReturned",
                               [] {
                                 // Rows 1, 4 and 7 have a null "_rowid", so k = 10 returns the
                                 // other seven.
                                 return rows<arrow::FloatType>(10, {true, false, true, true, false,
                                                                    true, true, false, true, true});
                               },
                               [] { return query_at<arrow::FloatType>(0, 10); },
                               {0, 2, 3, 5, 6, 8, 9}},
                      StepCase{"AllNull",
                               [] {
                                 // With no row left, the result is an empty batch with all its
                                 // columns, not an error.
                                 return rows<arrow::FloatType>(3, {false, false, false});
                               },
                               [] { return query_at<arrow::FloatType>(0, 3); },
                               {}},
                      StepCase{"SixteenBitVectors",
                               [] { return rows<arrow::HalfFloatType>(4); },
                               [] {
                                 return query_at<arrow::HalfFloatType>(
                                     vrell_arrow::floats::f16_from_f32(3), 2);
                               },
                               {3, 2}},
                      StepCase{"SixtyFourBitVectors",
                               [] { return rows<arrow::DoubleType>(4); },
                               [] { return query_at<arrow::DoubleType>(0.9, 2); },
                               {1, 0}},
                      StepCase{"DotTakesTheLargestProductFirst",
                               [] { return rows<arrow::FloatType>(4); },
                               [] { return query_at<arrow::FloatType>(1, 2, DistanceType::Dot); },
                               {3, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlatSearchBatchStep, ANaNDistanceCountsAndComesLast) {
  // Row 1's vector is zero, so its cosine distance is NaN (negative NaN on x86: 0 / 0).
  auto batch = batch_of({{"vector", testing::vector_array<arrow::FloatType>({1, 0, 0, 0, 1, 1}, 2)},
                         {"_rowid", testing::row_ids(3)}});
  const Query q = query_at<arrow::FloatType>(1, 3, DistanceType::Cosine);
  ASSERT_OK_AND_ASSIGN(auto result, flat_search_batch(q, q.metric_type, batch));
  // The query is (1, 0). Row 0 points the same way, at distance 0, and row 2 is at 45 degrees, at
  // about 0.29. Row 1 is still returned because k = 3 has room for it. Ordering by sign bit would
  // put a negative NaN first, so its place at the end is what is tested.
  EXPECT_EQ(u64_values(*result->column(1)), (std::vector<std::uint64_t>{0, 2, 1}));
  EXPECT_TRUE(std::isnan(distances(*result)[2]));
}

TEST(FlatSearchBatchStep, KeepsFieldMetadataAndDropsTheSchemas) {
  const auto plain = rows<arrow::FloatType>(3);
  // Metadata is put on the "_rowid" field and, separately, on the schema, so the test can tell
  // which of the two survives.
  auto field = plain->schema()->field(1)->WithMetadata(arrow::key_value_metadata({"k"}, {"v"}));
  auto schema = arrow::schema({plain->schema()->field(0), field},
                              arrow::key_value_metadata({"source"}, {"table"}));
  const auto batch = arrow::RecordBatch::Make(schema, 3, plain->columns());
  const Query q = query_at<arrow::FloatType>(0, 2);
  ASSERT_OK_AND_ASSIGN(auto result, flat_search_batch(q, q.metric_type, batch));
  // The schema's metadata must be absent altogether, not an empty map.
  EXPECT_EQ(result->schema()->metadata(), nullptr);
  // Stops the test before the next line would dereference a null pointer.
  ASSERT_NE(result->schema()->field(1)->metadata(), nullptr);
  EXPECT_EQ(result->schema()->field(1)->metadata()->Get("k").ValueOrDie(), "v");
}

TEST(FlatSearchBatchStep, AQueryOfAnotherOrNoFloatTypeIsAnArrowError) {
  const auto batch = rows<arrow::FloatType>(3);
  // Both keys have the right length of 2, so the type alone is at fault: one is another float
  // type, the other no float at all.
  for (const auto& key : std::vector<std::shared_ptr<arrow::Array>>{
           testing::float_array<arrow::DoubleType>({1, 0}),
           std::make_shared<arrow::Int32Array>(
               2, arrow::Buffer::FromVector(std::vector<std::int32_t>{1, 0}))}) {
    Query q = query_at<arrow::FloatType>(0, 2);
    q.key = key;
    const auto result = flat_search_batch(q, q.metric_type, batch);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::Arrow) << key->type()->ToString();
  }
}

TEST(FlatSearchBatchStep, TheNearestRowsCarryEveryColumnsValuesAndNulls) {
  // Rows 0..5 with vectors (5 - i, 0), sliced to rows 1..5: the nearest three to (0, 0) are rows
  // 5, 4 and 3, at positions 4, 3 and 2 of the slice. Each kind of column, nulls among them.
  const auto full = rows<arrow::FloatType>(6);
  std::vector<float> values;
  // The distances fall as the row number rises, so the nearest rows come out in reverse of their
  // stored order. A result that merely copied the first rows would fail.
  for (int i = 0; i < 6; ++i) values.insert(values.end(), {float(5 - i), 0});
  arrow::Int32Builder ints;
  // Rows 2 and 4 are null. The nearest rows 5, 4 and 3 must therefore give 15, null and 13.
  ASSERT_TRUE(ints.AppendValues(std::vector<std::int32_t>{10, 11, 12, 13, 14, 15},
                                std::vector<bool>{true, true, false, true, false, true})
                  .ok());
  arrow::StringBuilder texts;
  ASSERT_TRUE(texts.AppendValues(std::vector<std::string>{"a", "b", "c", "d", "e", "f"}).ok());
  arrow::BooleanBuilder flags;
  ASSERT_TRUE(flags.AppendValues(std::vector<bool>{true, false, true, false, false, true}).ok());
  // Slicing gives every column an offset of 1. Code that read the buffers without the offset would
  // return the row before the right one.
  const auto batch = batch_of({{"vector", testing::vector_array<arrow::FloatType>(values, 2)},
                               {"_rowid", full->column(1)},
                               {"n", *ints.Finish()}})
                         ->Slice(1, 5);
  // Sliced just like the batch, so the new column has the batch's five rows, lines up with them
  // and has an offset of its own.
  const auto with_text =
      *batch->AddColumn(3, "t", (*texts.Finish())->Slice(1, 5));
  const auto with_flags = *with_text->AddColumn(4, "f", (*flags.Finish())->Slice(1, 5));
  const Query q = query_at<arrow::FloatType>(0, 3);
  // Positions count from the start of the slice, not of the full batch: full row 5 is position 4.
  const auto positions = arrow::UInt32Array(
      3, arrow::Buffer::FromVector(std::vector<std::uint32_t>{4, 3, 2}));
  // Each input adds a column with another storage layout: fixed-width integers with nulls, then
  // variable-length text, then bit-packed booleans.
  for (const auto& input : {batch, with_text, with_flags}) {
    SCOPED_TRACE(input->schema()->ToString());
    ASSERT_OK_AND_ASSIGN(auto result, flat_search_batch(q, q.metric_type, input));
    ASSERT_EQ(result->num_columns(), input->num_columns() + 1);
    for (int c = 0; c < input->num_columns(); ++c) {
      // Arrow's own Take serves as the reference for picking rows, applied to every input column,
      // the vectors and row ids included.
      const auto expected = *arrow::compute::Take(*input->column(c), positions);
      EXPECT_TRUE(result->column(c)->Equals(*expected))
          << input->schema()->field(c)->name() << ": " << result->column(c)->ToString();
    }
    // The nearest rows hold (0, 0), (1, 0) and (2, 0), so the distances 0, 1 and 4 also show that
    // L2 is the squared distance, without a root.
    EXPECT_EQ(distances(*result), (std::vector<float>{0, 1, 4}));
  }
}

}  // namespace batch_step

}  // namespace
}  // namespace vrell_index::vector::flat
