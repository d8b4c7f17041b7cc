// Dataset::take_rows: the contiguous, ascending and general ways against a reference, repeats,
// interleaved fragments, file-batch and fragment boundaries, deleted rows and missing fragments.

#include <gtest/gtest.h>

#include "vrell/tests/exec_fixtures.hpp"

namespace vrell::dataset {
namespace {

using testing::a_of;
using testing::DatasetMaker;
using vrell_core::make_row_id;
using vrell_core::error::ErrorKind;

// Fragment 0 holds 5 + 5 rows, so its offsets run from 0 to 9. The value has to follow the batch
// sizes in SetUpTestSuite: with a smaller one, LastRowOfAFragmentThenTheNextFragment would no
// longer step from the end of one fragment to the start of the next.
constexpr std::uint32_t kLastOfFragment0 = 9;

// The name becomes the last part of the gtest name, so it must be unique among the cases and hold
// just letters, digits or underscores.
struct Case {
  const char* name;
  std::vector<std::uint64_t> ids;
};

// Fragment 0: two file batches of 5 rows; fragment 1: 4 rows; fragment 3: 6 rows, offsets 1 and
// 4 deleted. There is no fragment 2.
class TakeRowsTest : public ::testing::TestWithParam<Case> {
 protected:
  // gtest treats the TEST_F tests and the instantiated TEST_P tests as two suites, so this
  // function and TearDownTestSuite can run twice in one process. The tests of a suite share one
  // dataset and must leave it unchanged.
  static void SetUpTestSuite() {
    maker_ = new DatasetMaker();
    maker_->commit({maker_->fragment(0, {5, 5}), maker_->fragment(1, {4}), maker_->fragment(3, {6})});
    // The rows are deleted before the dataset is opened, so the handle the tests share already
    // sees the deletion.
    maker_->delete_rows(3, {1, 4});
    dataset_ = new Dataset(maker_->open());
  }
  static void TearDownTestSuite() {
    delete dataset_;
    delete maker_;
  }
  /// The "a" values a request gives: one per id, in request order, none for a deleted row.
  static std::vector<std::int64_t> reference(const std::vector<std::uint64_t>& ids) {
    std::vector<std::int64_t> out;
    for (const auto id : ids) {
      const auto f = vrell_core::row_id_fragment(id);
      const auto o = vrell_core::row_id_offset(id);
      // These offsets repeat the delete_rows call of SetUpTestSuite and must change with it. For
      // {(3,4), (0,1), (3,5)} the first id is skipped and two values remain, still in request
      // order.
      if (f == 3 && (o == 1 || o == 4)) continue;
      out.push_back(a_of(f, o));
    }
    return out;
  }

