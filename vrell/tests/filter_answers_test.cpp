// Filters answered through the dataset's operations (counts, filtered scans, deletes, updates,
// merge-inserts) where the page statistics could mislead them: fragments whose columns are spread
// over several data files (after adding or converting columns), and float columns holding NaN.
// Each answer is compared with a plain reference computed from the rows written.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/schema_evolution.hpp"
#include "vrell/dataset/write_merge_insert.hpp"
#include "vrell/dataset/write_update.hpp"
#include "vrell/tests/scanner_fixtures.hpp"
#include "vrell/tests/write_fixtures.hpp"

namespace vrell::dataset {
namespace {

using testing::RecordBatchPtr;
using DatasetPtr = std::shared_ptr<Dataset>;

/// The int64 column "a" of every row the scanner gives, sorted.
std::vector<std::int64_t> scanned_a(scanner::Scanner scanner) {
  // Only a is projected, while the filter set beforehand may read another column, as "x > 70" and
  // "b = 'u'" do.
  EXPECT_OK(scanner.project(std::vector<std::string>{"a"}));
  auto out = testing::ids_of(testing::collect(scanner), "a");
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::int64_t> filtered_a(const Dataset& ds, const std::string& filter) {
  scanner::Scanner s = ds.scan();
  // ASSERT macros work only in functions returning void, so the helpers here record a failure with
  // EXPECT and carry on.
  EXPECT_OK(s.filter(filter));
  return scanned_a(std::move(s));
}

std::vector<std::int64_t> sorted_a(const Dataset& ds) {
  // Reads the dataset without a filter, so after a delete the result is the rows that survived.
  auto out = testing::dataset_values(ds, "a");
  std::sort(out.begin(), out.end());
  return out;
}

// How the fragments came to hold their columns in more than one data file.
struct Evolution {
  // Used as the suffix of the generated test name, which googletest limits to letters, digits and
  // underscores.
  const char* name;
  // Changes the dataset in place; make then hands out the same object.
  std::function<Result<void>(Dataset&)> apply;
  const char* new_file_filter;  // picks a > 7 by a column of the new data files
};

// One operation with the filter, and its answer as values of "a".
struct Operation {
  const char* name;
  // The pointer is passed by reference because an update or merge yields a new dataset, which run
  // stores back through it.
  std::function<std::vector<std::int64_t>(DatasetPtr&, const std::string&)> run;
  std::vector<std::int64_t> expected;  // for a filter picking a > 7 of a = 0..11
};

const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      {"Count",
       [](DatasetPtr& ds, const std::string& filter) {
         scanner::Scanner s = ds->scan();
         EXPECT_OK(s.filter(filter));
         auto n = s.count_rows();
         EXPECT_TRUE(n.has_value()) << platform::testing::describe_result(n);
         // The count is wrapped in a vector so that it compares like the other answers: a > 7
         // picks 8, 9, 10 and 11, hence {4}. A failed count reads as 0, which differs too.
         return std::vector<std::int64_t>{static_cast<std::int64_t>(n.value_or(0))};
       },
       {4}},
      {"Scan", [](DatasetPtr& ds, const std::string& filter) { return filtered_a(*ds, filter); },
       {8, 9, 10, 11}},
      {"Delete",
       [](DatasetPtr& ds, const std::string& filter) {
         // delete_rows works on the dataset in place, so the rows left can be read from the same
         // object.
         EXPECT_OK(ds->delete_rows(filter));
         return sorted_a(*ds);
       },
       {0, 1, 2, 3, 4, 5, 6, 7}},
      {"Update",
       [](DatasetPtr& ds, const std::string& filter) -> std::vector<std::int64_t> {
         auto builder = write::update::UpdateBuilder(ds).update_where(filter);
         EXPECT_TRUE(builder.has_value()) << platform::testing::describe_result(builder);
         // Each step gives a result holding the next builder, so it has to be checked before it is
         // dereferenced and moved from.
         if (!builder) return {};
         // The value is a SQL expression: the inner quotes make it a string literal, where a bare
         // u would name a column.
         auto set = std::move(*builder).set("b", "'u'");
         EXPECT_TRUE(set.has_value()) << platform::testing::describe_result(set);
         if (!set) return {};
         auto job = std::move(*set).build();
         EXPECT_TRUE(job.has_value()) << platform::testing::describe_result(job);
         if (!job) return {};
         auto updated = std::move(*job).execute();
         EXPECT_TRUE(updated.has_value()) << platform::testing::describe_result(updated);
         if (!updated) return {};
         ds = std::make_shared<Dataset>(**updated);
         // Reading back by the new value shows which rows were written: a row missed or updated by
         // mistake changes the list.
         return filtered_a(*ds, "b = 'u'");
       },
       {8, 9, 10, 11}},
      {"MergeInsertDeleteBySource",
       [](DatasetPtr& ds, const std::string& filter) -> std::vector<std::int64_t> {
         // The rows a < 8 come back as the source; the others are deleted by the filter.
         scanner::Scanner s = ds->scan();
         EXPECT_OK(s.filter("a < 8"));
         auto source = testing::collect(s);
         EXPECT_FALSE(source.empty());
         // front() on an empty vector is undefined, so the operation stops here if the scan gave
         // nothing.
         if (source.empty()) return {};
         auto builder = write::merge_insert::MergeInsertBuilder::try_new(ds, {"a"});
         auto rule = write::merge_insert::WhenNotMatchedBySource::delete_if(*ds, filter);
         EXPECT_TRUE(rule.has_value()) << platform::testing::describe_result(rule);
         if (!builder || !rule) return {};
         // All source rows match the target on a, and only the target rows without a partner, a =
         // 8 to 11, come under the delete rule. The filter still decides among them, so a row it
         // wrongly passes over would survive and show in the answer.
         builder->when_not_matched(false).when_not_matched_by_source(*rule);
         auto job = builder->try_build();
         EXPECT_TRUE(job.has_value()) << platform::testing::describe_result(job);
         if (!job) return {};
         // Taken before the call below, because arguments are evaluated in no fixed order and
         // source may already have been moved from.
         auto schema = source.front()->schema();
         auto merged = std::move(*job).execute(testing::stream_of(std::move(source), schema));
         EXPECT_TRUE(merged.has_value()) << platform::testing::describe_result(merged);
         if (!merged) return {};
         ds = std::make_shared<Dataset>(**merged);
         return sorted_a(*ds);
       },
       {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  return ops;
}

class SpreadColumnsTest : public ::testing::TestWithParam<Evolution> {
 protected:
  /// a = 0..11, b, c in two fragments of six rows (file batches of four and two), then evolved.
  DatasetPtr make(const std::string& name) {
    write::WriteParams params;
    // The second fragment's batches are a = 6 to 9 and 10 to 11, so a > 7 cuts through a batch: 6
    // and 7 are out, 8 and 9 in. Skipping whole fragments or batches cannot give the answer alone.
    params.max_rows_per_file = 6;
    params.max_rows_per_group = 4;
    auto written = Dataset::write(testing::reader_of({testing::abc_batch(0, 12)},
                                                     testing::abc_batch(0, 0)->schema()),
                                  (dir_.path() / name).string(), params);
    EXPECT_TRUE(written.has_value()) << platform::testing::describe_result(written);
    if (!written) return nullptr;
    auto ds = std::make_shared<Dataset>(std::move(*written));
    EXPECT_OK(GetParam().apply(*ds));
    return ds;
  }

  platform::testing::TempDir dir_;
};

TEST_P(SpreadColumnsTest, FiltersOnEitherFileAnswerAsBefore) {
  int n = 0;
  for (const Operation& op : operations()) {
    for (const std::string filter : {"a > 7", GetParam().new_file_filter}) {
      // Every pairing of operation and filter gets a new dataset in its own directory, since
      // deletes, updates and merges change the rows the next one would see.
      auto ds = make("t" + std::to_string(n++));
      ASSERT_TRUE(ds);
      // Without a second data file in the fragment the filters would not cross files, and the test
      // would pass without checking its subject.
      ASSERT_GT(ds->get_fragments().front().metadata().files.size(), 1u);
      EXPECT_EQ(op.run(ds, filter), op.expected) << op.name << " where " << filter;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Evolutions, SpreadColumnsTest,
    ::testing::Values(Evolution{"AddColumns",
                                [](Dataset& ds) {
                                  // x is ten times a, so "x > 70" picks the same rows as a > 7: a
                                  // = 7 gives 70 and is out, a = 8 gives 80 and is in.
                                  return ds.add_columns(
                                      NewColumnTransform{NewColumnTransform::Expressions{
                                          {{"x", "a * 10"}}}},
                                      std::nullopt);
                                },
                                "x > 70"},
                      Evolution{"Retype",
                                [](Dataset& ds) {
                                  const ColumnChange to_float{"c", std::nullopt, std::nullopt,
                                                              arrow::float32()};
                                  // The span only refers to the local change, which therefore has
                                  // to live until the call returns.
                                  return ds.alter_columns(std::span(&to_float, 1));
                                },
                                "c > 3.5"}),
    [](const auto& info) { return std::string(info.param.name); });

// f: float64 with NaN in every file batch but the last (batches of four rows); a numbers the rows.
class NanFilterTest : public ::testing::Test {
 protected:
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // By batch of four, the numbers without NaN span 101 to 300, 1 to 3 and 150 to 160; rows 1, 5, 8
  // and 9 are NaN. The first range alone suggests that "NOT (f > 100)" finds nothing in its batch,
  // yet row 1 passes.
  const std::vector<double> f_ = {101, kNaN, 200, 300, 1, kNaN, 2, 3, kNaN, kNaN, 150, 160};

  DatasetPtr make(const std::string& name) {
    arrow::Int64Builder a;
    arrow::DoubleBuilder f;
    for (std::size_t i = 0; i < f_.size(); ++i) {
      EXPECT_TRUE(a.Append(static_cast<std::int64_t>(i)).ok());
      EXPECT_TRUE(f.Append(f_[i]).ok());
    }
    // Both fields are non-nullable, so NaN is the only special value and null logic plays no part
    // in the answers.
    auto schema = arrow::schema(
        {arrow::field("a", arrow::int64(), false), arrow::field("f", arrow::float64(), false)});
    auto batch = arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(f_.size()),
                                          {*a.Finish(), *f.Finish()});
    write::WriteParams params;
    // Has to stay at four to keep the batches lined up with the groups of values in f_.
    params.max_rows_per_group = 4;
    auto written = Dataset::write(testing::reader_of({batch}, schema),
                                  (dir_.path() / name).string(), params);
    EXPECT_TRUE(written.has_value()) << platform::testing::describe_result(written);
    return written ? std::make_shared<Dataset>(std::move(*written)) : nullptr;
  }
  /// The rows whose f passes `keep`, as values of a.
  std::vector<std::int64_t> reference(const std::function<bool(double)>& keep) const {
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < f_.size(); ++i) {
      // The index stands for the value of a, and indices are visited upwards, so the result is
      // already sorted like the scanned lists.
      if (keep(f_[i])) out.push_back(static_cast<std::int64_t>(i));
    }
    return out;
  }

  platform::testing::TempDir dir_;
};

TEST_F(NanFilterTest, CountsScansAndDeletesTreatNaNAsComparingFalse) {
  struct Case {
    const char* filter;
    std::function<bool(double)> keep;
  };
  // The first filter picks rows 0, 2, 3, 10 and 11, and its negation the other seven, NaN rows
  // included, since NOT turns their false into true. The last two filters cover every number in f_
  // and so pick the eight rows that are not NaN.
  const std::vector<Case> cases = {
      {"f > 100", [](double f) { return f > 100; }},
      {"NOT (f > 100)", [](double f) { return !(f > 100); }},
      {"f < 1000", [](double f) { return f < 1000; }},
      {"f >= 1 AND f <= 300", [](double f) { return f >= 1 && f <= 300; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    const auto expected = reference(c.keep);
    auto ds = make("t" + std::to_string(n++));
    ASSERT_TRUE(ds);
    EXPECT_EQ(filtered_a(*ds, c.filter), expected) << c.filter;
    scanner::Scanner unpruned = ds->scan();
    // The same filter must give the same rows with page statistics switched off, so a difference
    // between the two scans points at pruning.
    unpruned.use_statistics(false);
    ASSERT_OK(unpruned.filter(c.filter));
    EXPECT_EQ(scanned_a(std::move(unpruned)), expected) << c.filter;
    scanner::Scanner counted = ds->scan();
    ASSERT_OK(counted.filter(c.filter));
    // A failed count reads as 0, which no case expects (5, 7, 8 and 8 rows), so it cannot pass
    // unnoticed.
    EXPECT_EQ(counted.count_rows().value_or(0), expected.size()) << c.filter;

    // The delete comes last because it changes the dataset that the scans above need whole.
    ASSERT_OK(ds->delete_rows(c.filter));
    // Negates the whole predicate and does not flip the comparison: for "f > 100" the NaN rows 1,
    // 5, 8 and 9 must stay, though f <= 100 is false for them.
    std::vector<std::int64_t> kept = reference([&](double f) { return !c.keep(f); });
    EXPECT_EQ(sorted_a(*ds), kept) << "delete where " << c.filter;
  }
}

// Text after a filter or value expression fails the operation before anything changes.
TEST(TrailingClauseTest, FailsEveryOperationAndChangesNothing) {
  platform::testing::TempDir dir;
  write::WriteParams params;
  params.max_rows_per_group = 4;
  ASSERT_OK_AND_ASSIGN(
      Dataset written,
      Dataset::write(testing::reader_of({testing::abc_batch(0, 12)},
                                        testing::abc_batch(0, 0)->schema()),
                     (dir.path() / "t").string(), params));
  auto ds = std::make_shared<Dataset>(std::move(written));
  struct Case {
    const char* name;
    std::function<Result<void>(DatasetPtr&)> run;
  };
  // Every text starts with a complete, valid expression. A parser that stopped at its end would
  // take "a > 5 LIMIT 1" as a > 5 and delete rows 6 to 11.
  const std::vector<Case> cases = {
      {"DeleteLimit", [](DatasetPtr& d) { return d->delete_rows("a > 5 LIMIT 1"); }},
      {"DeleteOrderBy", [](DatasetPtr& d) { return d->delete_rows("a > 5 ORDER BY a"); }},
      {"ScanFilter",
       [](DatasetPtr& d) {
         scanner::Scanner s = d->scan();
         // The error has to come from setting the filter; the scan is never run.
         return s.filter("a > 5 GROUP BY a");
       }},
      {"UpdateWhere",
       [](DatasetPtr& d) -> Result<void> {
         // VRELL_TRY returns the error to the caller. The empty success below is reached only if
         // the text was accepted, and then the test fails.
         VRELL_TRY(write::update::UpdateBuilder(d).update_where("a > 5 LIMIT 1"));
         return {};
       }},
      {"UpdateValue",
       [](DatasetPtr& d) -> Result<void> {
         VRELL_TRY(write::update::UpdateBuilder(d).set("c", "c + 1, c + 2"));
         return {};
       }},
      {"AddColumnsExpression",
       [](DatasetPtr& d) {
         return d->add_columns(
             NewColumnTransform{NewColumnTransform::Expressions{{{"x", "a + 1, a + 2"}}}},
             std::nullopt);
       }},
      {"MergeInsertCondition",
       [](DatasetPtr& d) -> Result<void> {
         // Building the rule alone must fail, before there is any merge job to run.
         VRELL_TRY(write::merge_insert::WhenNotMatchedBySource::delete_if(*d, "a > 5 LIMIT 1"));
         return {};
       }},
  };
  // Read once before the loop. All cases share this dataset, so a change made by one of them would
  // show in its own check and in the later ones.
  const auto version = ds->version().version;
  for (const Case& c : cases) {
    const auto r = c.run(ds);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), vrell_core::error::ErrorKind::InvalidInput)
        << c.name << ": " << r.error().to_string();
    EXPECT_NE(r.error().to_string().find("ends before"), std::string::npos)
        << c.name << ": " << r.error().to_string();
    EXPECT_EQ(ds->version().version, version) << c.name;
    EXPECT_EQ(sorted_a(*ds), testing::numbered(12)) << c.name;
  }
}

}  // namespace
}  // namespace vrell::dataset
