// Batch transforms: their refusals, normalisation in place and appended, the finite-vector filter
// (the 16-bit patterns among them) and chains that stop at their first error.

#include "vrell_index/vector/transform.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>

#include "platform/testing/assert.hpp"
#include "vrell_index/tests/vector_fixtures.hpp"

namespace vrell_index::vector::transform {
namespace {

using testing::batch_of;
using testing::float_array;
using testing::row_ids;
using testing::vector_array;
using vrell_core::Error;
using vrell_core::error::ErrorKind;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The length is read before the array is moved into the batch. Column 0 holds the row ids and
// column 1 the vectors, and the tests below rely on these positions.
std::shared_ptr<arrow::RecordBatch> vectors_batch(std::shared_ptr<arrow::Array> vectors) {
  const auto n = vectors->length();
  return batch_of({{"id", row_ids(n)}, {"vec", std::move(vectors)}});
}

// One row, [1.0], in a variable-length list. Its values are floats, so a refusal can only come
// from the list type.
std::shared_ptr<arrow::Array> plain_list() {
  arrow::ListBuilder builder(arrow::default_memory_pool(), std::make_shared<arrow::FloatBuilder>());
  (void)builder.Append();
  (void)static_cast<arrow::FloatBuilder*>(builder.value_builder())->Append(1.0f);
  return *builder.Finish();
}

// make and batch are functions so that the transformer and its input are built when the case runs,
// not when the suite is registered.
struct RefusalCase {
  const char* name;
  std::function<TransformerPtr()> make;
  std::function<std::shared_ptr<arrow::RecordBatch>()> batch;
  ErrorKind kind;
  const char* text;
};

class TransformRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Compares the whole message, so a change of wording in a transformer must be matched in the table
// below.
TEST_P(TransformRefusal, NamesTheColumn) {
  const auto& c = GetParam();
  const auto batch = c.batch();
  const auto result = c.make()->transform(*batch);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), c.kind);
  EXPECT_EQ(result.error().message(), c.text);
}

std::shared_ptr<arrow::RecordBatch> finite_batch() {
  return vectors_batch(vector_array<arrow::FloatType>({1, 2, 3, 4}, 2));
}

// Without an output column the normalised vectors replace the input column; the tests that append
// a column build the transformer themselves.
TransformerPtr normalize(std::string column) {
  return std::make_shared<NormalizeTransformer>(std::move(column), std::nullopt);
}
TransformerPtr keep_finite(std::string column) {
  return std::make_shared<KeepFiniteVectors>(std::move(column));
}

