// Counting a dataset's live rows and fetching rows by their offset among them, across fragments,
// with deletions, repeats and offsets out of range.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "vrell/dataset.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell/tests/fixtures.hpp"

namespace vrell::dataset {
namespace {

using testing::DatasetMaker;
using vrell_core::error::ErrorKind;

// The order of the names is the column order the tests expect in the batch.
Schema projection_of(DatasetMaker& maker, std::vector<std::string> names) {
  return maker.schema().project(names).value();
}

/// Fragments 0 (10 rows, in batches of 6 and 4) and 1 (5 rows).
class TakeTest : public ::testing::Test {
 protected:
  // Without deletions, offsets 0 to 9 fall in fragment 0 and 10 to 14 in fragment 1, so 14 is the
  // last valid offset. The tests identify a row by its a value, which is the fragment id times
  // 1000 plus the row's place in the fragment.
  void SetUp() override { maker_.commit({maker_.fragment(0, {6, 4}), maker_.fragment(1, {5})}); }
  DatasetMaker maker_;
};

TEST_F(TakeTest, RequestOrderWithRepeatsReadingEachRowOnce) {
  const Dataset ds = maker_.open();
  // Offset 12 is past the 10 rows of fragment 0, so it is row 12 - 10 = 2 of fragment 1, with a =
  // 1002. It is asked for on both sides of 3 to show that the result is neither sorted nor
  // stripped of repeats.
  const std::vector<std::uint64_t> offsets{12, 3, 12};
  ASSERT_OK_AND_ASSIGN(auto batch, ds.take(offsets, projection_of(maker_, {"b", "a"})));
  EXPECT_EQ(testing::column_names(batch), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(testing::int64s(batch, "a"), (std::vector<std::int64_t>{1002, 3, 1002}));
}

TEST_F(TakeTest, OffsetsBeyondTheRowsNameTheSmallestOne) {
  const Dataset ds = maker_.open();
  // In {14, 40, 20} the 14 is still valid, and of the two offsets past the end the smaller is
  // named, not the one that comes first. The largest 64-bit value would expose arithmetic on
  // offsets that wraps around.
  for (const auto& [offsets, named] :
       std::vector<std::pair<std::vector<std::uint64_t>, std::uint64_t>>{
           {{15}, 15}, {{14, 40, 20}, 20}, {{~0ULL}, ~0ULL}}) {
    auto taken = ds.take(offsets, projection_of(maker_, {"a"}));
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(taken.error().message(),
              "Row index " + std::to_string(named) + " is beyond the range of the dataset.");
  }
}

TEST_F(TakeTest, NoOffsetsGiveAnEmptyBatchEvenWithoutFragments) {
  const Schema projection = projection_of(maker_, {"c", "a"});
  ASSERT_OK_AND_ASSIGN(auto empty, maker_.open().take({}, projection));
  EXPECT_EQ(empty->num_rows(), 0);
  EXPECT_TRUE(empty->schema()->Equals(*projection.to_arrow()));
  // Committing an empty list leaves a dataset without fragments. An empty request still succeeds
  // there, while even offset 0 is refused, with a message of its own instead of the out-of-range
  // one.
  maker_.commit({});
  const Dataset none = maker_.open();
  ASSERT_OK_AND_ASSIGN(empty, none.take({}, projection));
  EXPECT_EQ(testing::column_names(empty), (std::vector<std::string>{"c", "a"}));
  auto refused = none.take(std::vector<std::uint64_t>{0}, projection);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(refused.error().message(), "Called take on an empty dataset.");
}

TEST_F(TakeTest, OffsetsCountOnlyLiveRows) {
  maker_.delete_rows(0, {0, 7});
  const Dataset ds = maker_.open();
  // Without rows 0 and 7, fragment 0 keeps eight live rows: 1 to 6, 8 and 9. Offset 0 is therefore
  // row 1, offsets 6 and 7 are rows 8 and 9 on the far side of the second gap, and offset 8 is the
  // first row of fragment 1.
  const std::vector<std::uint64_t> offsets{0, 6, 7, 8};
  ASSERT_OK_AND_ASSIGN(auto batch, ds.take(offsets, projection_of(maker_, {"a"})));
  EXPECT_EQ(testing::int64s(batch, "a"), (std::vector<std::int64_t>{1, 8, 9, 1000}));
  ASSERT_OK_AND_ASSIGN(auto rows, ds.count_rows());
  EXPECT_EQ(rows, 13u);
}

TEST_F(TakeTest, FragmentsPastTheLargestOffsetAreNeverCounted) {
  // Fragment 2 cannot be counted: it lists no data file.
  std::vector<Fragment> fragments = *maker_.open().manifest->fragments;
  // Built from an id alone, the fragment has no file to count rows from, so a call that tries to
  // count it fails and thereby shows that it got that far.
  fragments.emplace_back(2);
  maker_.commit(fragments);
  const Dataset ds = maker_.open();
  // The largest offset, 14, lies within the 10 + 5 rows of the first two fragments, so the request
  // can be answered without fragment 2.
  const std::vector<std::uint64_t> within{14, 0};
  ASSERT_OK_AND_ASSIGN(auto batch, ds.take(within, projection_of(maker_, {"a"})));
  EXPECT_EQ(testing::int64s(batch, "a"), (std::vector<std::int64_t>{1004, 0}));
  auto past = ds.take(std::vector<std::uint64_t>{15}, projection_of(maker_, {"a"}));
  ASSERT_FALSE(past.has_value());
  // Offset 15 lies past the first two fragments, so fragment 2 has to be counted. Its error comes
  // back in place of "beyond the range", because the end of the dataset is not known at that
  // point.
  EXPECT_EQ(past.error().message(), "Fragment 2 does not contain any data");
  EXPECT_ERROR_CODE(ds.count_rows(), ErrorKind::IO);
}

TEST(CountRowsTest, SumsTheLiveRowsOfEveryFragment) {
  DatasetMaker maker;
  maker.commit({});
  ASSERT_OK_AND_ASSIGN(auto none, maker.open().count_rows());
  EXPECT_EQ(none, 0u);
  std::vector<Fragment> fragments;
  for (std::uint64_t id = 0; id < 40; ++id) fragments.push_back(maker.fragment(id, {3}));
  maker.commit(fragments);
  maker.delete_rows(5, {0, 2});
  ASSERT_OK_AND_ASSIGN(auto rows, maker.open().count_rows());
  // Forty fragments of 3 rows, less the two rows deleted from fragment 5, leave 118.
  EXPECT_EQ(rows, 40u * 3 - 2);
}

TEST(TakeAcrossFragmentsTest, RandomRequestsMatchTheLiveRows) {
  DatasetMaker maker;
  // A fixed seed makes a failing request come up again on the next run.
  std::mt19937 random(7);
  std::vector<Fragment> fragments;
  for (std::uint64_t id = 0; id < 6; ++id) {
    // The first batch grows with the id, so the fragments have 7 to 12 rows, 57 in all, and an
    // offset mapped with the wrong fragment's size gives a wrong row.
    fragments.push_back(maker.fragment(id, {static_cast<std::uint32_t>(3 + id), 4}));
  }
  maker.commit(fragments);
  maker.delete_rows(1, {0, 1, 2});
  maker.delete_rows(4, {3, 7});
  // The live rows, fragment after fragment, by their value of a.
  const std::map<std::uint64_t, std::set<std::uint32_t>> deleted{{1, {0, 1, 2}}, {4, {3, 7}}};
  // The position in this list is the offset that take expects, so live[o] is the answer for offset
  // o.
  std::vector<std::int64_t> live;
  for (const auto& f : fragments) {
    for (std::uint32_t o = 0; o < *f.physical_rows; ++o) {
      if (deleted.contains(f.id) && deleted.at(f.id).contains(o)) continue;
      live.push_back(static_cast<std::int64_t>(f.id * 1000 + o));
    }
  }
  const Dataset ds = maker.open();
  ASSERT_OK_AND_ASSIGN(auto rows, ds.count_rows());
  // The offsets below are drawn from live.size(), so the dataset must have the same number of live
  // rows before the comparison means anything.
  ASSERT_EQ(rows, live.size());
  std::uniform_int_distribution<std::uint64_t> any(0, live.size() - 1);
  // Of the 57 rows 5 are deleted, so 300 draws from the 52 left are certain to contain repeats.
  std::vector<std::uint64_t> offsets(300);
  for (auto& o : offsets) o = any(random);
  ASSERT_OK_AND_ASSIGN(auto batch, ds.take(offsets, projection_of(maker, {"a", "b"})));
  std::vector<std::int64_t> expected;
  for (const auto o : offsets) expected.push_back(live[o]);
  EXPECT_EQ(testing::int64s(batch, "a"), expected);
}

TEST(SampleTest, DrawsDistinctRowsOrRefusesTooMany) {
  DatasetMaker maker;
  maker.commit({maker.fragment(0, {20}), maker.fragment(1, {20})});
  const Dataset ds = maker.open();
  // The dataset has 40 rows, so the last count asks for the whole of it. The 41 below is the first
  // count that cannot be met with distinct rows.
  for (const std::uint64_t n : {0u, 5u, 30u, 40u}) {
    ASSERT_OK_AND_ASSIGN(auto batch, ds.sample(n, projection_of(maker, {"a"})));
    const auto values = testing::int64s(batch, "a");
    EXPECT_EQ(values.size(), n);
    // a differs from row to row, so a set as large as the sample proves that no row was drawn
    // twice.
    EXPECT_EQ(std::set<std::int64_t>(values.begin(), values.end()).size(), n);
  }
  EXPECT_ERROR_CODE(ds.sample(41, projection_of(maker, {"a"})), ErrorKind::InvalidInput);
}

}  // namespace
}  // namespace vrell::dataset
