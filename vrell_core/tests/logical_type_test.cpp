/*
 * Checks the text form of logical types in both directions, together with the small parsers it
 * rests on and the equality of dictionaries. An Arrow type is written as colon-separated text and,
 * where that text says enough, read back to the same type. Some types can be written but not read,
 * since their text leaves out the children. Refused texts are matched by error kind and exact
 * message, so a change of wording in the reader has to be made here too.
 */
#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell_arrow/bfloat16.hpp"
#include "vrell_arrow/tests/fixtures.hpp"
#include "vrell_core/datatypes.hpp"
#include "vrell_core/datatypes/parse_int.hpp"

namespace vrell_core::datatypes {
namespace {

using error::ErrorKind;

// A type that survives the round trip, with the text it must be written as.
struct TypeCase {
  const char* name;
  std::shared_ptr<arrow::DataType> type;
  std::string text;
};

class WrittenAndReadBack : public ::testing::TestWithParam<TypeCase> {};

TEST_P(WrittenAndReadBack, GivesTheTextAndTheSameType) {
  ASSERT_OK_AND_ASSIGN(auto logical, LogicalType::from_arrow(*GetParam().type));
  EXPECT_EQ(logical.text(), GetParam().text);
  // The text alone has to carry the type, because nothing else is handed to the reader. Metadata
  // is compared as well, which matters for the bfloat16 items.
  ASSERT_OK_AND_ASSIGN(auto back, logical.to_arrow());
  EXPECT_TRUE(back->Equals(*GetParam().type, /*check_metadata=*/true))
      << back->ToString() << " vs " << GetParam().type->ToString();
}

// The reader names the item `item` and makes it nullable, so the sample must do the same for the
// strict comparison to hold.
std::shared_ptr<arrow::DataType> item_list(std::shared_ptr<arrow::DataType> item, int n) {
  return arrow::fixed_size_list(arrow::field("item", std::move(item), true), n);
}

// A timestamp without a zone writes `-` in its place, which keeps the number of parts at three. A
// dictionary puts its value type before its index type, so int32 indices into strings give
// `dict:string:int32:false`. A decimal lists width, precision and scale, and the scale may be
// negative. In a fixed-size list the item comes before the size, and a bfloat16 item is written by
// its extension name.
INSTANTIATE_TEST_SUITE_P(
    Grammar, WrittenAndReadBack,
    ::testing::Values(
        TypeCase{"null", arrow::null(), "null"}, TypeCase{"bool", arrow::boolean(), "bool"},
        TypeCase{"int8", arrow::int8(), "int8"}, TypeCase{"int16", arrow::int16(), "int16"},
        TypeCase{"int32", arrow::int32(), "int32"}, TypeCase{"int64", arrow::int64(), "int64"},
        TypeCase{"uint8", arrow::uint8(), "uint8"}, TypeCase{"uint16", arrow::uint16(), "uint16"},
        TypeCase{"uint32", arrow::uint32(), "uint32"},
        TypeCase{"uint64", arrow::uint64(), "uint64"},
        TypeCase{"halffloat", arrow::float16(), "halffloat"},
        TypeCase{"float", arrow::float32(), "float"},
        TypeCase{"double", arrow::float64(), "double"},
        TypeCase{"timestamp_no_tz", arrow::timestamp(arrow::TimeUnit::MICRO), "timestamp:us:-"},
        TypeCase{"timestamp_tz", arrow::timestamp(arrow::TimeUnit::SECOND, "UTC"),
                 "timestamp:s:UTC"},
        TypeCase{"timestamp_ms", arrow::timestamp(arrow::TimeUnit::MILLI, "Europe/Paris"),
                 "timestamp:ms:Europe/Paris"},
        TypeCase{"timestamp_ns", arrow::timestamp(arrow::TimeUnit::NANO), "timestamp:ns:-"},
        TypeCase{"date32", arrow::date32(), "date32:day"},
        TypeCase{"date64", arrow::date64(), "date64:ms"},
        TypeCase{"time32_s", arrow::time32(arrow::TimeUnit::SECOND), "time32:s"},
        TypeCase{"time32_ms", arrow::time32(arrow::TimeUnit::MILLI), "time32:ms"},
        TypeCase{"time64_us", arrow::time64(arrow::TimeUnit::MICRO), "time64:us"},
        TypeCase{"time64_ns", arrow::time64(arrow::TimeUnit::NANO), "time64:ns"},
        TypeCase{"duration_s", arrow::duration(arrow::TimeUnit::SECOND), "duration:s"},
        TypeCase{"duration_ns", arrow::duration(arrow::TimeUnit::NANO), "duration:ns"},
        TypeCase{"binary", arrow::binary(), "binary"},
        TypeCase{"fixed_size_binary", arrow::fixed_size_binary(16), "fixed_size_binary:16"},
        TypeCase{"large_binary", arrow::large_binary(), "large_binary"},
        TypeCase{"string", arrow::utf8(), "string"},
        TypeCase{"large_string", arrow::large_utf8(), "large_string"},
        TypeCase{"vector", item_list(arrow::float32(), 384), "fixed_size_list:float:384"},
        TypeCase{"bfloat16_vector",
                 arrow::fixed_size_list(vrell_arrow::bfloat16::bfloat16_field("item", true), 8),
                 "fixed_size_list:vrell.bfloat16:8"},
        TypeCase{"dictionary", arrow::dictionary(arrow::int32(), arrow::utf8()),
                 "dict:string:int32:false"},
        TypeCase{"decimal128", arrow::decimal128(10, 2), "decimal:128:10:2"},
        TypeCase{"decimal128_negative_scale", arrow::decimal128(10, -3), "decimal:128:10:-3"},
        TypeCase{"decimal256", arrow::decimal256(60, 5), "decimal:256:60:5"}),
    [](const auto& info) { return std::string(info.param.name); });

// A type that can be written, with its text and the message that the reader gives for that text.
struct WriteOnlyCase {
  const char* name;
  std::shared_ptr<arrow::DataType> type;
  std::string text;
  std::string read_error;
};

class WrittenNotReadBack : public ::testing::TestWithParam<WriteOnlyCase> {};

// Writing must succeed although reading fails. For lists and structs the text is just a tag, and a
// Field adds the missing part from its children.
TEST_P(WrittenNotReadBack, GivesTheTextThatTheReaderRefuses) {
  ASSERT_OK_AND_ASSIGN(auto logical, LogicalType::from_arrow(*GetParam().type));
  EXPECT_EQ(logical.text(), GetParam().text);
  auto back = logical.to_arrow();
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().kind(), ErrorKind::Schema);
  EXPECT_EQ(back.error().message(), GetParam().read_error);
}

// Lists of structs get a tag of their own, `list.struct`, even when the struct is empty. The other
// refusals come from colons inside a part: the zone `+05:30` turns three parts into four, and
// `date32:day` turns the four of a dictionary into five.
INSTANTIATE_TEST_SUITE_P(
    Grammar, WrittenNotReadBack,
    ::testing::Values(
        WriteOnlyCase{"list", arrow::list(arrow::int32()), "list",
                      "Unsupported logical type: list"},
        WriteOnlyCase{"list_of_structs",
                      arrow::list(arrow::struct_({arrow::field("a", arrow::int32())})),
                      "list.struct", "Unsupported logical type: list.struct"},
        WriteOnlyCase{"large_list", arrow::large_list(arrow::int32()), "large_list",
                      "Unsupported logical type: large_list"},
        WriteOnlyCase{"large_list_of_structs", arrow::large_list(arrow::struct_({})),
                      "large_list.struct", "Unsupported logical type: large_list.struct"},
        WriteOnlyCase{"struct", arrow::struct_({arrow::field("a", arrow::int32())}), "struct",
                      "Unsupported logical type: struct"},
        WriteOnlyCase{"timestamp_offset_zone", arrow::timestamp(arrow::TimeUnit::MICRO, "+05:30"),
                      "timestamp:us:+05:30", "Unsupported timestamp type: timestamp:us:+05:30"},
        WriteOnlyCase{"dictionary_of_dates", arrow::dictionary(arrow::int16(), arrow::date32()),
                      "dict:date32:day:int16:false",
                      "Unsupport dictionary type: dict:date32:day:int16:false"},
        WriteOnlyCase{"vector_of_timestamps",
                      item_list(arrow::timestamp(arrow::TimeUnit::SECOND), 2),
                      "fixed_size_list:timestamp:s:-:2",
                      "Unsupported logical type: fixed_size_list:timestamp:s:-:2"}),
    [](const auto& info) { return std::string(info.param.name); });

// A text that must be refused, with the kind and the full message of the error.
struct ReadCase {
  const char* name;
  std::string text;
  ErrorKind kind;
  std::string message;
};

class ReadRefused : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadRefused, WithItsKindAndMessage) {
  // LogicalType takes any of these texts unchecked; the refusal comes from to_arrow.
  auto result = LogicalType(GetParam().text).to_arrow();
  // The result is dereferenced only if the check fails, which means that it holds a type.
  ASSERT_FALSE(result.has_value()) << (*result)->ToString();
  EXPECT_EQ(result.error().kind(), GetParam().kind);
  EXPECT_EQ(result.error().message(), GetParam().message);
  EXPECT_NE(result.error().location(), nullptr);
}

