// Filters on a B-tree indexed text column answer as the same filters do without the index, for
// empty strings in particular: in a non-nullable column "" is a value, in a nullable one the
// stored empty string reads back as null, and the index must agree with the data either way.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "vrell/dataset/optimize/compaction.hpp"
#include "vrell/tests/index_fixtures.hpp"
#include "vrell_index/traits.hpp"

namespace vrell::testing {
namespace {

using Ids = std::vector<std::optional<std::int64_t>>;

constexpr std::int64_t kRows = 6;

// id first..first+5, s = "", "a", "", "b", "", "c".
RecordBatchPtr empty_strings_batch(bool nullable, std::int64_t first = 0) {
  const auto schema = arrow::schema(
      {arrow::field("id", arrow::int64()), arrow::field("s", arrow::utf8(), nullable)});
  arrow::Int64Builder ids;
  arrow::StringBuilder values;
  const std::vector<std::string> s{"", "a", "", "b", "", "c"};
  for (std::size_t i = 0; i < s.size(); ++i) {
    EXPECT_TRUE(ids.Append(first + static_cast<std::int64_t>(i)).ok());
    EXPECT_TRUE(values.Append(s[i]).ok());
  }
  return arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(s.size()),
                                  {ids.Finish().ValueOrDie(), values.Finish().ValueOrDie()});
}

struct FilterCase {
  const char* name;
  const char* filter;
  std::vector<std::int64_t> not_nullable;  // "" is a value
  std::vector<std::int64_t> nullable;      // "" reads back as null
};

const FilterCase kCases[] = {
    {"Equals", "s = ''", {0, 2, 4}, {}},
    {"EqualsOther", "s = 'b'", {3}, {3}},
    {"Below", "s < 'a'", {0, 2, 4}, {}},
    {"AtLeast", "s >= ''", {0, 1, 2, 3, 4, 5}, {1, 3, 5}},
    {"Between", "s >= '' AND s <= 'a'", {0, 1, 2, 4}, {1}},
    {"IsNull", "s IS NULL", {}, {0, 2, 4}},
    {"IsNotNull", "s IS NOT NULL", {0, 1, 2, 3, 4, 5}, {1, 3, 5}},
    {"InList", "s IN ('', 'b')", {0, 2, 3, 4}, {3}},
    {"NotEquals", "s != ''", {1, 3, 5}, {1, 3, 5}},
};

// The expected ids of `copies` batches written one after another.
Ids as_ids(const std::vector<std::int64_t>& v, std::int64_t copies = 1) {
  Ids out;
  for (std::int64_t k = 0; k < copies; ++k) {
    for (const std::int64_t id : v) out.emplace_back(k * kRows + id);
  }
  return out;
}

Ids answer(const dataset::Dataset& ds, const std::string& filter) {
  dataset::scanner::Scanner scanner = ds.scan();
  EXPECT_OK(scanner.filter(filter));
  Ids out = scanned_ids(scanner);
  std::sort(out.begin(), out.end());
  return out;
}

class EmptyStringFilters
    : public ::testing::TestWithParam<std::tuple<bool /*nullable*/, FilterCase>> {};

TEST_P(EmptyStringFilters, AnswerTheSameWithAndWithoutTheIndex) {
  const auto& [nullable, c] = GetParam();
  IndexedTable table;
  const dataset::Dataset plain = table.write({empty_strings_batch(nullable)});
  dataset::Dataset indexed = plain;
  IndexedTable::btree(indexed, "s");
  const Ids expected = as_ids(nullable ? c.nullable : c.not_nullable);
  EXPECT_EQ(answer(plain, c.filter), expected) << "without the index";
  EXPECT_EQ(answer(indexed, c.filter), expected) << "with the index";
  EXPECT_EQ(answer(table.open(), c.filter), expected) << "with the index, reopened";
}

// The index rewritten by an update with appended rows, then remapped by a compaction.
TEST_P(EmptyStringFilters, AnswerTheSameAfterTheIndexIsUpdatedAndRemapped) {
  const auto& [nullable, c] = GetParam();
  IndexedTable table;
  dataset::Dataset ds = table.write({empty_strings_batch(nullable)});
  IndexedTable::btree(ds, "s");
  ds = table.write({empty_strings_batch(nullable, kRows)});
  ASSERT_OK(ds.optimize_indices(vrell_index::optimize::OptimizeOptions{1}));
  const Ids expected = as_ids(nullable ? c.nullable : c.not_nullable, 2);
  EXPECT_EQ(answer(ds, c.filter), expected) << "after the update";

  auto options = dataset::optimize::CompactionOptions::defaults();
  options.target_rows_per_fragment = 1000;
  ASSERT_OK(dataset::optimize::compact_files(ds, options));
  EXPECT_EQ(ds.manifest->fragments->size(), 1U);
  EXPECT_EQ(answer(ds, c.filter), expected) << "after the compaction";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyStringFilters, ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kCases)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) ? "Nullable" : "NotNullable") +
             std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace vrell::testing