// A missing column or one of the wrong shape is an Index error. Integer values inside a
// well-shaped list get as far as the element type and come back as an Arrow error instead. The
// last case needs no batch of its own: the id column of finite_batch is already a plain UInt64
// column.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransformRefusal,
    ::testing::Values(
        RefusalCase{"NormalizeMissingColumn", [] { return normalize("other"); }, finite_batch,
                    ErrorKind::Index, "Normalize Transform: column other not found in RecordBatch"},
        RefusalCase{"NormalizePlainList", [] { return normalize("vec"); },
                    [] { return vectors_batch(plain_list()); }, ErrorKind::Index,
                    "Normalize Transform: column vec is not a fixed size list: List(Field { name: "
                    "\"item\", data_type: Float32, nullable: true })"},
        RefusalCase{"NormalizeFloatColumn", [] { return normalize("vec"); },
                    [] {
                      return vectors_batch(float_array<arrow::FloatType>({1, 2}));
                    },
                    ErrorKind::Index,
                    "Normalize Transform: column vec is not a fixed size list: Float32"},
        RefusalCase{"NormalizeDimensionZero", [] { return normalize("vec"); },
                    [] { return vectors_batch(vector_array<arrow::FloatType>({}, 0)); },
                    ErrorKind::Index, "Normalize Transform: column vec has vectors of dimension 0"},
        RefusalCase{"NormalizeIntegers", [] { return normalize("vec"); },
                    [] {
                      // Two integers in lists of size 2 make a single row, so only the element
                      // type is wrong here.
                      auto child = std::make_shared<arrow::Int32Array>(
                          2, arrow::Buffer::FromVector(std::vector<std::int32_t>{1, 2}));
                      return vectors_batch(std::make_shared<arrow::FixedSizeListArray>(
                          arrow::fixed_size_list(arrow::int32(), 2), 1, child));
                    },
                    ErrorKind::Arrow,
                    "Schema error: Normalize only supports float array, got: Int32"},
        RefusalCase{"KeepFiniteMissingColumn", [] { return keep_finite("other"); }, finite_batch,
                    ErrorKind::Index, "KeepFiniteVectors: column other not found in RecordBatch"},
        RefusalCase{"KeepFiniteFloatColumn", [] { return keep_finite("id"); }, finite_batch,
                    ErrorKind::Index,
                    "KeepFiniteVectors: column id is not a fixed size list: UInt64"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first vector has norm 5, so it becomes (3/5, 4/5). The second has norm 0, and 0/0 gives NaN
// in both components; a zero vector is neither refused nor left at zero.
TEST(NormalizeTransformer, InPlaceKeepsNameAndPositionAndNaNsAZeroVector) {
  const auto batch = vectors_batch(vector_array<arrow::FloatType>({3, 4, 0, 0}, 2));
  ASSERT_OK_AND_ASSIGN(auto out, normalize("vec")->transform(*batch));
  EXPECT_TRUE(out->schema()->Equals(*batch->schema()));
  const auto values = testing::flat_values<arrow::FloatType>(*out->column(1));
  EXPECT_EQ(values[0], 0.6f);
  EXPECT_EQ(values[1], 0.8f);
  EXPECT_TRUE(std::isnan(values[2]) && std::isnan(values[3]));
  // Arrow buffers may be shared with other arrays, so even the in-place form has to write to new
  // memory.
  EXPECT_EQ(testing::flat_values<arrow::FloatType>(*batch->column(1)),
            (std::vector<float>{3, 4, 0, 0}))
      << "the input is left as it was";
}

TEST(NormalizeTransformer, AppendsANullableColumnAndKeepsTheInput) {
  // Row 0 is (3, 4) and valid; row 1 is (5, 12) and null, with its values still stored under the
  // null.
  const auto batch = vectors_batch(vector_array<arrow::FloatType>({3, 4, 5, 12}, 2, {true, false}));
  const NormalizeTransformer step("vec", "unit");
  ASSERT_OK_AND_ASSIGN(auto out, step.transform(*batch));
  ASSERT_EQ(out->num_columns(), 3);
  EXPECT_EQ(out->schema()->field(2)->name(), "unit");
  EXPECT_TRUE(out->schema()->field(2)->nullable());
  // Comparing the pointers shows that the input column is carried over and not rebuilt.
  EXPECT_EQ(out->column(1).get(), batch->column(1).get());
  // The null row is normalised from its slot and stays null.
  EXPECT_EQ(out->column(2)->null_count(), 1);
  EXPECT_TRUE(out->column(2)->IsNull(1));
  const auto values = testing::flat_values<arrow::FloatType>(*out->column(2));
  EXPECT_EQ(values[0], 0.6f);
  // Flat index 2 is the first component of row 1, since each row takes two values. The norm of (5,
  // 12) is 13, so the value under the null is 5/13.
  EXPECT_EQ(values[2], 5.0f / 13.0f);
}

// The nulls lie on both sides of the valid row, so a validity bitmap that is shifted, inverted or
// dropped changes at least one of the checks.
TEST(NormalizeTransformer, InPlaceKeepsTheNullRows) {
  const auto batch =
      vectors_batch(vector_array<arrow::FloatType>({3, 4, 5, 12, 6, 8}, 2, {false, true, false}));
  ASSERT_OK_AND_ASSIGN(auto out, normalize("vec")->transform(*batch));
  const auto& vec = *out->column(1);
  EXPECT_EQ(vec.null_count(), 2);
  EXPECT_TRUE(vec.IsNull(0) && vec.IsValid(1) && vec.IsNull(2));
  EXPECT_EQ(testing::flat_values<arrow::FloatType>(vec)[2], 5.0f / 13.0f);
}

TEST(NormalizeTransformer, ReadsASlicedColumnFromItsOffset) {
  // The slice leaves rows (0, 2) and (3, 4), while the child array still holds all six values.
  // Reading from the start of the child would give (1, 0) and (0, 1) instead of (0, 1) and (0.6,
  // 0.8).
  const auto sliced = vector_array<arrow::FloatType>({1, 0, 0, 2, 3, 4}, 2)->Slice(1, 2);
  ASSERT_OK_AND_ASSIGN(auto out, normalize("vec")->transform(*vectors_batch(sliced)));
  const auto values = testing::flat_values<arrow::FloatType>(*out->column(1));
  EXPECT_EQ(values, (std::vector<float>{0, 1, 0.6f, 0.8f}));
}

TEST(NormalizeTransformer, ArrowRefusesWhatTheSchemaCannotHold) {
  // An output column that already exists.
  const auto batch = vectors_batch(vector_array<arrow::FloatType>({3, 4}, 2));
  // The vectors themselves are fine; the name id is already taken by the row id column of the
  // batch.
  const auto twice = NormalizeTransformer("vec", "id").transform(*batch);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().kind(), ErrorKind::Arrow);
  // In place, a child field that is not nullable differs from the normalised column's type.
  auto child = float_array<arrow::FloatType>({3, 4});
  // Same values and list size as above; only the nullable flag of the child field differs, which
  // is enough to make two Arrow list types unequal.
  auto strict = std::make_shared<arrow::FixedSizeListArray>(
      arrow::fixed_size_list(arrow::field("item", arrow::float32(), false), 2), 1, child);
  const auto in_place = normalize("vec")->transform(*vectors_batch(strict));
  ASSERT_FALSE(in_place.has_value());
  EXPECT_EQ(in_place.error().kind(), ErrorKind::Arrow);
}

struct FiniteCase {
  const char* name;
  std::shared_ptr<arrow::Array> vectors;
  // The ids expected to survive. vectors_batch numbers rows from 0, so an id is also the row's
  // position in the input batch.
  std::vector<std::uint64_t> kept;
};

class KeepFinite : public ::testing::TestWithParam<FiniteCase> {};

// Reading the survivors from the id column also checks that the filter is applied to the whole
// batch and not just to the vectors. The schema must stay the same even when no row is left.
TEST_P(KeepFinite, KeepsTheRowsWithFiniteValidVectors) {
  const auto batch = vectors_batch(GetParam().vectors);
  ASSERT_OK_AND_ASSIGN(auto out, keep_finite("vec")->transform(*batch));
  EXPECT_TRUE(out->schema()->Equals(*batch->schema()));
  EXPECT_EQ(testing::u64_values(*out->column(0)), GetParam().kept);
}

// Arrow stores half floats as raw 16-bit integers, so the cases give bit patterns, two per vector.
std::shared_ptr<arrow::Array> halves(std::vector<std::uint16_t> bits) {
  return vector_array<arrow::HalfFloatType>(bits, 2);
}

// One bad component drops its whole row: in the NaN case row 1 is (NaN, 4) and ids 0 and 2 remain.
// NullRow drops a row whose stored values are finite. For half floats an exponent of all ones
// marks infinity or NaN, so 0x7C00 and 0x7E00 are dropped, while 0x7BFF, the largest finite value,
// its negative 0xFBFF and the subnormal 0x0001 are kept. The sliced case numbers its rows after
// slicing, so the kept row (1, 2) has id 0. Integer lists lose every row without an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeepFinite,
    ::testing::Values(
        FiniteCase{"AllFinite", vector_array<arrow::FloatType>({1, 2, 3, 4, 5, 6}, 2), {0, 1, 2}},
        FiniteCase{"NaN", vector_array<arrow::FloatType>({1, 2, kNaN, 4, 5, 6}, 2), {0, 2}},
        FiniteCase{"PlusInfinity", vector_array<arrow::FloatType>({1, kInf, 3, 4}, 2), {1}},
        FiniteCase{"MinusInfinity", vector_array<arrow::DoubleType>({1, 2, 3, -kInf}, 2), {0}},
        FiniteCase{"NullRow", vector_array<arrow::FloatType>({1, 2, 3, 4}, 2, {false, true}), {1}},
        FiniteCase{"Half7C00IsInfinity", halves({0x3C00, 0x7C00, 0x3C00, 0x3C00}), {1}},
        FiniteCase{"Half7E00IsNaN", halves({0x3C00, 0x3C00, 0x7E00, 0x3C00}), {0}},
        FiniteCase{"Half7BFFIsFinite", halves({0x7BFF, 0xFBFF, 0x0001, 0x3C00}), {0, 1}},
        FiniteCase{"SlicedFromItsOffset",
                   vector_array<arrow::FloatType>({kNaN, 0, 1, 2, 3, kInf}, 2)->Slice(1, 2),
                   {0}},
        FiniteCase{"IntegerListsKeepNoRow",
                   std::make_shared<arrow::FixedSizeListArray>(
                       arrow::fixed_size_list(arrow::int32(), 1), 2,
                       std::make_shared<arrow::Int32Array>(
                           2, arrow::Buffer::FromVector(std::vector<std::int32_t>{1, 2}))),
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

// With nothing to drop the filter must pass the column on, not copy it; the pointers would differ
// after a copy.
TEST(KeepFiniteVectors, ReturnsTheSameColumnsWhenNothingIsDropped) {
  const auto batch = finite_batch();
  ASSERT_OK_AND_ASSIGN(auto out, keep_finite("vec")->transform(*batch));
  EXPECT_EQ(out->column(1).get(), batch->column(1).get());
}

// A step that counts its runs and fails when told to.
class Step final : public Transformer {
 public:
  Step(std::atomic<int>& runs, bool fail) : runs_(runs), fail_(fail) {}
  std::string debug() const override { return "Step"; }
  vrell_core::Result<BatchPtr> transform(const arrow::RecordBatch& batch) const override {
    // Counted before the failure check, so a failing run is included in the count. The const
    // method may change the counter because it is held by reference.
    ++runs_;
    if (fail_) return std::unexpected(Error::index("step failed"));
    // The column is named after the shared count, so the first run of a chain adds c1 and the
    // second c2. The name thus records the order in which the steps ran.
    return batch
        .AddColumn(batch.num_columns(), "c" + std::to_string(runs_.load()),
                   row_ids(batch.num_rows()))
        .ValueOrDie();
  }

 private:
  // Shared by all steps of a chain and owned by the test, which must keep it alive as long as the
  // steps.
  std::atomic<int>& runs_;
  bool fail_;
};

// With no step to produce an output, the chain still has to return a batch of its own, made from
// the reference it was given, with the same columns.
TEST(ApplyChain, AnEmptyChainGivesTheBatchUnchanged) {
  const auto batch = finite_batch();
  ASSERT_OK_AND_ASSIGN(auto out, apply_chain({}, *batch));
  EXPECT_TRUE(out->Equals(*batch));
  EXPECT_EQ(out->column(1).get(), batch->column(1).get());
}

TEST(ApplyChain, RunsInOrderAndStopsAtTheFirstError) {
  std::atomic<int> runs = 0;
  const auto batch = finite_batch();
  ASSERT_OK_AND_ASSIGN(auto two, apply_chain({std::make_shared<Step>(runs, false),
                                              std::make_shared<Step>(runs, false)},
                                             *batch));
  // The input has columns 0 and 1, the first step adds c1 at 2 and the second adds c2 at 3.
  // Finding c2 there shows that the second step received the output of the first.
  EXPECT_EQ(two->schema()->field(3)->name(), "c2");
  // The first chain left the counter at 2, so it is reset before the failing chain is counted.
  runs = 0;
  const TransformChain failing = {std::make_shared<Step>(runs, false),
                                  std::make_shared<Step>(runs, true),
                                  std::make_shared<Step>(runs, false)};
  const auto result = apply_chain(failing, *batch);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "step failed");
  // One run succeeds and one fails, which makes 2; a chain that went on after the error would
  // reach 3.
  EXPECT_EQ(runs, 2) << "the third step never runs";
  EXPECT_EQ(debug(failing), "[Step, Step, Step]");
}

}  // namespace
}  // namespace vrell_index::vector::transform
