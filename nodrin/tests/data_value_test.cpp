/*
 * Checks how the text of a value turns into a DataValue and back into readable text. Defaults go
 * through the whole graph parser: a one-node graph is built around the text, parsed, and the
 * default of its single input is taken out. The other tests call the RFC 3339 reader, the string
 * conversion and the quoting function directly.
 */
#include "nodrin/data_value.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "nodrin/graph.hpp"
#include "nodrin/quote.hpp"
#include "platform/testing/assert.hpp"

namespace {

using nodrin::DataValue;
using nodrin::ValueMap;

// A graph whose one input carries `value` as its default.
std::string with_default(const std::string& value) {
  // The value is pasted in as raw YAML, so a case can carry tags, quotes or lists, and an empty
  // text leaves the key without a value. It must fit on one line to keep the indentation valid.
  return fmt::format(
      "name: g\ndescription: d\nnodes:\n  - id: a\n    dependencies: []\n    inputs:\n"
      "      - name: n\n        type: String\n        default: {}\n    outputs: []\n"
      "    action: act\n    failure: f\n    onfailure: true\n    description: d\n"
      "    timeout: 1\n    try_count: 1\n",
      value);
}

// Has three outcomes: an error when the graph does not parse, an empty optional when the input has
// no default, and otherwise the value.
nodrin::Result<std::optional<DataValue>> parse_default(const std::string& value) {
  auto graph = nodrin::parse_graph_yaml(with_default(value));
  if (!graph) return std::unexpected(graph.error());
  return graph->nodes.at(0).inputs.at(0).default_value;
}

// Counts from the Unix epoch; utc(1709251199, 123456789) is 2024-02-29T23:59:59.123456789Z.
nodrin::DateTime utc(std::int64_t seconds, std::int64_t nanos = 0) {
  return nodrin::DateTime(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
}

struct ValueCase {
  std::string name;
  std::string yaml;
  std::optional<DataValue> expected;
  friend void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }
};

class DefaultValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(DefaultValues, ReadAsTheirTaggedVariant) {
  ASSERT_OK_AND_ASSIGN(auto value, parse_default(GetParam().yaml));
  EXPECT_EQ(value, GetParam().expected);
}

// The tag picks the variant: !Float 3 is 3.0, and a quoted '42' under !String stays text. List
// items are bare, while entries of an !Object carry their own tags, apart from a plain Null. A
// tagged !Null is a value that holds Null, but an untagged one means no default. The offset -08:00
// moves 16:39:57 to 00:39:57 UTC on the next day.
INSTANTIATE_TEST_SUITE_P(
    Tags, DefaultValues,
    ::testing::Values(
        ValueCase{"Integer", "!Integer -42", DataValue(std::int64_t{-42})},
        ValueCase{"IntegerHex", "!Integer 0x1F", DataValue(std::int64_t{31})},
        ValueCase{"Float", "!Float 2.5e1", DataValue(25.0)},
        ValueCase{"FloatFromInteger", "!Float 3", DataValue(3.0)},
        ValueCase{"String", "!String hello world", DataValue("hello world")},
        ValueCase{"StringQuoted", "!String '42'", DataValue("42")},
        ValueCase{"StringEmpty", "!String", DataValue("")},
        ValueCase{"Bool", "!Bool True", DataValue(true)},
        ValueCase{"VecString", "!VecString [a, 'b c']",
                  DataValue(std::vector<std::string>{"a", "b c"})},
        ValueCase{"VecInt", "!VecInt [1, -2, 3]", DataValue(std::vector<std::int64_t>{1, -2, 3})},
        ValueCase{"VecFloat", "!VecFloat [1, 2.5]", DataValue(std::vector<double>{1.0, 2.5})},
        ValueCase{"Object", "!Object {a: !Integer 1, b: Null, c: !Object {d: !String x}}",
                  DataValue(ValueMap{{"a", DataValue(std::int64_t{1})},
                                     {"b", DataValue(nodrin::Null{})},
                                     {"c", DataValue(ValueMap{{"d", DataValue("x")}})}})},
        ValueCase{"NullTagged", "!Null", DataValue(nodrin::Null{})},
        ValueCase{"NullTaggedTilde", "!Null ~", DataValue(nodrin::Null{})},
        ValueCase{"DateTimeWithOffset", "!DateTime 1996-12-19T16:39:57-08:00",
                  DataValue(utc(851042397))},
        ValueCase{"DateTimeFraction", "!DateTime 2024-02-29T23:59:59.123456789Z",
                  DataValue(utc(1709251199, 123456789))},
        ValueCase{"UntaggedNullWord", "Null", std::nullopt},
        ValueCase{"UntaggedTilde", "~", std::nullopt},
        ValueCase{"UntaggedEmpty", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

class BadDefaultValues : public ::testing::TestWithParam<std::string> {};

// The error must give the path to the key, with indexes counted from 0, so that a user can find
// the bad default in a large file.
TEST_P(BadDefaultValues, FailTheParseNamingTheKey) {
  auto value = parse_default(GetParam());
  ASSERT_FALSE(value.has_value()) << GetParam();
  EXPECT_THAT(value.error().message(), ::testing::HasSubstr("nodes[0].inputs[0].default"));
}

// 9223372036854775808 is one more than a signed 64-bit integer holds. The two bad dates lack an
// offset and name a day that does not exist. Tags are case-sensitive, and an untagged value other
// than null is refused.
INSTANTIATE_TEST_SUITE_P(Tags, BadDefaultValues,
                         ::testing::Values("!Integer abc", "!Integer 9223372036854775808",
                                           "!Integer 1.5", "!Float inf", "!Bool yes",
                                           "!DateTime 2024-01-01T00:00:00",
                                           "!DateTime 2024-02-30T00:00:00Z", "!Null value",
                                           "!VecInt [1, x]", "!VecString [[a]]", "!Object {a: 1}",
                                           "!Object [a]", "plain", "'quoted'", "[1, 2]",
                                           "!integer 1"));

// 23:59:60 on the last day of 2016 becomes 2017-01-01T00:00:00Z, which is 1483228800. The year
// 2500 is well-formed but refused; a 64-bit count of nanoseconds from 1970 ends in 2262.
TEST(Rfc3339, LeapSecondFoldsOntoTheNextSecond) {
  ASSERT_OK_AND_ASSIGN(auto leap, nodrin::parse_rfc3339("2016-12-31T23:59:60Z"));
  EXPECT_EQ(leap, utc(1483228800));
  EXPECT_FALSE(nodrin::parse_rfc3339("2500-01-01T00:00:00Z").has_value());
}

// Nothing is converted to text: the integer 1 does not become "1", and a list of one string is not
// unwrapped.
TEST(Convertible, OnlyStringYieldsText) {
  using Text = nodrin::Convertible<std::string>;
  EXPECT_EQ(Text::from_value(DataValue("/home/a")), "/home/a");
  EXPECT_EQ(Text::from_value(DataValue(std::int64_t{1})), std::nullopt);
  EXPECT_EQ(Text::from_value(DataValue(std::vector<std::string>{"x"})), std::nullopt);
  EXPECT_EQ(Text::from_value(DataValue(nodrin::Null{})), std::nullopt);
}

struct QuoteCase {
  std::string name;
  std::string input;
  std::string quoted;
  friend void PrintTo(const QuoteCase& c, std::ostream* out) { *out << c.name; }
};

class Quoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(Quoting, EscapesSpecialCharactersAndInvalidBytes) {
  EXPECT_EQ(nodrin::quoted(GetParam().input), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Quoting,
    ::testing::Values(
        QuoteCase{"Plain", "/tmp/a b", "\"/tmp/a b\""},
        QuoteCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        QuoteCase{"Controls", "a\nb\tc\x01", "\"a\\nb\\tc\\u{1}\""},
        QuoteCase{"MultiByte", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        QuoteCase{"Latin1Byte", "caf\xE9.txt", "\"caf\\xE9.txt\""},
        QuoteCase{"TruncatedSequence", "a\xE2\x82", "\"a\\xE2\\x82\""},
        QuoteCase{"Surrogate", "\xED\xA0\x80", "\"\\xED\\xA0\\x80\""},
        QuoteCase{"Overlong", "\xC0\xAF", "\"\\xC0\\xAF\""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