  static DatasetMaker* maker_;
  static Dataset* dataset_;
};

DatasetMaker* TakeRowsTest::maker_ = nullptr;
Dataset* TakeRowsTest::dataset_ = nullptr;

TEST_P(TakeRowsTest, AgreesWithTheReference) {
  // Asking for "b" before "a" makes b column 0 of the batch, which the cast to StringArray below
  // depends on.
  const auto projection = *testing::projection_of(*dataset_, {"b", "a"});
  ASSERT_OK_AND_ASSIGN(auto batch, dataset_->take_rows(GetParam().ids, projection));
  EXPECT_EQ(testing::column_names(batch), (std::vector<std::string>{"b", "a"}));
  const auto expected = reference(GetParam().ids);
  EXPECT_EQ(testing::a_values(std::vector{batch}), expected);
  const auto& b = static_cast<const arrow::StringArray&>(*batch->column(0));
  for (std::int64_t i = 0; i < batch->num_rows(); ++i) {
    const auto a = expected[static_cast<std::size_t>(i)];
    // b spells out the fragment and offset that a encodes, so this catches columns whose rows end
    // up in different orders: an a of 1002 must sit beside "f1r2".
    EXPECT_EQ(b.GetString(i), "f" + std::to_string(a / 1000) + "r" + std::to_string(a % 1000));
  }
}

// ConsecutiveAcrossFileBatches asks for offsets 3 to 6 because the first file batch ends at offset
// 4. DeletedRowsGiveNoRow asks for offsets 0 to 4 of fragment 3 and gets three rows, for 0, 2 and
// 3.
INSTANTIATE_TEST_SUITE_P(
    Ways, TakeRowsTest,
    ::testing::Values(
        Case{"Nothing", {}}, Case{"OneId", {make_row_id(1, 2)}},
        Case{"ConsecutiveOffsets", {make_row_id(0, 7), make_row_id(0, 8), make_row_id(0, 9)}},
        Case{"ConsecutiveAcrossFileBatches",
             {make_row_id(0, 3), make_row_id(0, 4), make_row_id(0, 5), make_row_id(0, 6)}},
        Case{"AscendingOverTwoFragments",
             {make_row_id(0, 2), make_row_id(0, 5), make_row_id(1, 0)}},
        Case{"LastRowOfAFragmentThenTheNextFragment",
             {make_row_id(0, kLastOfFragment0), make_row_id(1, 0)}},
        Case{"Descending", {make_row_id(0, 5), make_row_id(0, 2)}},
        Case{"Repeated", {make_row_id(1, 3), make_row_id(1, 3)}},
        Case{"RepeatsAmongOthers",
             {make_row_id(0, 4), make_row_id(1, 1), make_row_id(0, 4), make_row_id(0, 0)}},
        Case{"Interleaved", {make_row_id(1, 1), make_row_id(0, 6), make_row_id(1, 0)}},
        Case{"DeletedRowsGiveNoRow",
             {make_row_id(3, 0), make_row_id(3, 1), make_row_id(3, 2), make_row_id(3, 3),
              make_row_id(3, 4)}},
        Case{"DeletedRowsInAnyOrder", {make_row_id(3, 4), make_row_id(0, 1), make_row_id(3, 5)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TakeRowsTest, NoIdsReadNothingAndGiveTheProjection) {
  ASSERT_OK_AND_ASSIGN(auto batch,
                       dataset_->take_rows({}, *testing::projection_of(*dataset_, {"c", "a"})));
  EXPECT_EQ(batch->num_rows(), 0);
  // With no row taken, the names, types, nullability and column order still have to match the
  // projection.
  EXPECT_EQ(batch->schema()->ToString(), "c: double\na: int64 not null");
}

TEST_F(TakeRowsTest, MissingFragments) {
  const auto projection = *testing::projection_of(*dataset_, {"a"});
  struct Failure {
    std::vector<std::uint64_t> ids;
    std::string message;
  };
  // A run of consecutive offsets in one missing fragment gets the short text; the other requests
  // get a count. The count is of ids, not of fragments, so two ids in fragment 2 make "2 of 4".
  // The id named is the first in request order: (7,5) is named before (2,4), although 2 is the
  // lower fragment.
  const std::vector<Failure> failures = {
      {{make_row_id(2, 0), make_row_id(2, 1)},
       "row_id belongs to non-existant fragment: " + std::to_string(make_row_id(2, 0))},
      {{make_row_id(0, 1), make_row_id(2, 3), make_row_id(3, 0)},
       "1 of 3 row ids are not in the dataset: row_id " + std::to_string(make_row_id(2, 3)) +
           " belongs to non-existant fragment: 2"},
      // Every fragment of a general request missing.
      {{make_row_id(7, 5), make_row_id(2, 4)},
       "2 of 2 row ids are not in the dataset: row_id " + std::to_string(make_row_id(7, 5)) +
           " belongs to non-existant fragment: 7"},
      // A general request with some ids in missing fragments: counted, the first named.
      {{make_row_id(1, 2), make_row_id(2, 0), make_row_id(0, 3), make_row_id(2, 1)},
       "2 of 4 row ids are not in the dataset: row_id " + std::to_string(make_row_id(2, 0)) +
           " belongs to non-existant fragment: 2"},
      {{make_row_id(3, 2), make_row_id(0, 3), make_row_id(9, 0)},
       "1 of 3 row ids are not in the dataset: row_id " + std::to_string(make_row_id(9, 0)) +
           " belongs to non-existant fragment: 9"},
  };
  for (const Failure& f : failures) {
    auto taken = dataset_->take_rows(f.ids, projection);
    ASSERT_FALSE(taken.has_value()) << f.message;
    EXPECT_EQ(taken.error().kind(), ErrorKind::InvalidInput);
    EXPECT_THAT(taken.error().to_string(), ::testing::HasSubstr(f.message));
  }
}

}  // namespace
}  // namespace vrell::dataset
