/*
 * Checks the deletion vector, which keeps deleted row offsets as nothing, as a set or as a bitmap.
 * One parameterised suite pins the sizes at which extending changes the form; a second asks the
 * same questions of a set and a bitmap holding equal offsets. The remaining tests cover gaps, the
 * empty vector, the row predicate and iteration order.
 */
#include "vrell_core/utils/deletion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "vrell_core/row_id.hpp"

namespace vrell_core::utils::deletion {
namespace {

// Gives from, from + 1 and so on up to but not including to. It needs from <= to, because the
// unsigned subtraction would otherwise wrap to a huge size.
std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> v(to - from);
  std::iota(v.begin(), v.end(), from);
  return v;
}

DeletionVector extended(const std::vector<std::uint32_t>& offsets) {
  DeletionVector dv;
  dv.extend(offsets);
  return dv;
}

enum class Form { kNone, kSet, kBitmap };

// Reduces the three queries to one value that a test case can name; whatever is neither none nor a
// set counts as a bitmap.
Form form(const DeletionVector& dv) {
  if (dv.is_none()) return Form::kNone;
  return dv.is_set() ? Form::kSet : Form::kBitmap;
}

struct ExtendCase {
  const char* name;
  std::vector<std::uint32_t> first;   // extends an empty vector
  std::vector<std::uint32_t> second;  // then this
  Form expected;
  std::uint64_t len;
};

class DeletionVectorExtend : public ::testing::TestWithParam<ExtendCase> {};

// Both batches go through extend on one vector, so the second meets whichever form the first left
// behind.
TEST_P(DeletionVectorExtend, PicksTheRepresentationBySize) {
  DeletionVector dv = extended(GetParam().first);
  dv.extend(GetParam().second);
  EXPECT_EQ(form(dv), GetParam().expected);
  EXPECT_EQ(dv.len(), GetParam().len);
}

// The limit differs by starting form. A first batch of 5000 offsets becomes a bitmap at once,
// while a set grown from 4000 to 5000 stays a set and changes only at 5001. A first batch is
// judged by its raw length: 5000 copies of 7 give a bitmap with len 1. Extending an existing set
// counts distinct offsets, so 4000 plus an overlapping 2000 makes 4500 and stays a set.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, DeletionVectorExtend,
    ::testing::Values(
        ExtendCase{"nothing", {}, {}, Form::kNone, 0},
        ExtendCase{"few", range(0, 4999), {}, Form::kSet, 4999},
        ExtendCase{"fresh_batch_of_5000", range(0, 5000), {}, Form::kBitmap, 5000},
        ExtendCase{"set_reaches_5000", range(0, 4000), range(4000, 5000), Form::kSet, 5000},
        ExtendCase{"set_passes_5000", range(0, 4000), range(4000, 5001), Form::kBitmap, 5001},
        ExtendCase{"repeats_not_counted_twice", range(0, 4000), range(2500, 4500), Form::kSet,
                   4500},
        ExtendCase{"bitmap_stays", range(0, 6000), range(10, 20), Form::kBitmap, 6000},
        ExtendCase{"repeats_count_towards_a_fresh_batch",
                   std::vector<std::uint32_t>(5000, 7),
                   {},
                   Form::kBitmap,
                   1}),
    [](const auto& info) { return std::string(info.param.name); });

class DeletionVectorForms : public ::testing::TestWithParam<Form> {
 protected:
  // Offsets 10..19 in the representation under test.
  DeletionVector make() const {
    // Each form is built directly, because ten offsets passed through extend would end up as a
    // set.
    switch (GetParam()) {
      case Form::kSet: {
        const auto offsets = range(10, 20);
        return DeletionVector(OffsetSet(offsets.begin(), offsets.end()));
      }
      case Form::kBitmap: {
        Bitmap b;
        // The upper bound is exclusive, so this adds 10 to 19, the same offsets as the set.
        b.addRange(10, 20);
        return DeletionVector(std::move(b));
      }
      case Form::kNone:
        break;
    }
    return DeletionVector();
  }
};

