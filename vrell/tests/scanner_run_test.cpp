// Scans run end to end over datasets of several fragments with deletions: nearest-neighbour
// queries against a reference sort, filters with and without prefiltering, ordering with limit
// and offset, row ids, counts, and independent streams of one scanner.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/tests/scanner_fixtures.hpp"
#include "vrell_core/row_id.hpp"

namespace vrell::testing {
namespace {

using dataset::scanner::ColumnOrdering;
using dataset::scanner::Scanner;
using vrell_core::error::ErrorKind;

// Three fragments (one of three file batches), deletions in two of them.
class ScannerRunTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Fragment 0 has batches at offsets 0-39, 40-64 and 65-99, and its deletions fall in each of
  // them, including the first and last row. Fragment 1 keeps its 60 rows, which leaves 96 + 60 +
  // 56 = 212 live rows. The dataset is opened last so that it sees the deletions.
  void SetUp() override {
    data_.commit(
        {data_.fragment(0, {40, 25, 35}), data_.fragment(1, {60}), data_.fragment(2, {30, 30})});
    data_.delete_rows(0, {0, 3, 41, 99});
    data_.delete_rows(2, {5, 6, 7, 59});
    dataset_ = data_.open();
  }
  Scanner scanner() const { return Scanner(dataset_); }
  // Returns ascending ids. Since an id is fragment * 1000 + offset, this is also the order of a
  // scan through fragments 0, 1 and 2, so results can be compared without sorting.
  std::vector<std::int64_t> live_where(const std::function<bool(std::int64_t)>& keep) const {
    std::vector<std::int64_t> out;
    for (const auto id : data_.live()) {
      if (keep(id)) out.push_back(id);
    }
    return out;
  }

  VectorDataset data_{GetParam()};
  std::shared_ptr<const dataset::Dataset> dataset_;
  // No row has id 1234, because fragment 1 ends at 1059, so the query is not the stored vector of
  // some row.
  const std::vector<float> query_ = vector_of(1234);
};

// The expected ids come from the fixture's full sort over the live rows, so a deleted row among
// the results or a wrong order fails the comparison.
TEST_P(ScannerRunTest, TheQuestionReturnsTheTenNearestLiveRowsWithColumnsInOrder) {
  Scanner s = scanner();
  ASSERT_OK(s.nearest("vector", float_array(query_), 10));
  const auto batches = collect(s);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(column_names(batches[0]),
            (std::vector<std::string>{"id", "source_id", "vector", "_distance"}));
  EXPECT_EQ(ids_of(batches), data_.nearest(query_, 10, [](std::int64_t) { return true; }));
  const auto& distances =
      static_cast<const arrow::FloatArray&>(*batches[0]->GetColumnByName("_distance"));
  for (std::int64_t i = 1; i < distances.length(); ++i) {
    EXPECT_LE(distances.Value(i - 1), distances.Value(i));
  }
  const auto& sources =
      static_cast<const arrow::StringArray&>(*batches[0]->GetColumnByName("source_id"));
  const auto ids = ids_of(batches);
  // `source_id` is loaded after the search, by row id. Recomputing it from the id checks that the
  // values were attached to the right rows.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(sources.GetString(static_cast<std::int64_t>(i)), source_of(ids[i]));
  }
}

// The projection names neither `id` nor `vector`: the search column must not leak into the output,
// and rows are identified by row id instead.
TEST_P(ScannerRunTest, ANearestQueryWithRowIdsEndsWithDistanceThenRowId) {
  Scanner s = scanner();
  const std::vector<std::string> columns{"source_id"};
  ASSERT_OK(s.project(columns));
  ASSERT_OK(s.nearest("vector", float_array(query_), 3));
  s.with_row_id();
  const auto batches = collect(s);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(column_names(batches[0]),
            (std::vector<std::string>{"source_id", "_distance", "_rowid"}));
  const auto expected = data_.nearest(query_, 3, [](std::int64_t) { return true; });
  const auto ids = row_ids(batches[0]);
  ASSERT_EQ(ids.size(), expected.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Splits the fixture's id back into its parts: 2031 is fragment 2, offset 31. This works
    // because no fragment holds 1000 rows or more.
    const auto id = static_cast<std::uint64_t>(expected[i]);
    EXPECT_EQ(ids[i], vrell_core::make_row_id(static_cast<std::uint32_t>(id / 1000),
                                              static_cast<std::uint32_t>(id % 1000)));
  }
}

