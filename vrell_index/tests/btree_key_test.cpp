// The key order: pairs of values that must sort one before the other for every orderable kind,
// nulls and the untyped null, and the type check that guards every query value.
#include "vrell_index/scalar/btree_key.hpp"

#include <arrow/util/decimal.h>
#include <gtest/gtest.h>

#include <limits>

#include "vrell_index/scalar/btree_key_internal.hpp"
#include "vrell_index/tests/scalar_fixtures.hpp"

namespace vrell_index::scalar::btree {
namespace {

using namespace vrell_index::scalar::testing;

// The value should have the C type that belongs to `type`, hence the explicit int8_t{} and
// int64_t{} at the calls. ValueOrDie aborts the whole test program if Arrow cannot make the
// scalar.
ScalarPtr make(const std::shared_ptr<arrow::DataType>& type, auto value) {
  return arrow::MakeScalar(type, value).ValueOrDie();
}

// One pair in strict order: `smaller` must sort before `larger`, and equal pairs do not belong
// here.
struct OrderCase {
  const char* name;
  friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
  ScalarPtr smaller;
  ScalarPtr larger;
};

std::vector<OrderCase> order_cases() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Negating a NaN flips its sign bit, and the cases rely on that sign. The expected float order
  // is -NaN, -infinity, finite values with -0.0 before 0.0, infinity, NaN, whereas the built-in
  // `<` is false for any NaN and treats the zeros as equal.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Scale 2 means that the unscaled -101 and 5 in the decimal case stand for -1.01 and 0.05.
  const auto dec = arrow::decimal128(10, 2);
  const auto ts = arrow::timestamp(arrow::TimeUnit::MILLI, "UTC");
  // Several pairs would swap under a careless comparison. Read as signed, uint8 200 is -56 and the
  // byte 0xff is -1. "ab" precedes "b" although it is longer, since bytes decide before width.
  // Intervals compare their largest unit first, so 1 day 900 ms precedes 2 days. A null precedes
  // even the smallest int32 and the empty string.
  return {
      {"BooleanFalseFirst", boolean(false), boolean(true)},
      {"Int8", make(arrow::int8(), int8_t{-3}), make(arrow::int8(), int8_t{2})},
      {"Int64", i64(-5), i64(7)},
      {"UInt8Unsigned", make(arrow::uint8(), uint8_t{1}), make(arrow::uint8(), uint8_t{200})},
      {"UInt64Unsigned", make(arrow::uint64(), uint64_t{1}),
       make(arrow::uint64(), std::numeric_limits<uint64_t>::max())},
      {"Float64", f64(-1.5), f64(2.0)},
      {"NegativeZeroFirst", f64(-0.0), f64(0.0)},
      {"NegativeNaNFirst", f64(-nan), f64(-kInf)},
      {"PositiveNaNLast", f64(kInf), f64(nan)},
      {"Float32Zeros", make(arrow::float32(), -0.0F), make(arrow::float32(), 0.0F)},
      {"Utf8PrefixFirst", utf8("ab"), utf8("abc")},
      {"Utf8Bytes", utf8("Z"), utf8("a")},
      {"BinaryHighBytes", std::make_shared<arrow::BinaryScalar>(std::string("\x01")),
       std::make_shared<arrow::BinaryScalar>(std::string("\xff"))},
      {"FixedSizeBinaryIgnoresWidth",
       std::make_shared<arrow::FixedSizeBinaryScalar>(arrow::Buffer::FromString("ab"),
                                                      arrow::fixed_size_binary(2)),
       std::make_shared<arrow::FixedSizeBinaryScalar>(arrow::Buffer::FromString("b"),
                                                      arrow::fixed_size_binary(1))},
      {"Date32", make(arrow::date32(), int32_t{-1}), make(arrow::date32(), int32_t{1})},
      {"TimestampSigned", make(ts, int64_t{-10}), make(ts, int64_t{3})},
      {"Decimal128Unscaled",
       std::make_shared<arrow::Decimal128Scalar>(arrow::Decimal128(-101), dec),
       std::make_shared<arrow::Decimal128Scalar>(arrow::Decimal128(5), dec)},
      {"DayTimeDaysFirst",
       std::make_shared<arrow::DayTimeIntervalScalar>(
           arrow::DayTimeIntervalType::DayMilliseconds{1, 900}),
       std::make_shared<arrow::DayTimeIntervalScalar>(
           arrow::DayTimeIntervalType::DayMilliseconds{2, 0})},
      {"MonthDayNanoMonthsFirst",
       std::make_shared<arrow::MonthDayNanoIntervalScalar>(
           arrow::MonthDayNanoIntervalType::MonthDayNanos{-1, 30, 5}),
       std::make_shared<arrow::MonthDayNanoIntervalScalar>(
           arrow::MonthDayNanoIntervalType::MonthDayNanos{0, 0, 0})},
      {"NullBeforeValue", null_of(arrow::int32()), i32(std::numeric_limits<int32_t>::min())},
      {"UntypedNullBeforeValue", untyped_null(), utf8("")},
  };
}

// Only the TEST_P cases use this fixture, and they run under the prefix Kinds/KeyOrder. The plain
// TEST(KeyOrder, ...) cases below share the name but derive from ::testing::Test and have no
// parameter.
class KeyOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(KeyOrder, SortsTheSmallerFirstBothWays) {
  const OrderableScalarValue a(GetParam().smaller);
  const OrderableScalarValue b(GetParam().larger);
  // Only the sign of `compare` is checked, so its size carries no meaning here. Checking both
  // directions catches a comparison that answers "less" whichever way it is asked.
  EXPECT_LT(a.compare(b), 0);
  EXPECT_GT(b.compare(a), 0);
  EXPECT_EQ(a.compare(a), 0);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KeyOrder, ::testing::ValuesIn(order_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyOrder, NullsOfAKindAndTheUntypedNullAreEqual) {
  const OrderableScalarValue typed(null_of(arrow::int32()));
  const OrderableScalarValue untyped(untyped_null());
  EXPECT_EQ(typed.compare(OrderableScalarValue(null_of(arrow::int32()))), 0);
  // Typed and untyped nulls must be equal in both directions; otherwise a sorted container could
  // keep two separate null keys.
  EXPECT_EQ(typed.compare(untyped), 0);
  EXPECT_EQ(untyped.compare(typed), 0);
  EXPECT_EQ(OrderableScalarValue(i32(1)).debug(), "OrderableScalarValue(Int32(1))");
}

TEST(KeyOrder, RowsOfArraysSortLikeTheirScalars) {
  // Sorted, these rows come in the order 1, 3, 0, 2: null, -1.0, -0.0, 0.0. The comparator takes
  // an array and a row for each side, and here both sides are the same array.
  const auto values = array_of(arrow::float64(), {f64(-0.0), nullptr, f64(0.0), f64(-1.0)});
  const internal::RowComparator compare(*arrow::float64());
  EXPECT_LT(compare(*values, 1, *values, 3), 0);  // null first
  EXPECT_LT(compare(*values, 0, *values, 2), 0);  // -0.0 before +0.0
  EXPECT_GT(compare(*values, 0, *values, 3), 0);
  EXPECT_EQ(compare(*values, 1, *values, 1), 0);
  // Large strings use 64-bit offsets where utf8 uses 32-bit ones, so this checks that the
  // comparator reads the wider layout. Row 0, "b", must sort after row 1, "ab".
  const auto text =
      arrow::compute::Cast(*array_of(arrow::utf8(), {utf8("b"), utf8("ab")}), arrow::large_utf8())
          .ValueOrDie();
  EXPECT_GT(internal::RowComparator(*arrow::large_utf8())(*text, 0, *text, 1), 0);
}

// A query value is checked against the type of the index key; `message` is the exact error text
// expected.
struct CheckCase {
  const char* name;
  friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
  std::shared_ptr<arrow::DataType> key_type;
  ScalarPtr value;
  const char* message;  ///< null: comparable
};

// Values are not converted to the key type: the int64 1 is refused for an int32 key although it
// would fit. For timestamps the unit must match but the time zone may differ. Decimals have two
// errors, one for a value that is no decimal and one for another precision or scale, as with scale
// 3 against 2.
std::vector<CheckCase> check_cases() {
  const auto ms = arrow::timestamp(arrow::TimeUnit::MILLI);
  return {
      {"SameKind", arrow::int32(), i32(1), nullptr},
      {"UntypedNull", arrow::utf8(), untyped_null(), nullptr},
      {"TimeZoneIgnored", ms, make(arrow::timestamp(arrow::TimeUnit::MILLI, "UTC"), int64_t{1}),
       nullptr},
      {"IntWidths", arrow::int32(), i64(1), "Attempt to compare Int32 with non-Int32"},
      {"UnsignedSigned", arrow::uint64(), i64(1), "Attempt to compare UInt64 with non-UInt64"},
      {"Boolean", arrow::boolean(), i32(1), "Attempt to compare boolean with non-boolean"},
      {"Float32", arrow::float32(), f64(1), "Attempt to compare f32 with non-f32"},
      {"Float64", arrow::float64(), i64(1), "Attempt to compare f64 with non-f64"},
      {"Utf8", arrow::utf8(), std::make_shared<arrow::LargeStringScalar>(std::string("a")),
       "Attempt to compare Utf8 with non-Utf8"},
      {"TimestampUnit", ms, make(arrow::timestamp(arrow::TimeUnit::SECOND), int64_t{1}),
       "Attempt to compare TimestampMillisecond with non-TimestampMillisecond"},
      {"Decimal", arrow::decimal128(10, 2), i64(1), "Attempt to compare decimal with non-decimal"},
      {"DecimalScale", arrow::decimal128(10, 2),
       std::make_shared<arrow::Decimal128Scalar>(arrow::Decimal128(1), arrow::decimal128(10, 3)),
       "Attempt to compare decimals with unequal precision / scale"},
      {"List", arrow::list(arrow::int32()), i32(1), "Attempt to compare List with non-List"},
  };
}

class ComparableCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ComparableCheck, AcceptsTheKindOrNamesTheMismatch) {
  const CheckCase& c = GetParam();
  const auto checked = check_comparable(*c.key_type, *c.value);
  // Return early for the accepted cases, which have neither an error to read nor a message to
  // compare.
  if (c.message == nullptr) {
    EXPECT_OK(checked);
    return;
  }
  // This must be an ASSERT: if the value was wrongly accepted, there is no error, and calling
  // error() below would be undefined behaviour.
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().kind(), vrell_core::error::ErrorKind::Internal);
  EXPECT_EQ(checked.error().message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ComparableCheck, ::testing::ValuesIn(check_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ComparableCheck, NestedKindsHaveNoOrder) {
  EXPECT_FALSE(is_orderable(*arrow::list(arrow::int32())));
  // A dictionary is refused even though its utf8 values could be ordered by themselves.
  EXPECT_FALSE(is_orderable(*arrow::dictionary(arrow::int32(), arrow::utf8())));
  EXPECT_FALSE(is_orderable(*arrow::struct_({arrow::field("a", arrow::int32())})));
  EXPECT_TRUE(is_orderable(*arrow::month_day_nano_interval()));
  // Key and value have the same list type here, so the refusal comes from lists having no order
  // and not from a type mismatch.
  const auto list_value = arrow::MakeScalar(arrow::list(arrow::int32()), int32s({1})).ValueOrDie();
  EXPECT_ERROR_CODE(check_comparable(*arrow::list(arrow::int32()), *list_value),
                    vrell_core::error::ErrorKind::Internal);
}

}  // namespace
}  // namespace vrell_index::scalar::btree