TEST_P(DeletionVectorForms, AnswerTheSameWhateverTheRepresentation) {
  const DeletionVector dv = make();
  EXPECT_EQ(dv.len(), 10u);
  EXPECT_TRUE(dv.contains(10));
  EXPECT_FALSE(dv.contains(20));
  EXPECT_TRUE(dv.contains_range(10, 20));
  EXPECT_FALSE(dv.contains_range(9, 20));
  // A range whose end is not above its start is empty and counts as contained, even where no
  // offset in it is deleted.
  EXPECT_TRUE(dv.contains_range(30, 30));
  EXPECT_TRUE(dv.contains_range(5, 2));
  // Sorted before comparing, so that the check does not depend on the order in which a form lists
  // its offsets.
  auto sorted = dv.offsets();
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, range(10, 20));
  EXPECT_EQ(dv.to_bitmap().cardinality(), 10u);
  // True means the row is kept. Only the offset part of a row id is looked up: 10 and (5, 11) are
  // deleted, while 9 and (5, 21) lie outside 10 to 19 and stay.
  const std::uint64_t rows[] = {9, 10, make_row_id(5, 11), make_row_id(5, 21)};
  auto predicate = dv.build_predicate(rows);
  ASSERT_NE(predicate, nullptr);
  EXPECT_EQ(predicate->length(), 4);
  EXPECT_EQ(predicate->null_count(), 0);
  EXPECT_TRUE(predicate->Value(0));
  EXPECT_FALSE(predicate->Value(1));
  EXPECT_FALSE(predicate->Value(2));
  EXPECT_TRUE(predicate->Value(3));
}

INSTANTIATE_TEST_SUITE_P(Representations, DeletionVectorForms,
                         ::testing::Values(Form::kSet, Form::kBitmap), [](const auto& info) {
                           return info.param == Form::kSet ? "Set" : "Bitmap";
                         });

TEST(DeletionVector, ContainsRangeFailsOnceAnOffsetIsMissing) {
  auto offsets = range(10, 20);
  // One hole in the middle: both ends of the range are still present, so checking only the ends
  // would not be enough.
  offsets.erase(offsets.begin() + 5);  // 15
  const DeletionVector dv(OffsetSet(offsets.begin(), offsets.end()));
  EXPECT_FALSE(dv.contains_range(10, 20));
  // A set holding no offsets must answer like the vector with no deletions, for both a real and an
  // empty range.
  EXPECT_FALSE(DeletionVector(OffsetSet{}).contains_range(0, 1));
  EXPECT_TRUE(DeletionVector(OffsetSet{}).contains_range(3, 3));
}

TEST(DeletionVector, NoDeletionsHasNothing) {
  const DeletionVector dv;
  EXPECT_EQ(dv.len(), 0u);
  EXPECT_FALSE(dv.contains(0));
  EXPECT_FALSE(dv.contains_range(0, 1));
  EXPECT_TRUE(dv.contains_range(4, 4));
  const std::uint64_t rows[] = {0};
  // With nothing deleted there is no predicate at all, not one filled with true, so callers must
  // handle null.
  EXPECT_EQ(dv.build_predicate(rows), nullptr);
  EXPECT_TRUE(dv.offsets().empty());
  EXPECT_TRUE(dv.to_bitmap().isEmpty());
  EXPECT_EQ(dv.debug(), "NoDeletions");
}

TEST(DeletionVector, PredicateOfTheExample) {
  const DeletionVector dv = extended({1});
  const std::uint64_t rows[] = {0, 1, make_row_id(5, 1)};
  auto predicate = dv.build_predicate(rows);
  ASSERT_NE(predicate, nullptr);
  EXPECT_TRUE(predicate->Value(0));
  EXPECT_FALSE(predicate->Value(1));
  EXPECT_FALSE(predicate->Value(2));
}

TEST(DeletionVector, BitmapIterationIsAscending) {
  // The offsets go in descending order, and 6000 of them are enough for a bitmap, so ascending
  // output must come from the bitmap itself.
  const DeletionVector dv = extended([] {
    auto v = range(0, 6000);
    std::reverse(v.begin(), v.end());
    return v;
  }());
  ASSERT_TRUE(dv.is_bitmap());
  const auto offsets = dv.offsets();
  EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
  // Only the beginning of the set's text is checked, which leaves the order of its elements open.
  EXPECT_EQ(extended({3, 1}).debug().rfind("Set({", 0), 0u);
}

}  // namespace
}  // namespace vrell_core::utils::deletion