TEST_P(ScannerRunTest, FilteredNearestQueriesBeforeAndAfterTheSearch) {
  // source_id = 's3' keeps about one row in seven.
  const auto keep = [](std::int64_t id) { return source_of(id) == "s3"; };
  for (const bool prefilter : {true, false}) {
    SCOPED_TRACE(prefilter ? "prefilter" : "postfilter");
    Scanner s = scanner();
    ASSERT_OK(s.nearest("vector", float_array(query_), 10));
    ASSERT_OK(s.filter("source_id = 's3'"));
    s.prefilter(prefilter);
    const auto ids = ids_of(collect(s));
    // Prefiltering searches among the matching rows, roughly 30 of the 212 live ones, so it can
    // still fill all ten places.
    if (prefilter) {
      EXPECT_EQ(ids, data_.nearest(query_, 10, keep));
    } else {
      // The filter runs on the ten nearest rows of all.
      std::vector<std::int64_t> expected;
      // Filtering the unrestricted top ten keeps the nearest-first order but may leave fewer than
      // ten ids, or none.
      for (const auto id : data_.nearest(query_, 10, [](std::int64_t) { return true; })) {
        if (keep(id)) expected.push_back(id);
      }
      EXPECT_EQ(ids, expected);
    }
  }
}

// The same condition twice, as filter text for the scanner and as a predicate on ids for the
// reference. The two must stay equivalent when a case is changed.
struct FilterCase {
  std::string name;
  std::string filter;
  std::function<bool(std::int64_t)> keep;
};

TEST_P(ScannerRunTest, FiltersWithAndWithoutStatisticsGiveTheReferenceRows) {
  // The range case crosses a fragment boundary: offsets 10 to 59 of fragment 1 and 0 to 4 of
  // fragment 2, 55 rows in all. Ids 3 and 2059 exist in the data files but were deleted in SetUp,
  // so a filter that matches them must still return nothing.
  const std::vector<FilterCase> cases = {
      {"range", "id >= 1010 AND id < 2005",
       [](std::int64_t id) { return id >= 1010 && id < 2005; }},
      {"text", "source_id IN ('s1', 's5')",
       [](std::int64_t id) { return source_of(id) == "s1" || source_of(id) == "s5"; }},
      {"nothing", "id > 99999", [](std::int64_t) { return false; }},
      {"deleted rows only", "id = 3 OR id = 2059", [](std::int64_t) { return false; }},
  };
  for (const auto& c : cases) {
    // Statistics may change how the filter is carried out, but not which rows come back.
    for (const bool statistics : {true, false}) {
      SCOPED_TRACE(c.name + (statistics ? " with statistics" : " without statistics"));
      Scanner s = scanner();
      ASSERT_OK(s.filter(c.filter));
      s.use_statistics(statistics);
      const std::vector<std::string> columns{"id"};
      ASSERT_OK(s.project(columns));
      auto ids = ids_of(collect(s));
      EXPECT_EQ(ids, live_where(c.keep));
      // Counts on the scanner that was just streamed, with its filter and projection still set.
      ASSERT_OK_AND_ASSIGN(const auto count, s.count_rows());
      EXPECT_EQ(count, live_where(c.keep).size());
    }
  }
}

// Sorts by a column that is not in the output, so the rows are recognised by their row ids.
TEST_P(ScannerRunTest, OrderingWithLimitAndOffset) {
  Scanner s = scanner();
  ASSERT_OK(s.order_by(std::vector{ColumnOrdering::desc_nulls_last("id")}));
  ASSERT_OK(s.limit(5, 3));
  const std::vector<std::string> columns{"source_id"};
  ASSERT_OK(s.project(columns));
  s.with_row_id();
  const auto batches = collect(s);
  std::vector<std::int64_t> all(data_.live().rbegin(), data_.live().rend());
  // In descending order the live ids begin 2058, 2057, 2056, as 2059 is deleted. Skipping three
  // and taking five gives 2055 down to 2051.
  const std::vector<std::int64_t> expected(all.begin() + 3, all.begin() + 8);
  std::vector<std::int64_t> got;
  for (const auto& b : batches) {
    EXPECT_EQ(column_names(b), (std::vector<std::string>{"source_id", "_rowid"}));
    for (const auto& id : row_ids(b)) {
      // Rebuilds the fixture's id from the two halves of the row id, to compare with the live ids.
      got.push_back(static_cast<std::int64_t>(vrell_core::row_id_fragment(*id)) * 1000 +
                    vrell_core::row_id_offset(*id));
    }
  }
  EXPECT_EQ(got, expected);
}