// The message tells how far reading got. In `decimal:128:300:2` the precision does not fit its
// integer type, so the integer parser's message comes out. In `decimal:128:50:2` the number 50 can
// be read but exceeds the 38 digits of decimal128, so the whole text is reported. Sizes work
// alike: `3x` is a bad digit, while `-1` is read as a number and then refused. A bad list item is
// reported by its own name, `varchar`. An unknown timestamp unit gives an error of kind Arrow,
// unlike the other rows.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ReadRefused,
    ::testing::Values(
        ReadCase{"empty", "", ErrorKind::Schema, "Unsupported logical type: "},
        ReadCase{"time32_without_unit", "time32", ErrorKind::Schema,
                 "Unsupported logical type: time32"},
        ReadCase{"time32_us", "time32:us", ErrorKind::Schema,
                 "Unsupported logical type: time32:us"},
        ReadCase{"time64_s", "time64:s", ErrorKind::Schema, "Unsupported logical type: time64:s"},
        ReadCase{"unknown_name", "varchar", ErrorKind::Schema, "Unsupported logical type: varchar"},
        ReadCase{"timestamp_unit", "timestamp:xs:-", ErrorKind::Arrow, "Unsupported TimeUnit: xs"},
        ReadCase{"timestamp_parts", "timestamp:us", ErrorKind::Schema,
                 "Unsupported timestamp type: timestamp:us"},
        ReadCase{"dict_parts", "dict:string:int32", ErrorKind::Schema,
                 "Unsupport dictionary type: dict:string:int32"},
        ReadCase{"dict_string_key", "dict:string:string:false", ErrorKind::Schema,
                 "Unsupport dictionary type: dict:string:string:false"},
        ReadCase{"decimal_width", "decimal:64:10:2", ErrorKind::Schema,
                 "Only Decimal128 and Decimal256 is supported. Found 64"},
        ReadCase{"decimal_precision_too_large", "decimal:128:300:2", ErrorKind::Schema,
                 "number too large to fit in target type"},
        ReadCase{"decimal_scale_too_small", "decimal:128:10:-200", ErrorKind::Schema,
                 "number too small to fit in target type"},
        ReadCase{"decimal_empty_width", "decimal::10:2", ErrorKind::Schema,
                 "cannot parse integer from empty string"},
        ReadCase{"decimal_parts", "decimal:128:10", ErrorKind::Schema,
                 "Unsupport decimal type: decimal:128:10"},
        ReadCase{"decimal_out_of_arrow_range", "decimal:128:50:2", ErrorKind::Schema,
                 "Unsupport decimal type: decimal:128:50:2"},
        ReadCase{"list_size_digit", "fixed_size_list:float:3x", ErrorKind::Schema,
                 "invalid digit found in string"},
        ReadCase{"list_size_negative", "fixed_size_list:float:-1", ErrorKind::Schema,
                 "Unsupported logical type: fixed_size_list:float:-1"},
        ReadCase{"list_item", "fixed_size_list:varchar:3", ErrorKind::Schema,
                 "Unsupported logical type: varchar"},
        ReadCase{"binary_width", "fixed_size_binary:", ErrorKind::Schema,
                 "cannot parse integer from empty string"},
        ReadCase{"binary_parts", "fixed_size_binary:2:3", ErrorKind::Schema,
                 "Unsupported logical type: fixed_size_binary:2:3"},
        ReadCase{"binary_negative", "fixed_size_binary:-2", ErrorKind::Schema,
                 "Unsupported logical type: fixed_size_binary:-2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogicalType, ItemNameAndNullabilityAreNotWritten) {
  // This item differs from the reader's defaults in both name and null flag, and both are lost:
  // what comes back is a nullable `item`. Code that needs them must keep them outside the logical
  // type.
  auto named = arrow::fixed_size_list(arrow::field("v", arrow::float32(), false), 4);
  ASSERT_OK_AND_ASSIGN(auto logical, LogicalType::from_arrow(*named));
  EXPECT_EQ(logical.text(), "fixed_size_list:float:4");
  ASSERT_OK_AND_ASSIGN(auto back, logical.to_arrow());
  const auto& item = static_cast<const arrow::FixedSizeListType&>(*back).value_field();
  EXPECT_EQ(item->name(), "item");
  EXPECT_TRUE(item->nullable());
}

TEST(LogicalType, ADashZoneAndAnyFourthDictionaryPartReadAsTheFixedForms) {
  // The dash is turned back into Arrow's empty time zone; it must not end up as a zone called `-`.
  ASSERT_OK_AND_ASSIGN(auto ts, LogicalType("timestamp:ms:-").to_arrow());
  EXPECT_EQ(static_cast<const arrow::TimestampType&>(*ts).timezone(), "");
  // The last part is not interpreted: `true` gives the same dictionary type as `false`, one that
  // is not ordered.
  ASSERT_OK_AND_ASSIGN(auto dict_true, LogicalType("dict:string:int32:true").to_arrow());
  EXPECT_TRUE(dict_true->Equals(arrow::dictionary(arrow::int32(), arrow::utf8())));
}

// The fixed-size list itself could be written; it is refused because of its item. In the loop just
// the start of the message is checked, and the rendering of the type is checked for one of them
// below.
TEST(LogicalType, UnsupportedArrowTypesAreRefusedWithTheirRendering) {
  for (const auto& type : {arrow::map(arrow::utf8(), arrow::int32()), arrow::month_interval(),
                           arrow::sparse_union({arrow::field("a", arrow::int32())}),
                           item_list(arrow::month_interval(), 2)}) {
    auto result = LogicalType::from_arrow(*type);
    ASSERT_FALSE(result.has_value()) << type->ToString();
    EXPECT_EQ(result.error().kind(), ErrorKind::Schema);
    EXPECT_EQ(result.error().message().rfind("Unsupported data type: ", 0), 0u);
  }
  EXPECT_EQ(LogicalType::from_arrow(*arrow::month_interval()).error().message(),
            "Unsupported data type: " + arrow::month_interval()->ToString());
}

TEST(LogicalType, DisplayAndDebugForms) {
  const LogicalType t("fixed_size_list:float:3");
  EXPECT_EQ(t.to_string(), "fixed_size_list:float:3");
  // The debug form puts the text in quotes, so a quote inside it has to be escaped.
  EXPECT_EQ(LogicalType("a\"b").debug(), "LogicalType(\"a\\\"b\")");
}

// A unit must match as a whole: `m` is refused and not taken as the start of `ms`. The error has
// kind Arrow, the same kind that a timestamp with a bad unit gives.
TEST(ParseTimeUnit, KnowsTheFourUnits) {
  EXPECT_EQ(*parse_timeunit("s"), arrow::TimeUnit::SECOND);
  EXPECT_EQ(*parse_timeunit("ms"), arrow::TimeUnit::MILLI);
  EXPECT_EQ(*parse_timeunit("us"), arrow::TimeUnit::MICRO);
  EXPECT_EQ(*parse_timeunit("ns"), arrow::TimeUnit::NANO);
  auto bad = parse_timeunit("m");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::Arrow);
  EXPECT_EQ(bad.error().message(), "Unsupported TimeUnit: m");
}

