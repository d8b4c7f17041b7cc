// The flat page: searches of the page 1, 1, 2, null (row ids 10..13) by every query kind, row-id
// remapping, fragment sets, statistics, training's checks and the file a remap writes.
#include <gtest/gtest.h>

#include "vrell_index/scalar/flat.hpp"
#include "vrell_index/tests/scalar_fixtures.hpp"

namespace vrell_index::scalar::flat {
namespace {

using namespace vrell_index::scalar::testing;
using vrell_core::error::ErrorKind;

// Each call builds a new index, so no test can disturb another. The values ascend with the null
// last, and the row ids differ from the positions (position 0 has id 10), so a search that
// returned positions instead of ids would fail.
std::shared_ptr<FlatIndex> sample_page() {
  return std::make_shared<FlatIndex>(
      page(int32s({1, 1, 2, std::nullopt}), uint64s({10, 11, 12, 13})));
}

// One query with the row ids it must return, in page order. GoogleTest finds PrintTo through
// argument-dependent lookup and prints the case's name in failure messages.
struct SearchCase {
  const char* name;
  friend void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }
  ScalarQuery query;
  std::vector<std::uint64_t> expected;
};

// The null cases fix the semantics: a comparison with null matches nothing, not even the null row,
// so row 13 is reached by is_null alone. A list holding 2 and null therefore gives only 12, and a
// repeated list value gives each row once. A range whose ends are reversed, or whose end is null,
// is empty rather than an error.
std::vector<SearchCase> search_cases() {
  return {
      {"EqualsOne", ScalarQuery::equals(i32(1)), {10, 11}},
      {"EqualsTwo", ScalarQuery::equals(i32(2)), {12}},
      {"EqualsAbsent", ScalarQuery::equals(i32(7)), {}},
      {"EqualsTypedNull", ScalarQuery::equals(null_of(arrow::int32())), {}},
      {"EqualsUntypedNull", ScalarQuery::equals(untyped_null()), {}},
      {"IsNull", ScalarQuery::is_null(), {13}},
      {"AboveOne", ScalarQuery::range(Bound::excluded(i32(1)), Bound::unbounded()), {12}},
      {"AtMostOne", ScalarQuery::range(Bound::unbounded(), Bound::included(i32(1))), {10, 11}},
      {"OneToTwo",
       ScalarQuery::range(Bound::included(i32(1)), Bound::included(i32(2))),
       {10, 11, 12}},
      {"ReversedRange", ScalarQuery::range(Bound::included(i32(2)), Bound::excluded(i32(1))), {}},
      {"RangeToNull",
       ScalarQuery::range(Bound::included(i32(1)), Bound::excluded(untyped_null())),
       {}},
      {"IsInTwoAndNull", ScalarQuery::is_in({i32(2), null_of(arrow::int32())}), {12}},
      {"IsInTwoAndUntypedNull", ScalarQuery::is_in({i32(2), untyped_null()}), {12}},
      {"IsInRepeats", ScalarQuery::is_in({i32(1), i32(1)}), {10, 11}},
      {"IsInEmpty", ScalarQuery::is_in({}), {}},
  };
}

class FlatPageSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(FlatPageSearch, ReturnsTheMatchingRowIdsInPageOrder) {
  // The page is a temporary that nothing here keeps, so the result has to stay readable after the
  // index is gone.
  ASSERT_OK_AND_ASSIGN(const auto found, sample_page()->search(GetParam().query));
  // The result holds row ids, not values, so it has no nulls even for the is_null query, whose
  // answer is the plain id 13.
  EXPECT_EQ(found->null_count(), 0);
  EXPECT_EQ(ids_of(*found), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(SamplePage, FlatPageSearch, ::testing::ValuesIn(search_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FlatIndex, SearchRefusesARangeWithoutBounds) {
  // A range open at both ends would match every non-null row, but it is refused as invalid input
  // instead of being run as a full scan.
  const auto found =
      sample_page()->search(ScalarQuery::range(Bound::unbounded(), Bound::unbounded()));
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(found.error().message(), "Scalar range query received with no upper or lower bound");
}

TEST(FlatIndex, ListValuesOfAnotherTypeAreAnIoError) {
  // The page holds int32 values, so a text value in the list cannot be compared. This comes back
  // as an IO error, unlike the InvalidInput of the unbounded range.
  const auto found = sample_page()->search(ScalarQuery::is_in({utf8("x")}));
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind(), ErrorKind::IO);
}

TEST(RemapBatch, MovesDeletesAndKeepsRowsInOrder) {
  // An id mapped to a value moves, an id mapped to nullopt is deleted, and an id that is not a key
  // stays as it is. Here 10 becomes 20, 11 goes, and 12 and 13 are kept.
  const RowIdMapping mapping{{10, 20}, {11, std::nullopt}};
  ASSERT_OK_AND_ASSIGN(const auto remapped, remap_batch(sample_page()->data(), mapping));
  EXPECT_TRUE(remapped->schema()->Equals(*sample_page()->data()->schema()));
  EXPECT_TRUE(remapped->column(0)->Equals(*int32s({1, 2, std::nullopt})));
  // Rows keep their place in the page and are not sorted again by id, so 20 stays ahead of 12. The
  // values stay ordered that way.
  EXPECT_EQ(ids_of(*remapped->column(1)), (std::vector<std::uint64_t>{20, 12, 13}));
}

TEST(RemapBatch, DeletingEveryRowLeavesAnEmptyPageOfTheSameSchema) {
  const RowIdMapping mapping{
      {10, std::nullopt}, {11, std::nullopt}, {12, std::nullopt}, {13, std::nullopt}};
  // An empty result is still a batch with the page's schema, not an error or a null pointer.
  ASSERT_OK_AND_ASSIGN(const auto remapped, remap_batch(sample_page()->data(), mapping));
  EXPECT_EQ(remapped->num_rows(), 0);
  EXPECT_TRUE(remapped->schema()->Equals(*sample_page()->data()->schema()));
}

TEST(RemapBatch, AnUnrelatedMappingKeepsThePage) {
  // Neither key occurs in the page, so the move and the deletion both have no effect.
  const RowIdMapping mapping{{99, 1}, {98, std::nullopt}};
  ASSERT_OK_AND_ASSIGN(const auto remapped, remap_batch(sample_page()->data(), mapping));
  EXPECT_TRUE(remapped->Equals(*sample_page()->data()));
}

TEST(FlatIndex, IncludedFragmentsAreTheHighHalvesOfTheRowIds) {
  // A row id carries its fragment in the upper 32 bits and the row's offset in the lower 32. The
  // ids here belong to fragments 3, 1 and 3, so the set must drop the repeat.
  const auto index = std::make_shared<FlatIndex>(
      page(int32s({1, 2, 3}), uint64s({(3ULL << 32) + 5, (1ULL << 32) + 2, (3ULL << 32) + 9})));
  ASSERT_OK_AND_ASSIGN(const auto fragments, index->calculate_included_frags());
  // The first argument of bitmapOf is the number of values that follow, so this is the set of 1
  // and 3.
  EXPECT_EQ(fragments, vrell_core::utils::roaring::Bitmap::bitmapOf(2, 1, 3));
}

TEST(FlatIndex, StatisticsCountTheRows) {
  ASSERT_OK_AND_ASSIGN(const auto stats, sample_page()->statistics());
  // The count covers the null row too: three numbers and one null give 4.
  EXPECT_EQ(stats.dump(), R"({"num_values":4})");
  const auto empty = std::make_shared<FlatIndex>(page(int32s({}), uint64s({})));
  ASSERT_OK_AND_ASSIGN(const auto none, empty->statistics());
  EXPECT_EQ(none.dump(), R"({"num_values":0})");
  EXPECT_EQ(empty->index_type(), IndexType::Scalar);
  EXPECT_NE(empty->as_any().downcast<FlatIndex>(), nullptr);
  // The addresses are compared because as_index must hand out the same object, not a copy of it.
  EXPECT_EQ(empty->as_index().get(), empty.get());
}

// Text values, whose nulls the data file keeps (fixed-width values are stored without validity).
TEST(FlatIndex, RemapWritesTheRemappedPageAsDataFile) {
  const auto values = array_of(arrow::utf8(), {utf8("a"), utf8("b"), nullptr});
  const auto index = std::make_shared<FlatIndex>(page(values, uint64s({10, 11, 12})));
  const auto store = store_in(memory_object_store(), "remapped");
  // The mapping lists 12 before 10, but the output follows the page: "a" goes with id 10, "b"
  // keeps 11, and the null moves from 12 to 3.
  ASSERT_OK(index->remap(RowIdMapping{{12, 3}, {10, std::nullopt}}, *store));
  const auto batches = file_batches(*store, "data.vrell");
  // The size is asserted before batches[0] is read, so a file without batches ends the test here.
  ASSERT_EQ(batches.size(), 1U);
  EXPECT_EQ(ids_of(*batches[0]->column(1)), (std::vector<std::uint64_t>{11, 3}));
  EXPECT_TRUE(batches[0]->column(0)->Equals(*array_of(arrow::utf8(), {utf8("b"), nullptr})))
      << batches[0]->column(0)->ToString();
}

TEST(FlatIndex, UpdateIsNotSupported) {
  const auto store = store_in(memory_object_store(), "updated");
  // The stream pointer is null, so update has to refuse before it reads any new data.
  auto none = std::unique_ptr<vrell_io::stream::RecordBatchStream>();
  const auto updated = sample_page()->update(std::move(none), *store);
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().kind(), ErrorKind::NotSupported);
}

TEST(FlatIndexMetadata, TrainSharesTheColumnsUnderThePageSchema) {
  const FlatIndexMetadata metadata(arrow::int32());
  // The values are deliberately out of order: train takes the column as it comes and does not sort
  // it.
  const auto chunk = sorted_column(int32s({3, 1, 2}), uint64s({0, 1, 2}));
  ASSERT_OK_AND_ASSIGN(const auto trained, metadata.train(chunk));
  EXPECT_TRUE(trained->schema()->Equals(*metadata.schema()));
  // Comparing pointers shows that the array is shared; equal values alone would also pass for a
  // copy.
  EXPECT_EQ(trained->column(0).get(), chunk->column(0).get());
  EXPECT_EQ(metadata.schema()->field(0)->name(), "values");
  EXPECT_EQ(metadata.schema()->field(1)->name(), "row_ids");
  EXPECT_TRUE(metadata.schema()->field(1)->nullable());
}

TEST(FlatIndexMetadata, TrainRefusesColumnsOfOtherTypesOrLengths) {
  const FlatIndexMetadata metadata(arrow::int32());
  // The ids are signed 64-bit here, while the pages in these tests hold unsigned ones. The lengths
  // agree, so they cannot be the cause of the error.
  const auto schema =
      arrow::schema({arrow::field("v", arrow::int32()), arrow::field("r", arrow::int64())});
  const auto wrong_ids = arrow::RecordBatch::Make(
      schema, 1, {int32s({1}), arrow::MakeArrayFromScalar(arrow::Int64Scalar(1), 1).ValueOrDie()});
  EXPECT_ERROR_CODE(metadata.train(wrong_ids), ErrorKind::Arrow);
  // With a single column there are no row ids to take, which must give an error and not a read
  // past the last column.
  const auto one_column = arrow::RecordBatch::Make(
      arrow::schema({arrow::field("v", arrow::int32())}), 1, {int32s({1})});
  EXPECT_ERROR_CODE(metadata.train(one_column), ErrorKind::Arrow);
}

}  // namespace
}  // namespace vrell_index::scalar::flat