TEST_P(ScannerRunTest, LimitZeroReturnsNoRowAndOffsetAloneSkips) {
  Scanner zero = scanner();
  ASSERT_OK(zero.limit(0, std::nullopt));
  // A count honours the limit, so it is zero here and not the size of the table.
  EXPECT_EQ(zero.count_rows().value(), 0u);
  EXPECT_TRUE(ids_of(collect(zero)).empty());
  Scanner skipped = scanner();
  ASSERT_OK(skipped.limit(std::nullopt, 3));
  const std::vector<std::int64_t> ids = ids_of(collect(skipped));
  // The offset counts live rows. Offsets 0 and 3 are deleted, so ids 1, 2 and 4 are skipped and
  // the first row returned is 5.
  EXPECT_EQ(ids, std::vector<std::int64_t>(std::next(data_.live().begin(), 3), data_.live().end()));
  Scanner none = scanner();
  ASSERT_OK(none.limit(0, 2));
  EXPECT_EQ(none.count_rows().value(), 0u);
}

TEST_P(ScannerRunTest, RowIdsAloneAndFragmentLists) {
  Scanner s = scanner();
  // An empty projection is accepted here and refused when planning, since it would give no column.
  // Adding the row id makes the same scanner valid.
  ASSERT_OK(s.project(std::span<const std::string>()));
  EXPECT_ERROR_CODE(s.create_plan(), ErrorKind::InvalidInput);
  s.with_row_id();
  // Listed as 2 then 1 on purpose: rows must come in the order of the list, not of the fragment
  // ids.
  std::vector<Fragment> only{dataset_->manifest->fragments->at(2),
                             dataset_->manifest->fragments->at(1)};
  s.with_fragments(only);
  const auto batches = collect(s);
  std::vector<std::uint64_t> got;
  for (const auto& b : batches) {
    EXPECT_EQ(column_names(b), (std::vector<std::string>{"_rowid"}));
    for (const auto& id : row_ids(b)) got.push_back(*id);
  }
  std::vector<std::uint64_t> expected;
  for (const std::uint64_t f : {2, 1}) {
    for (const auto id : data_.live()) {
      if (static_cast<std::uint64_t>(id) / 1000 == f) {
        expected.push_back(vrell_core::make_row_id(static_cast<std::uint32_t>(f),
                                                   static_cast<std::uint32_t>(id % 1000)));
      }
    }
  }
  EXPECT_EQ(got, expected);
  // An empty list means no fragments at all, which differs from a scanner that was given no list.
  s.with_fragments({});
  EXPECT_TRUE(collect(s).empty());
}

TEST_P(ScannerRunTest, TwoStreamsOfOneScannerAreIndependent) {
  Scanner s = scanner();
  ASSERT_OK(s.filter("id < 2000"));
  // Small batches split the 156 matching rows into many pulls, so the two streams really do
  // overlap.
  s.batch_size(16);
  ASSERT_OK_AND_ASSIGN(auto first, s.try_into_stream());
  ASSERT_OK_AND_ASSIGN(auto second, s.try_into_stream());
  EXPECT_TRUE(first->schema()->Equals(*second->schema()));
  std::vector<RecordBatchPtr> a;
  std::vector<RecordBatchPtr> b;
  // Interleaved pulls; each stream sees every row once.
  bool more = true;
  // Stops after a round in which neither stream gives a batch. A stream that ends first is
  // therefore asked again until the other one is done.
  while (more) {
    more = false;
    if (auto item = first->next()) {
      ASSERT_OK(*item);
      a.push_back(**item);
      more = true;
    }
    if (auto item = second->next()) {
      ASSERT_OK(*item);
      b.push_back(**item);
      more = true;
    }
  }
  EXPECT_EQ(ids_of(a), live_where([](std::int64_t id) { return id < 2000; }));
  EXPECT_EQ(ids_of(b), ids_of(a));
  // Counting leaves the scanner as it was.
  ASSERT_OK_AND_ASSIGN(const auto count, s.count_rows());
  EXPECT_EQ(count, ids_of(a).size());
  // The scanner still returns its full default columns after the count.
  EXPECT_EQ(column_names(collect(s).front()),
            (std::vector<std::string>{"id", "source_id", "vector"}));
}