// Either `value` is set, or `error` holds the message expected for a refused text.
struct IntCase {
  const char* name;
  std::string text;
  std::optional<int> value;
  std::string_view error;
};

// int8 is small enough to reach both limits, -128 and 127, with short texts.
class ParseInt8 : public ::testing::TestWithParam<IntCase> {};

// The reason for a failure is delivered through the `error` pointer, since an empty optional
// cannot tell it.
TEST_P(ParseInt8, ReadsDigitsLeftToRight) {
  std::string_view error;
  const auto value = parse_int<std::int8_t>(GetParam().text, &error);
  if (GetParam().value) {
    ASSERT_TRUE(value.has_value()) << error;
    EXPECT_EQ(*value, *GetParam().value);
  } else {
    EXPECT_FALSE(value.has_value());
    EXPECT_EQ(error, GetParam().error);
  }
}

// The first problem from the left decides. In `999a`, 99 still fits but 99 * 10 + 9 = 999 does
// not, so the overflow is reported before the letter is reached. A sign with no digits is an
// invalid digit, not an empty text, and a leading space is not skipped. -128 must be read although
// 128 does not fit, so an int8 cannot hold its positive form before the sign is applied.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseInt8,
    ::testing::Values(IntCase{"zero", "0", 0, {}}, IntCase{"plus", "+12", 12, {}},
                      IntCase{"min", "-128", -128, {}}, IntCase{"max", "127", 127, {}},
                      IntCase{"empty", "", std::nullopt, kIntEmpty},
                      IntCase{"sign_only", "-", std::nullopt, kIntInvalidDigit},
                      IntCase{"letter", "1a", std::nullopt, kIntInvalidDigit},
                      IntCase{"space", " 1", std::nullopt, kIntInvalidDigit},
                      IntCase{"too_large", "128", std::nullopt, kIntTooLarge},
                      IntCase{"too_small", "-129", std::nullopt, kIntTooSmall},
                      IntCase{"overflow_before_bad_digit", "999a", std::nullopt, kIntTooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseInt, UnsignedRefusesAMinusSign) {
  std::string_view error;
  // For an unsigned type the minus is a character that may not occur, so the error is an invalid
  // digit and not a number that is too small.
  EXPECT_FALSE(parse_int<std::uint8_t>("-1", &error).has_value());
  EXPECT_EQ(error, kIntInvalidDigit);
  EXPECT_EQ(*parse_int<std::uint8_t>("255", &error), 255);
}

TEST(Dictionary, EqualityLooksAtTheValuesAlone) {
  const Dictionary none_a;
  const Dictionary none_b;
  // A dictionary without values equals nothing, not even itself, so `==` cannot be used to ask
  // whether two unloaded records match. The comparison of fields treats that case the other way
  // and accepts two unloaded dictionaries.
  EXPECT_FALSE(none_a == none_b);
  EXPECT_FALSE(none_a == none_a);
  // `x` and `y` differ in offset and length but hold the same values, so they are equal. `x` and
  // `z` share both numbers and differ in one value, so they are not.
  const Dictionary x{1, 2, vrell_arrow::testing::strings({"a", "b"})};
  const Dictionary y{9, 9, vrell_arrow::testing::strings({"a", "b"})};
  const Dictionary z{1, 2, vrell_arrow::testing::strings({"a", "c"})};
  EXPECT_TRUE(x == y);
  EXPECT_FALSE(x == z);
  EXPECT_FALSE(x == none_a);
  EXPECT_EQ(none_a.debug(), "Dictionary { offset: 0, length: 0, values: None }");
}

}  // namespace
}  // namespace vrell_core::datatypes
