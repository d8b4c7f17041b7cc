// The scanner's builder: defaults, argument checks in their order, and the output columns.

#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/tests/scanner_fixtures.hpp"

namespace vrell::testing {
namespace {

using dataset::scanner::ColumnOrdering;
using dataset::scanner::Scanner;
using vrell_core::error::ErrorKind;

class ScannerBuilderTest : public ::testing::Test {
 protected:
  // Each test gets one fragment of four rows and makes its own scanners from the shared dataset.
  void SetUp() override {
    data_.commit({data_.fragment(0, {4})});
    dataset_ = data_.open();
  }
  Scanner scanner() const { return Scanner(dataset_); }
  // Success gives an empty string, so a failure can be printed without checking first.
  static std::string message(const vrell_core::Result<void>& r) {
    return r ? "" : r.error().to_string();
  }

  // On the file system (block size 4096).
  VectorDataset data_{Backend::kLocal};
  std::shared_ptr<const dataset::Dataset> dataset_;
};

TEST_F(ScannerBuilderTest, Defaults) {
  const Scanner s = scanner();
  EXPECT_EQ(s.get_batch_size(), 8192u);
  EXPECT_EQ(s.get_batch_readahead(), 16u);
  EXPECT_EQ(s.get_fragment_readahead(), 4u);
  EXPECT_FALSE(s.get_prefilter());
  EXPECT_FALSE(s.get_with_row_id());
  EXPECT_TRUE(s.get_use_statistics());
  EXPECT_TRUE(s.get_ordered());
  // Without a projection all three fields of the dataset are read.
  EXPECT_EQ(s.projection().fields.size(), 3u);
  EXPECT_FALSE(s.requested_output().has_value());
  EXPECT_FALSE(s.get_fragments().has_value());
}

TEST(ScannerBatchSize, FollowsTheBlockSize) {
  // The result is a quarter of the block size but at least 8192: 4096 would give 1024 and is
  // raised, 32768 gives exactly 8192, and 40000 gives 10000.
  const std::pair<std::uint64_t, std::size_t> cases[] = {
      {4096, 8192}, {32768, 8192}, {40000, 10000}, {65536, 16384}};
  for (const auto& [block, batch] : cases) {
    EXPECT_EQ(dataset::scanner::default_batch_size(block), batch) << block;
  }
}

TEST(ScannerEscape, QuotesEveryPiece) {
  EXPECT_EQ(Scanner::escape_column_name("vector"), "`vector`");
  // Each part of the path is quoted by itself; quotes around the whole would name one column with
  // dots in it.
  EXPECT_EQ(Scanner::escape_column_name("a.b.c"), "`a`.`b`.`c`");
}

// The message is matched as a substring, and the kind matters only when a refusal is expected.
struct CheckCase {
  std::string name;
  std::function<vrell_core::Result<void>(Scanner&)> call;
  std::string message;  ///< empty: accepted
  ErrorKind kind = ErrorKind::IO;
};

class ScannerCheckTest : public ScannerBuilderTest,
                         public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ScannerCheckTest, RefusesInOrderAndLeavesTheScanner) {
  Scanner s = scanner();
  // Sets a limit first, so that a refused call that still changed the scanner would show in the
  // checks at the end.
  ASSERT_OK(s.limit(7, 1));
  const auto result = GetParam().call(s);
  if (GetParam().message.empty()) {
    EXPECT_OK(result);
    // An accepted call does change the scanner, so the checks for an untouched one are skipped.
    return;
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), GetParam().kind);
  EXPECT_NE(message(result).find(GetParam().message), std::string::npos) << message(result);
  EXPECT_EQ(s.get_limit(), 7);
  EXPECT_FALSE(s.get_nearest().has_value());
  EXPECT_EQ(s.projection().fields.size(), 3u);
}

std::shared_ptr<arrow::FloatArray> query() { return float_array(vector_of(1)); }