TEST_P(ScannerRunTest, ComputedColumnsAndAFailingScan) {
  Scanner s = scanner();
  // Each pair is an output name and its expression, and the output follows the order of the list.
  const std::vector<std::pair<std::string, std::string>> columns{{"double_id", "id * 2"},
                                                                 {"id", "id"}};
  ASSERT_OK(s.project_with_transform(columns));
  ASSERT_OK(s.filter("id >= 1000 AND id < 1003"));
  const auto batches = collect(s);
  ASSERT_FALSE(batches.empty());
  EXPECT_EQ(column_names(batches[0]), (std::vector<std::string>{"double_id", "id"}));
  EXPECT_EQ(ids_of(batches, "double_id"), (std::vector<std::int64_t>{2000, 2002, 2004}));
  // A missing data file fails the scan in the stream, as an IO error in place of the
  // fragment's batches, and the other fragments still come. The stream is read to its end: a
  // stream dropped early leaves its read-ahead running on the pool, and in a process that exits
  // right after this test those reads would touch libraries already torn down.
  // The session keeps the files it has read open, so the table is opened again after the loss.
  data_.maker().remove_data_file(dataset_->manifest->fragments->at(1).files[0].path);
  dataset_ = data_.open();
  ASSERT_OK_AND_ASSIGN(auto stream, scanner().try_into_stream());
  // Errors are counted and not asserted away, because reading must go on past the failed fragment
  // to the end of the stream.
  int failures = 0;
  std::vector<RecordBatchPtr> rest;
  while (auto item = stream->next()) {
    if (item->has_value()) {
      rest.push_back(**item);
      continue;
    }
    EXPECT_EQ(item->error().kind(), ErrorKind::IO);
    ++failures;
  }
  // Fragment 1 has a single data file, and its loss must show up as one error, not one per batch
  // or per row.
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(ids_of(rest), live_where([](std::int64_t id) { return id / 1000 != 1; }));
}

TEST_P(ScannerRunTest, PlansAreLoggedInsideTheRunsSpansAndLoggingChangesNothing) {
  Scanner s = scanner();
  ASSERT_OK(s.filter("id < 1005"));
  // Declared outside the block so that the captured lines can be read after the subscriber is
  // gone.
  const auto capture = std::make_shared<platform::testing::LogCapture>();
  std::vector<std::int64_t> logged_ids;
  std::uint64_t logged_count = 0;
  {
    // Limits the capture to the two runs below.
    const platform::testing::ScopedSubscriber scoped(capture);
    ASSERT_OK_AND_ASSIGN(logged_count, s.count_rows());
    logged_ids = ids_of(collect(s));
  }
  std::vector<std::vector<std::string>> plan_spans;
  for (const auto& line : capture->lines()) {
    if (line.target == "vrell::dataset::scanner" && line.message.starts_with("Execution plan:\n")) {
      EXPECT_EQ(line.level, platform::log::Level::kDebug);
      plan_spans.push_back(line.spans);
    }
  }
  // One plan per run, in call order, and each logged inside the span of its own call. An extra
  // plan or one logged outside its span fails this check.
  EXPECT_EQ(plan_spans,
            (std::vector<std::vector<std::string>>{{"count_rows"}, {"try_into_stream"}}));
  // Repeats both runs on the same scanner without a subscriber, so a difference in results would
  // come from logging.
  const platform::testing::ScopedSubscriber none(nullptr);
  EXPECT_EQ(s.count_rows().value(), logged_count);
  EXPECT_EQ(ids_of(collect(s)), logged_ids);
}

// Runs each test of the suite once per backend, with the backend's name in the test name.
INSTANTIATE_TEST_SUITE_P(Backends, ScannerRunTest,
                         ::testing::Values(Backend::kMemory, Backend::kLocal),
                         [](const auto& info) { return backend_name(info.param); });

}  // namespace
}  // namespace vrell::testing
