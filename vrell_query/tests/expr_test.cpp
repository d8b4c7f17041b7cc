/*
 * Table-driven checks of safe_coerce_scalar, which gives a scalar in another Arrow type or gives
 * nothing. One parameterized test body runs the conversion for each row and compares the display
 * text of the result, so a single string checks the type, its parameters and the value. The rows
 * fix the policy: integers outside the target's range and inexact time conversions are refused,
 * while narrowing to Float32 may round or end at infinity. Small helpers above the table build the
 * input scalars.
 */
#include "vrell_query/expr.hpp"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <limits>

#include "platform/query/scalar.hpp"

namespace vrell_query::expr {
namespace {

using ScalarPtr = std::shared_ptr<arrow::Scalar>;

struct CoerceCase {
  // Becomes the last part of the test's name through the lambda at the end of the table, so it has
  // to be unique and made of letters, digits or underscores, as GoogleTest demands.
  const char* name;
  ScalarPtr value;
  std::shared_ptr<arrow::DataType> type;
  const char* expected;  // the display of the result, or "nothing"
};

// Keeps two outcomes apart that are easy to mix up: "nothing" means the conversion was refused,
// while a successful conversion to a null scalar has a display of its own, such as "NULL" or
// "Int64(NULL)".
std::string outcome(const std::optional<ScalarPtr>& r) {
  if (!r) return "nothing";
  return platform::query::display_scalar(**r);
}

class SafeCoerceTest : public ::testing::TestWithParam<CoerceCase> {};

TEST_P(SafeCoerceTest, FollowsTheTable) {
  const auto& c = GetParam();
  const auto r = safe_coerce_scalar(c.value, *c.type);
  EXPECT_EQ(outcome(r), c.expected);
  // Compares type ids only, because parameters may rightly differ: a timestamp in the same unit
  // keeps its own zone although the target has none. NA is allowed since an untyped null stays
  // untyped whatever the target is.
  if (r) { EXPECT_TRUE((*r)->type->id() == c.type->id() || (*r)->type->id() == arrow::Type::NA); }
}

// Fits scalar classes that can be built from the value alone. Decimals, times and timestamps also
// need their type object, so the table constructs those directly or through ts.
template <typename S, typename V>
ScalarPtr s(V v) {
  return std::make_shared<S>(v);
}

// The zone matters in two rows: with an equal unit the result keeps the zone given here, and with
// a change of unit it takes the target's.
ScalarPtr ts(int64_t v, arrow::TimeUnit::type unit, std::string tz = "") {
  return std::make_shared<arrow::TimestampScalar>(v, arrow::timestamp(unit, tz));
}

// The type of the null decides the outcome: a null Int64 passes to Int64 but not to Int32, whereas
// a null Utf8 becomes a null LargeUtf8 and a null Date32 a null Date64.
ScalarPtr null_of(std::shared_ptr<arrow::DataType> t) {
  return arrow::MakeNullScalar(std::move(t));
}

// The items are Int64 while the list targets in the table hold Float32, so a list converts only if
// its items do. A fixed-size target must match the length too: two values fit size 2 but not 3.
ScalarPtr int_list(std::vector<int64_t> values) {
  arrow::Int64Builder b;
  for (auto v : values) (void)b.Append(v);
  return std::make_shared<arrow::ListScalar>(b.Finish().ValueOrDie());
}

using namespace arrow;
// Large enough to overflow in both rows that use it: as seconds it cannot be multiplied by 10^9 in
// 64 bits, and as milliseconds it is about 1.07 * 10^11 days, far beyond the 32-bit day number of
// Date32.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// A time converts when the division leaves no remainder and the product fits: 3000000000 ns is 3
// s, 2999999999 ns is refused, and 2147483647 s * 1000 exceeds 32 bits. Negative values are not
// rounded either: -2000 ms is -2 s, but -1999 ms gives nothing. A day has 86400000 ms, so
// -86400000 is day -1, while -1 ms carries a time of day and is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, SafeCoerceTest,
    ::testing::Values(
        CoerceCase{"UntypedNull", std::make_shared<NullScalar>(), int32(), "NULL"},
        CoerceCase{"BoolToBool", s<BooleanScalar>(true), boolean(), "Boolean(true)"},
        CoerceCase{"BoolToInt", s<BooleanScalar>(true), int32(), "nothing"},
        CoerceCase{"Int64ToUInt8Max", s<Int64Scalar>(255), uint8(), "UInt8(255)"},
        CoerceCase{"Int64ToUInt8Over", s<Int64Scalar>(256), uint8(), "nothing"},
        CoerceCase{"Int64ToInt32", s<Int64Scalar>(30), int32(), "Int32(30)"},
        CoerceCase{"Int64ToInt32Over", s<Int64Scalar>(3000000000LL), int32(), "nothing"},
        CoerceCase{"NegativeToUInt64", s<Int64Scalar>(-1), uint64(), "nothing"},
        CoerceCase{"UInt64ToInt64Over", s<UInt64Scalar>(9223372036854775808ULL), int64(),
                   "nothing"},
        CoerceCase{"NullIntToOtherInt", null_of(int64()), int32(), "nothing"},
        CoerceCase{"NullIntSameType", null_of(int64()), int64(), "Int64(NULL)"},
        CoerceCase{"IntToFloat32", s<Int64Scalar>(1), float32(), "Float32(1.0)"},
        CoerceCase{"IntToDecimal", s<Int64Scalar>(1), decimal128(10, 2), "nothing"},
        CoerceCase{"IntToFloat16", s<Int64Scalar>(1), float16(), "nothing"},
        CoerceCase{"FloatToInt", s<DoubleScalar>(1.5), int64(), "nothing"},
        CoerceCase{"Float32ToFloat64", s<FloatScalar>(1.5f), float64(), "Float64(1.5)"},
        CoerceCase{"Float64ToFloat32", s<DoubleScalar>(0.1), float32(), "Float32(0.1)"},
        CoerceCase{"Float64BeyondFloat32", s<DoubleScalar>(1e300), float32(), "Float32(inf)"},
        CoerceCase{"Utf8ToUtf8", s<StringScalar>(std::string("a")), utf8(), "Utf8(\"a\")"},
        CoerceCase{"Utf8ToLarge", s<StringScalar>(std::string("a")), large_utf8(),
                   "LargeUtf8(\"a\")"},
        CoerceCase{"NullUtf8ToLarge", null_of(utf8()), large_utf8(), "LargeUtf8(NULL)"},
        CoerceCase{"Utf8ToDate", s<StringScalar>(std::string("2024-01-01")), date32(), "nothing"},
        CoerceCase{"LargeUtf8ToItself", s<LargeStringScalar>(std::string("a")), large_utf8(),
                   "nothing"},
        CoerceCase{"DecimalToItself",
                   std::make_shared<Decimal128Scalar>(Decimal128(1), decimal128(5, 0)),
                   decimal128(5, 0), "nothing"},
        CoerceCase{"ListToFloatList", int_list({1, 2}), list(float32()),
                   "List(Float32)([1.0, 2.0])"},
        CoerceCase{"ListToFixedSize", int_list({1, 2}), fixed_size_list(float32(), 2),
                   "FixedSizeList(Float32, 2)([1.0, 2.0])"},
        CoerceCase{"ListWrongSize", int_list({1, 2}), fixed_size_list(float32(), 3), "nothing"},
        CoerceCase{"Date32ToDate64", s<Date32Scalar>(1), date64(), "Date64(86400000)"},
        CoerceCase{"Date64ToDate32", s<Date64Scalar>(-86400000), date32(), "Date32(-1)"},
        CoerceCase{"Date64TimeOfDayToDate32", s<Date64Scalar>(-1), date32(), "nothing"},
        CoerceCase{"Date64ToDate32Overflow", s<Date64Scalar>(kMax), date32(), "nothing"},
        CoerceCase{"NullDate32ToDate64", null_of(date32()), date64(), "Date64(NULL)"},
        CoerceCase{"TimeSecondsToMillis",
                   std::make_shared<Time32Scalar>(2, time32(TimeUnit::SECOND)),
                   time32(TimeUnit::MILLI), "Time32(Millisecond)(2000)"},
        CoerceCase{"TimeNanosToSeconds",
                   std::make_shared<Time64Scalar>(3000000000, time64(TimeUnit::NANO)),
                   time32(TimeUnit::SECOND), "Time32(Second)(3)"},
        CoerceCase{"TimeNanosToSecondsLossy",
                   std::make_shared<Time64Scalar>(2999999999, time64(TimeUnit::NANO)),
                   time32(TimeUnit::SECOND), "nothing"},
        CoerceCase{"TimeOverflow",
                   std::make_shared<Time32Scalar>(2147483647, time32(TimeUnit::SECOND)),
                   time32(TimeUnit::MILLI), "nothing"},
        CoerceCase{"TimestampSameUnitKeepsZone", ts(5, TimeUnit::SECOND, "UTC"),
                   timestamp(TimeUnit::SECOND), "Timestamp(Second, Some(\"UTC\"))(5)"},
        CoerceCase{"TimestampMillisToSeconds", ts(-2000, TimeUnit::MILLI),
                   timestamp(TimeUnit::SECOND), "Timestamp(Second, None)(-2)"},
        CoerceCase{"TimestampMillisToSecondsLossy", ts(1500, TimeUnit::MILLI),
                   timestamp(TimeUnit::SECOND), "nothing"},
        CoerceCase{"TimestampNegativeLossy", ts(-1999, TimeUnit::MILLI),
                   timestamp(TimeUnit::SECOND), "nothing"},
        CoerceCase{"TimestampToNanosOverflow", ts(kMax, TimeUnit::SECOND),
                   timestamp(TimeUnit::NANO), "nothing"},
        CoerceCase{"TimestampTakesTargetZone", ts(1, TimeUnit::SECOND),
                   timestamp(TimeUnit::MILLI, "+01:00"),
                   "Timestamp(Millisecond, Some(\"+01:00\"))(1000)"},
        CoerceCase{"TimestampNull", null_of(timestamp(TimeUnit::SECOND)),
                   timestamp(TimeUnit::MILLI), "nothing"},
        CoerceCase{"DateToTimestamp", s<Date32Scalar>(1), timestamp(TimeUnit::SECOND), "nothing"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_query::expr