// Several cases break more than one rule at once, and the expected message shows which check runs
// first. limit(-1, -1) must complain about the limit, not the offset; nearest("missing", query(),
// 0) must complain about k, not the column. Reordering the checks in the builder would fail these.
INSTANTIATE_TEST_SUITE_P(
    Checks, ScannerCheckTest,
    ::testing::Values(
        CheckCase{"NegativeLimitBeforeOffset", [](Scanner& s) { return s.limit(-1, -1); },
                  "Limit must be non-negative"},
        CheckCase{"NegativeOffset", [](Scanner& s) { return s.limit(1, -1); },
                  "Offset must be non-negative"},
        CheckCase{"NearestOnAFragmentScanFirst",
                  [](Scanner& s) {
                    // Even an empty list turns the scanner into a fragment scan, and that is
                    // refused before k and the column are looked at.
                    s.with_fragments({});
                    return s.nearest("missing", query(), 0);
                  },
                  "This operation is not supported for fragment scan"},
        CheckCase{"KBeforeTheColumn", [](Scanner& s) { return s.nearest("missing", query(), 0); },
                  "k must be positive"},
        CheckCase{"EmptyQuery", [](Scanner& s) { return s.nearest("vector", float_array({}), 1); },
                  "Query vector must have non-zero length"},
        CheckCase{"MissingColumn", [](Scanner& s) { return s.nearest("missing", query(), 1); },
                  "Column missing not found"},
        CheckCase{"NotAVector", [](Scanner& s) { return s.nearest("id", query(), 1); },
                  "Column id is not a vector column (type: Int64)"},
        CheckCase{"DuplicateName",
                  [](Scanner& s) {
                    const std::vector<std::string> columns{"id", "id"};
                    return s.project(columns);
                  },
                  "Duplicate column name: id"},
        CheckCase{"UnknownProjectedColumn",
                  [](Scanner& s) {
                    const std::vector<std::string> columns{"nope"};
                    return s.project(columns);
                  },
                  "nope", ErrorKind::Schema},
        CheckCase{"OrderByMissing",
                  [](Scanner& s) {
                    return s.order_by(std::vector{ColumnOrdering::asc_nulls_last("nope")});
                  },
                  "Column nope not found"},
        CheckCase{"LengthIsNotChecked",
                  [](Scanner& s) { return s.nearest("vector", float_array({1.0F}), 3); }, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(ScannerBuilderTest, OrderByEmptyClearsAndLimitAbsentClears) {
  Scanner s = scanner();
  ASSERT_OK(s.order_by(std::vector{ColumnOrdering::asc_nulls_first("id")}));
  ASSERT_TRUE(s.get_ordering().has_value());
  // An empty list removes the ordering instead of storing an ordering by nothing.
  ASSERT_OK(s.order_by(std::vector<ColumnOrdering>{}));
  EXPECT_FALSE(s.get_ordering().has_value());
  // Zero is a real limit and differs from an absent one, which clears the setting.
  ASSERT_OK(s.limit(0, std::nullopt));
  EXPECT_EQ(s.get_limit(), 0);
  ASSERT_OK(s.limit(std::nullopt, std::nullopt));
  EXPECT_FALSE(s.get_limit().has_value());
  EXPECT_FALSE(s.get_offset().has_value());
}

TEST_F(ScannerBuilderTest, FilterIsStoredSimplified) {
  Scanner s = scanner();
  // The constant comparison is folded to a literal when the filter is set, before any scan is
  // planned.
  ASSERT_OK(s.filter("1 = 1"));
  ASSERT_TRUE(s.get_filter().has_value());
  EXPECT_EQ(s.get_filter()->to_string(), "Boolean(true)");
  // A filter that fails to parse or to plan keeps the previous one.
  for (const char* failing : {"id >", "nope > 1", "id > 1 LIMIT 2"}) {
    // The three texts fail for different reasons: incomplete syntax, an unknown column, and a
    // clause that does not belong in a filter.
    EXPECT_FALSE(s.filter(failing).has_value()) << failing;
    ASSERT_TRUE(s.get_filter().has_value()) << failing;
    EXPECT_EQ(s.get_filter()->to_string(), "Boolean(true)") << failing;
  }
}

TEST_F(ScannerBuilderTest, OutputColumnsFollowTheRequestThenDistanceThenRowId) {
  Scanner s = scanner();
  // Both expressions read only "id", and "y" is listed before "x" to show that the output keeps
  // the order of the request.
  const std::vector<std::pair<std::string, std::string>> columns{{"y", "id * 2"}, {"x", "id + 1"}};
  ASSERT_OK(s.project_with_transform(columns));
  // Two outputs reading one column read it once.
  ASSERT_EQ(s.projection().fields.size(), 1u);
  // The search adds "vector" to the columns read, although no output asks for it.
  ASSERT_OK(s.nearest("vector", query(), 2));
  s.with_row_id();
  ASSERT_OK_AND_ASSIGN(auto physical, s.physical_schema());
  std::vector<std::string> names;
  for (const auto& f : physical->fields) names.push_back(f.name);
  // These are the columns the scan works with; the list below is what the caller receives, where
  // "id" and "vector" have given way to the two computed columns.
  EXPECT_EQ(names, (std::vector<std::string>{"id", "vector", "_distance", "_rowid"}));
  EXPECT_TRUE(physical->metadata.empty());
  ASSERT_OK_AND_ASSIGN(auto output, s.output_expr());
  names.clear();
  for (const auto& [expr, name] : output) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"y", "x", "_distance", "_rowid"}));
  const auto batches = collect(s);
  ASSERT_EQ(batches.size(), 1u);
  // Here names still holds the output list, so the batch really produced must match what
  // output_expr declared.
  EXPECT_EQ(column_names(batches[0]), names);
}

TEST_F(ScannerBuilderTest, CalcNewFieldsNamesOnlyWhatIsMissing) {
  const Scanner s = scanner();
  const std::vector<std::string> both{"id", "source_id"};
  ASSERT_OK_AND_ASSIGN(Schema base,
                       dataset_->manifest->schema.project(std::vector<std::string>{"id"}));
  // The base already has "id", so only "source_id" remains to be read.
  ASSERT_OK_AND_ASSIGN(auto missing, s.calc_new_fields(base, both));
  ASSERT_TRUE(missing.has_value());
  ASSERT_EQ(missing->fields.size(), 1u);
  EXPECT_EQ(missing->fields[0].name, "source_id");
  ASSERT_OK_AND_ASSIGN(auto none, s.calc_new_fields(dataset_->manifest->schema, both));
  // When nothing is missing the answer is an absent schema, not one without fields.
  EXPECT_FALSE(none.has_value());
}

}  // namespace
}  // namespace vrell::testing
