/*
 * Checks how page statistics are computed and gathered. collect_statistics reduces the arrays of
 * one write call to a single row of null count, min and max, and a table of cases compares those
 * bounds as text. truncate_utf8 and increment_utf8, which shorten a string and raise it to a
 * greater one, are tested on their own. StatisticsCollector hands out builders by field id; a row
 * is appended per page, and finish() joins the builders into one record batch, which works when
 * they all hold the same number of rows.
 */
#include "vrell_file/writer/statistics.hpp"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/testing/assert.hpp"
#include "vrell_core/datatypes/schema.hpp"
#include "vrell_io/tests/page_fixtures.hpp"

namespace vrell_file::writer::statistics {
namespace {

using vrell_io::testing::Cells;
using vrell_io::testing::cells;

struct StatsCase {
  const char* name;
  std::shared_ptr<arrow::DataType> type;
  std::vector<Cells> pages;  // one array per record batch of the write call
  std::int64_t nulls;
  std::optional<std::string> min;  // the bound's text form; nullopt for absent
  std::optional<std::string> max;
};

// Lets bounds of different types be compared with plain strings. A null scalar becomes nullopt, so
// an absent bound differs from an empty string; string and binary scalars give their raw bytes,
// and other types go through ToString.
std::optional<std::string> text(const std::shared_ptr<arrow::Scalar>& s) {
  if (!s->is_valid) return std::nullopt;
  if (auto* b = dynamic_cast<const arrow::BaseBinaryScalar*>(s.get())) {
    return std::string(reinterpret_cast<const char*>(b->value->data()), b->value->size());
  }
  return s->ToString();
}

class PageStatistics : public ::testing::TestWithParam<StatsCase> {};

TEST_P(PageStatistics, FollowThePerTypeRules) {
  const auto& c = GetParam();
  ArrayVec arrays;
  for (const auto& p : c.pages) arrays.push_back(cells(c.type, p));
  // All arrays go in together, so the null count and bounds span the whole write call and not its
  // last array.
  ASSERT_OK_AND_ASSIGN(auto row, collect_statistics(arrays));
  EXPECT_EQ(row.null_count, c.nulls);
  // The bounds keep the column's own type; comparing text alone would let an int64 bound pass for
  // an int32 one.
  EXPECT_TRUE(row.min_value->type->Equals(*c.type));
  EXPECT_EQ(text(row.min_value), c.min);
  EXPECT_EQ(text(row.max_value), c.max);
}

const std::string k100a(100, 'a');
const std::string k64a(64, 'a');

// With no usable value the bounds widen to the type's full range: 0 to 255 for an empty uint8,
// -inf to inf when all floats are NaN, absent for strings. NaN is skipped and is not counted as
// null. A zero min reads "-0", so the range covers both signed zeros. In Utf8CutAndRaised the min,
// 100 bytes of 'a', is cut to 64, and the max "b" is expected raised to "c"; with nothing longer
// than 64 bytes, "b" stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageStatistics,
    ::testing::Values(
        StatsCase{"Int32", arrow::int32(), {{"3", std::nullopt, "-7"}}, 1, "-7", "3"},
        StatsCase{"Int32AllNull",
                  arrow::int32(),
                  {{std::nullopt, std::nullopt}},
                  2,
                  "-2147483648",
                  "2147483647"},
        StatsCase{"UInt8Empty", arrow::uint8(), {{}}, 0, "0", "255"},
        StatsCase{"FloatSkipsNaN", arrow::float64(), {{"NaN", "2.5", "-1.0"}}, 0, "-1", "2.5"},
        StatsCase{"FloatAllNaN", arrow::float64(), {{"NaN", "NaN"}}, 0, "-inf", "inf"},
        StatsCase{"FloatZeros", arrow::float64(), {{"0.0", "0.0"}}, 0, "-0", "0"},
        StatsCase{
            "BooleanTrues", arrow::boolean(), {{"true", std::nullopt, "true"}}, 1, "true", "true"},
        StatsCase{"BooleanAllNull", arrow::boolean(), {{std::nullopt}}, 1, "false", "true"},
        StatsCase{"BooleanTwoArrays",
                  arrow::boolean(),
                  {{"true", "false"}, {std::nullopt, std::nullopt}},
                  2,
                  "false",
                  "true"},
        StatsCase{"Utf8CutAndRaised", arrow::utf8(), {{"b", k100a}}, 0, k64a, "c"},
        StatsCase{"Utf8AllNull", arrow::utf8(), {{std::nullopt}}, 1, std::nullopt, std::nullopt},
        StatsCase{"Utf8Exactly64NotRaised", arrow::utf8(), {{k64a, "b"}}, 0, k64a, "b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Bounds, TruncateEndsAtCharacterBoundary) {
  const std::string four = "\xF0\x9F\x98\x80";  // a 4-byte character
  // 62 + 4 = 66 bytes, so a cut at 64 would fall after the second byte of the last character. The
  // whole character is dropped, leaving 62 bytes.
  const std::string s = std::string(62, 'x') + four;
  EXPECT_EQ(truncate_utf8(s, 64), std::string(62, 'x'));
  EXPECT_EQ(truncate_utf8("", 64), std::nullopt);
  EXPECT_EQ(truncate_utf8("abc", 64), "abc");
}

TEST(Utf8Bounds, IncrementSkipsBytesThatCannotBeRaised) {
  const std::string s = std::string(63, 'z') + "\x7F";
  // 0x7F plus one is 0x80, which is no character by itself in UTF-8. The step moves back one byte
  // and raises 'z' (0x7A) to '{' (0x7B); the 0x7F after it is kept.
  EXPECT_EQ(increment_utf8(s), std::string(62, 'z') + "{\x7F");
  EXPECT_EQ(increment_utf8("ab"), "ac");
  EXPECT_EQ(increment_utf8(""), std::nullopt);
}

// Field ids run depth first: s is 0, s.a 1, s.b 2, the list's item 3 and t 4. That is why t is
// looked up as 4 and not as 1.
TEST(StatisticsCollector, ChoosesStructMembersButNotListsOrTimestamps) {
  auto arrow_schema = arrow::schema(
      {arrow::field("s", arrow::struct_({arrow::field("a", arrow::int32()),
                                         arrow::field("b", arrow::list(arrow::int32()))})),
       arrow::field("t", arrow::timestamp(arrow::TimeUnit::SECOND))});
  auto schema = vrell_core::datatypes::schema::Schema::from_arrow(*arrow_schema).value();
  auto c = StatisticsCollector::try_new(schema.fields);
  ASSERT_TRUE(c.has_value());
  EXPECT_NE(c->get_builder(1), nullptr);  // s.a
  EXPECT_EQ(c->get_builder(2), nullptr);  // s.b
  EXPECT_EQ(c->get_builder(4), nullptr);  // t
  auto only_lists = vrell_core::datatypes::schema::Schema::from_arrow(
                        *arrow::schema({arrow::field("l", arrow::list(arrow::int32()))}))
                        .value();
  // A schema with no eligible field yields no collector at all, so callers must test the result
  // before using it.
  EXPECT_FALSE(StatisticsCollector::try_new(only_lists.fields).has_value());
}

TEST(StatisticsCollector, NonNullableStringWithoutBoundsStillFinishes) {
  auto schema = vrell_core::datatypes::schema::Schema::from_arrow(
                    *arrow::schema({arrow::field("s", arrow::utf8(), /*nullable=*/false),
                                    arrow::field("i", arrow::int64(), false)}))
                    .value();
  auto c = StatisticsCollector::try_new(schema.fields).value();
  // A page without rows gives a string column null bounds, even though the column itself is
  // declared non-nullable.
  ASSERT_OK_AND_ASSIGN(auto empty_page, collect_statistics({cells(arrow::utf8(), {})}));
  c.get_builder(0)->append(std::move(empty_page));
  ASSERT_OK_AND_ASSIGN(auto ints, collect_statistics({cells(arrow::int64(), {"5"})}));
  c.get_builder(1)->append(std::move(ints));
  ASSERT_OK_AND_ASSIGN(auto batch, c.finish());
  EXPECT_EQ(batch->num_rows(), 1);
  EXPECT_EQ(batch->schema()->field(0)->name(), "0");
  EXPECT_EQ(batch->schema()->field(1)->name(), "1");
  EXPECT_FALSE(batch->schema()->field(1)->type()->field(1)->nullable());
}

TEST(StatisticsCollector, UnevenColumnsFail) {
  auto schema =
      vrell_core::datatypes::schema::Schema::from_arrow(
          *arrow::schema({arrow::field("a", arrow::int64()), arrow::field("b", arrow::int64())}))
          .value();
  auto c = StatisticsCollector::try_new(schema.fields).value();
  // Field 1 gets no row, so the builders hold 1 and 0 rows when finish() joins them.
  c.get_builder(0)->append(collect_statistics({cells(arrow::int64(), {"1"})}).value());
  auto r = c.finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), vrell_core::error::ErrorKind::Arrow);
  EXPECT_NE(r.error().message().find("all columns in a record batch must have the same length"),
            std::string::npos);
}

}  // namespace
}  // namespace vrell_file::writer::statistics
