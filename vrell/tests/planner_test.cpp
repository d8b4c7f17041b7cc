/*
 * Checks how SQL text turns into query expressions, mostly by comparing the printed form of the
 * result, which shows the type of each literal as well as the shape of the tree. Tables of cases
 * drive one shared planner over a fixed schema through filters, cast types, bare literals and
 * trailing text, with the refusals checked by their messages. Parsing comes first and accepts
 * unknown columns; the later tests pass parsed expressions on to constant folding, physical
 * planning and filter plans, where columns and argument types are checked. A new column or type
 * rule therefore usually needs a case in the table for its stage.
 */
#include "vrell/io/exec/planner.hpp"

#include <arrow/api.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell/io/exec/planner_functions.hpp"

namespace vrell::io::exec::planner {
namespace {

// The columns differ in type so that each case can show which type a literal takes on. `name` and
// `Name` differ only in case: an unquoted Name is folded to the first, while one in backticks
// reaches the second.
std::shared_ptr<arrow::Schema> test_schema() {
  // A struct inside a struct, which gives the three-part path st.b.c.
  auto inner = arrow::struct_({arrow::field("c", arrow::int64())});
  return arrow::schema({
      arrow::field("age", arrow::int32()),
      arrow::field("id", arrow::uint64()),
      arrow::field("x", arrow::int64()),
      arrow::field("x16", arrow::int16()),
      arrow::field("f", arrow::float32()),
      arrow::field("d", arrow::date32()),
      arrow::field("ts", arrow::timestamp(arrow::TimeUnit::MICRO)),
      arrow::field("s", arrow::large_utf8()),
      arrow::field("name", arrow::utf8()),
      arrow::field("Name", arrow::utf8()),
      arrow::field("b", arrow::boolean()),
      arrow::field("st",
                   arrow::struct_({arrow::field("a", arrow::int32()), arrow::field("b", inner)})),
      arrow::field("vec", arrow::fixed_size_list(arrow::field("item", arrow::float32(), true), 4)),
  });
}

// Built on first use and then shared by the tests, which see it only as const. Tests that need
// other columns make a planner of their own.
const Planner& planner() {
  static const Planner p(test_schema());
  return p;
}

// `expr` is the printed tree, not SQL to be parsed again: "age > 30" is expected as "age >
// Int32(30)".
struct FilterCase {
  const char* name;
  const char* filter;
  const char* expr;
};

class ParseFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ParseFilterTest, GivesTheExpression) {
  // Parsing doesn't require the column to exist: "missing > 1" is accepted and its literal stays
  // Int64, as there is no column type to follow. optimize_expr is where such a column is refused.
  ASSERT_OK_AND_ASSIGN(auto e, planner().parse_filter(GetParam().filter));
  // Redundant parentheses and comments leave no trace in the printed form. A regexp_match that is
  // the whole filter gains IS NOT NULL to make it a condition, while one inside an AND is left as
  // it is.
  EXPECT_EQ(e.to_string(), GetParam().expr);
}

// A literal compared with a plain column or struct field takes that column's type, on either side:
// "30 < age" gives Int32(30), and "x16 > 1 + 2" types both literals as Int16. When the left side
// is computed, as in "age + 1 > 30", the literals stay Int64. NOT is not looked into, so "NOT age
// > 3000000000" keeps an Int64 literal that the same comparison without NOT would refuse. Typed
// dates become casts of text. Double quotes mark text, not a column name.
INSTANTIATE_TEST_SUITE_P(
    SqlForms, ParseFilterTest,
    ::testing::Values(
        FilterCase{"Greater", "age > 30", "age > Int32(30)"},
        FilterCase{"LiteralFirst", "30 < age", "Int32(30) < age"},
        FilterCase{"DoubleEquals", "age == 30", "age = Int32(30)"},
        FilterCase{"TripleEquals", "age === 30", "age = Int32(30)"},
        FilterCase{"NotEquals", "age != 30 OR age <> 31", "age != Int32(30) OR age != Int32(31)"},
        FilterCase{"FoldsUnquoted", "Name = 'x'", "name = Utf8(\"x\")"},
        FilterCase{"BacktickKeepsCase", "`Name` = 'x'", "Name = Utf8(\"x\")"},
        FilterCase{"DoubleQuotesAreText", "name = \"x\"", "name = Utf8(\"x\")"},
        FilterCase{"IsNotFalse", "b IS NOT FALSE", "b IS NOT FALSE"},
        FilterCase{"IsTrueAndNull", "b IS TRUE AND name IS NULL", "b IS TRUE AND name IS NULL"},
        FilterCase{"InList", "id IN (1, 2)", "id IN ([UInt64(1), UInt64(2)])"},
        FilterCase{"NotInList", "id NOT IN (1)", "id NOT IN ([UInt64(1)])"},
        FilterCase{"Like", "name LIKE 'a%'", "name LIKE Utf8(\"a%\")"},
        FilterCase{"NotILikeEscape", "name NOT ILIKE 'A!%' ESCAPE '!'",
                   "name NOT ILIKE Utf8(\"A!%\") ESCAPE '!'"},
        FilterCase{"NotIsNotDescended", "NOT age > 3000000000", "NOT (age > Int64(3000000000))"},
        FilterCase{"StructField", "st.a = 1", "st.a = Int32(1)"},
        FilterCase{"NestedStructField", "st.b.c > 1", "st.b.c > Int64(1)"},
        FilterCase{"Cast", "CAST(age AS BIGINT) > 1", "CAST(age AS Int64) > Int64(1)"},
        FilterCase{"ColumnArithmeticUnchanged", "age + 1 > 30", "age + Int64(1) > Int64(30)"},
        FilterCase{"ArithmeticRightSide", "x16 > 1 + 2", "x16 > Int16(1) + Int16(2)"},
        FilterCase{"NegativeInteger", "x = -5", "x = Int64(-5)"},
        FilterCase{"NegativeFloat", "f = -2.5", "f = Float32(-2.5)"},
        FilterCase{"NegatedColumn", "-age < 5", "(- age) < Int64(5)"},
        FilterCase{"IntegerToFloat", "f = 1", "f = Float32(1.0)"},
        FilterCase{"LargeUtf8", "s = 'a'", "s = LargeUtf8(\"a\")"},
        FilterCase{"TypedDate", "d = date '2024-01-01'",
                   "d = CAST(Utf8(\"2024-01-01\") AS Date32)"},
        FilterCase{"TypedTimestamp", "ts > timestamp '2024-01-01 10:00:00'",
                   "ts > CAST(Utf8(\"2024-01-01 10:00:00\") AS Timestamp(Microsecond, None))"},
        FilterCase{"Modulo", "age % 2 = 1", "age % Int64(2) = Int64(1)"},
        FilterCase{"Concat", "name || 'x' = 'ax'", "name || Utf8(\"x\") = Utf8(\"ax\")"},
        FilterCase{"Parentheses", "((age > 1))", "age > Int32(1)"},
        FilterCase{"RegexpMatchMadeBoolean", "regexp_match(name, 'a.*')",
                   "regexp_match(name, Utf8(\"a.*\")) IS NOT NULL"},
        FilterCase{"RegexpMatchInsideAnd", "regexp_match(name, 'a') AND x = 1",
                   "regexp_match(name, Utf8(\"a\")) AND x = Int64(1)"},
        FilterCase{"IsValid", "is_valid(name)", "name IS NOT NULL"},
        FilterCase{"EngineFunction", "lower(name) = 'a'", "lower(name) = Utf8(\"a\")"},
        FilterCase{"TrailingComment", "age > 1 -- the adults", "age > Int32(1)"},
        FilterCase{"VectorLiteral", "vec = [1, 2, 3, 4]",
                   "vec = FixedSizeList(Float32, 4)([1.0, 2.0, 3.0, 4.0])"},
        FilterCase{"UnknownColumnKept", "missing > 1", "missing > Int64(1)"}),
    [](const auto& info) { return std::string(info.param.name); });

// `message` need only occur somewhere in the error, so a case can leave out the prefix that names
// the kind of error.
struct ErrorCase {
  const char* name;
  const char* filter;
  const char* message;  // a part of the error's text
};

class ParseFilterErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseFilterErrorTest, Refuses) {
  auto r = planner().parse_filter(GetParam().filter);
  // If the filter is accepted after all, the failure prints the expression it gave.
  ASSERT_FALSE(r.has_value()) << r->to_string();
  EXPECT_THAT(r.error().to_string(), ::testing::HasSubstr(GetParam().message));
}

// The message quotes the smallest refused part, not the whole filter: "CASE WHEN b THEN 1 END = 1"
// names only the CASE. Literals that don't fit the column are refused instead of wrapped or
// rounded: 3000000000 is above the Int32 maximum of 2147483647, and 1.5 is no Int64. In "[-1, 2]"
// the minus is an operator on 1, so the array doesn't consist of literals alone. Only the
// lower-case spelling of is_valid is the null check; IS_VALID is looked up as an ordinary function
// and not found.
INSTANTIATE_TEST_SUITE_P(
    Unsupported, ParseFilterErrorTest,
    ::testing::Values(
        ErrorCase{"Between", "x BETWEEN 1 AND 3",
                  "Expression 'x BETWEEN 1 AND 3' is not supported SQL in vrell"},
        ErrorCase{"Case", "CASE WHEN b THEN 1 END = 1",
                  "Expression 'CASE WHEN b THEN 1 END' is not supported SQL in vrell"},
        ErrorCase{"IsUnknown", "b IS UNKNOWN", "Expression 'b IS UNKNOWN' is not supported"},
        ErrorCase{"DistinctFrom", "x IS DISTINCT FROM age",
                  "'x IS DISTINCT FROM age' is not supported"},
        ErrorCase{"InSubquery", "x IN (SELECT 1)", "'x IN (SELECT 1)' is not supported"},
        ErrorCase{"SimilarTo", "name SIMILAR TO 'a'", "'name SIMILAR TO 'a'' is not supported"},
        ErrorCase{"RLike", "name RLIKE 'a'", "'name RLIKE 'a'' is not supported"},
        ErrorCase{"Any", "x = ANY(age)", "'x = ANY(age)' is not supported"},
        ErrorCase{"TryCast", "TRY_CAST(x AS INT) = 1", "'TRY_CAST(x AS INT)' is not supported"},
        ErrorCase{"AtTimeZone", "ts AT TIME ZONE 'UTC' = ts",
                  "'ts AT TIME ZONE 'UTC'' is not supported"},
        ErrorCase{"Extract", "EXTRACT(year FROM d) = 1", "'EXTRACT(year FROM d)' is not supported"},
        ErrorCase{"Ceil", "CEIL(f) = 1", "'CEIL(f)' is not supported"},
        ErrorCase{"Floor", "FLOOR(f) = 1", "'FLOOR(f)' is not supported"},
        ErrorCase{"Position", "POSITION('a' IN name) = 1",
                  "'POSITION('a' IN name)' is not supported"},
        ErrorCase{"Substring", "SUBSTRING(name FROM 1) = 'a'",
                  "'SUBSTRING(name FROM 1)' is not supported"},
        ErrorCase{"Trim", "TRIM(name) = 'a'", "'TRIM(name)' is not supported"},
        ErrorCase{"Overlay", "OVERLAY(name PLACING 'a' FROM 1) = 'a'",
                  "is not supported SQL in vrell"},
        ErrorCase{"Collate", "name COLLATE de = 'a'", "'name COLLATE de' is not supported"},
        ErrorCase{"Exists", "EXISTS (SELECT 1)", "'EXISTS (SELECT 1)' is not supported"},
        ErrorCase{"Tuple", "(x, 1) = (1, 1)", "'(x, 1)' is not supported"},
        ErrorCase{"Subscript", "vec[1] = 1", "'vec[1]' is not supported"},
        ErrorCase{"Json", "name -> 'a' = 1", "'name -> 'a'' is not supported"},
        ErrorCase{"Interval", "d > INTERVAL '1' DAY", "'INTERVAL '1' DAY' is not supported"},
        ErrorCase{"Wildcard", "*", "Expression '*' is not supported SQL in vrell"},
        ErrorCase{"Spaceship", "age <=> x", "Operator <=> is not supported"},
        ErrorCase{"Xor", "b XOR b", "Operator XOR is not supported"},
        ErrorCase{"Bitwise", "x & 1 = 1", "Operator & is not supported"},
        ErrorCase{"RegexOperator", "name ~ 'a'", "Operator ~ is not supported"},
        ErrorCase{"UnaryPlus", "x = +5", "Unary operator 'Plus' is not supported"},
        ErrorCase{"Union", "x = 1 UNION SELECT 2", "Filter is not valid: x = 1 UNION SELECT 2"},
        ErrorCase{"EscapedString", "name = E'a'", "Literal E'a' is not supported in vrell"},
        ErrorCase{"HexString", "name = X'ff'", "Literal X'ff' is not supported in vrell"},
        ErrorCase{"Placeholder", "x = $1", "Literal $1 is not supported in vrell"},
        ErrorCase{
            "Int32Overflow", "age > 3000000000",
            "Received literal Int64(3000000000) and could not convert to literal of type 'Int32'"},
        ErrorCase{"NegativeUnsigned", "id = -1",
                  "Received literal Int64(-1) and could not convert to literal of type 'UInt64'"},
        ErrorCase{"FloatToInteger", "x = 1.5",
                  "Received literal Float64(1.5) and could not convert to literal of type 'Int64'"},
        ErrorCase{"TextToDate", "d = '2024-01-01'",
                  "Received literal Utf8(\"2024-01-01\") and could not convert to literal of type "
                  "'Date32'"},
        ErrorCase{"InListItem", "age IN (1, 3000000000)", "Received literal Int64(3000000000)"},
        ErrorCase{
            "MixedArray", "vec = [1, 2.5]",
            "Array expressions must have a consistent datatype. Expected: Int64, got: Float64"},
        ErrorCase{"ArrayOfExpressions", "vec = [-1, 2]",
                  "Only arrays of literals are supported in vrell."},
        ErrorCase{"IsValidArity", "is_valid(a, b)", "is_valid only support 1 args, got 2"},
        ErrorCase{"IsValidWildcard", "is_valid(*)", "Unsupported function args: Unnamed(Wildcard)"},
        ErrorCase{"UnknownFunction", "no_such(x)", "Planning error: Invalid function 'no_such'"},
        ErrorCase{"IsValidUpperCase", "IS_VALID(name)", "Invalid function 'is_valid'"},
        ErrorCase{"InnerTable", "abs((SELECT a FROM other)) = 1",
                  "Not implemented: Attempt to reference inner table other not supported"},
        ErrorCase{"ParseError", "x = ", "sql parser error: Expected: an expression, found: EOF"},
        ErrorCase{"TrailingGarbage", "x = 1 y",
                  "Filter is not valid: x = 1 y (the condition ends before 'y')"},
        ErrorCase{"Unterminated", "name = 'abc", "Unterminated string literal"}),
    [](const auto& info) { return std::string(info.param.name); });

// Input far too deep must give an error instead of exhausting the stack.
TEST(ParseFilterErrorTest, NestingLimitIsAClearError) {
  std::string deep;
  // 20000 opening parentheses around one column, closed properly, so that depth is the only thing
  // wrong with the text.
  for (int i = 0; i < 20000; ++i) deep += "(";
  deep += "x";
  for (int i = 0; i < 20000; ++i) deep += ")";
  EXPECT_ERROR_CONTAINS(planner().parse_filter(deep), "nests more than 500 levels deep");
  // A chain of ORs looks flat but nests to the left, as each OR takes everything before it as its
  // left operand. 20000 terms thus pass the limit without a single parenthesis.
  std::string chain = "x = 0";
  for (int i = 1; i < 20000; ++i) chain += " OR x = " + std::to_string(i);
  EXPECT_ERROR_CONTAINS(planner().parse_filter(chain), "nests more than 500 levels deep");
  // 300 terms make 299 ORs, which stays under the limit of 500, so long but reasonable filters
  // must still parse.
  std::string ok = "x = 0";
  for (int i = 1; i < 300; ++i) ok += " OR x = " + std::to_string(i);
  ASSERT_OK(planner().parse_filter(ok));
}

// `arrow` has two readings, chosen by `ok`: the type's printed name if the cast is accepted,
// otherwise text that the error must contain.
struct TypeCase {
  const char* sql;
  const char* arrow;  // the planned cast's target, or a part of the error
  bool ok;
};

class ParseTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ParseTypeTest, MapsCastTargets) {
  // The type is tested inside a cast of `age`, through parse_expr because a cast alone is not a
  // condition.
  auto r = planner().parse_expr(std::string("CAST(age AS ") + GetParam().sql + ")");
  if (GetParam().ok) {
    ASSERT_OK_AND_ASSIGN(auto e, std::move(r));
    EXPECT_EQ(e.to_string(), std::string("CAST(age AS ") + GetParam().arrow + ")");
  } else {
    EXPECT_ERROR_CONTAINS(r, GetParam().arrow);
  }
}

// The precision of FLOAT is ignored, so FLOAT(53) is still Float32. Time precision is accepted as
// 0, 3, 6 or 9, for seconds down to nanoseconds, and DATETIME without one means microseconds.
// Decimals need both precision and scale, with precision from 1 to 38; 300 must appear in the
// error as written, not cut down to eight bits. "TIMESTAMP(5) WITHOUT TIME ZONE" has two faults,
// and the expected message shows that the zone clause is refused before the precision is looked
// at.
INSTANTIATE_TEST_SUITE_P(
    CastTypes, ParseTypeTest,
    ::testing::Values(
        TypeCase{"TINYINT", "Int8", true}, TypeCase{"TINYINT UNSIGNED", "UInt8", true},
        TypeCase{"SMALLINT", "Int16", true}, TypeCase{"SMALLINT UNSIGNED", "UInt16", true},
        TypeCase{"INT", "Int32", true}, TypeCase{"INTEGER", "Int32", true},
        TypeCase{"INT UNSIGNED", "UInt32", true}, TypeCase{"INTEGER UNSIGNED", "UInt32", true},
        TypeCase{"BIGINT", "Int64", true}, TypeCase{"BIGINT UNSIGNED", "UInt64", true},
        TypeCase{"FLOAT", "Float32", true}, TypeCase{"FLOAT(53)", "Float32", true},
        TypeCase{"DOUBLE", "Float64", true}, TypeCase{"BOOLEAN", "Boolean", true},
        TypeCase{"STRING", "Utf8", true}, TypeCase{"BINARY", "Binary", true},
        TypeCase{"DATE", "Date32", true}, TypeCase{"DECIMAL(10, 2)", "Decimal128(10, 2)", true},
        TypeCase{"DECIMAL(38, -128)", "Decimal128(38, -128)", true},
        TypeCase{"DATETIME", "Timestamp(Microsecond, None)", true},
        TypeCase{"DATETIME(0)", "Timestamp(Second, None)", true},
        TypeCase{"TIMESTAMP(3)", "Timestamp(Millisecond, None)", true},
        TypeCase{"TIMESTAMP(6)", "Timestamp(Microsecond, None)", true},
        TypeCase{"TIMESTAMP(9)", "Timestamp(Nanosecond, None)", true},
        TypeCase{
            "VARCHAR",
            "Unsupported data type: Varchar(None). Supported types: [\"int [unsigned]\", "
            "\"tinyint [unsigned]\", \"smallint [unsigned]\", \"bigint [unsigned]\", \"float\", "
            "\"double\", \"string\", \"binary\", \"date\", \"timestamp(precision)\", "
            "\"datetime(precision)\", \"decimal(precision,scale)\", \"boolean\"]",
            false},
        TypeCase{"TEXT", "Unsupported data type: Text.", false},
        TypeCase{"DOUBLE PRECISION", "Unsupported data type: DoublePrecision.", false},
        TypeCase{"BOOL", "Unsupported data type: Bool.", false},
        TypeCase{"INT8", "Unsupported data type: Int8(None).", false},
        TypeCase{"TIME", "Unsupported data type: Time(None, None).", false},
        TypeCase{"DECIMAL", "Must provide precision and scale for decimal: None", false},
        TypeCase{"DECIMAL(10)", "Must provide precision and scale for decimal: Precision(10)",
                 false},
        TypeCase{"DECIMAL(39, 2)", "Decimal precision must be between 1 and 38", false},
        TypeCase{"DECIMAL(0, 0)", "Decimal precision must be between 1 and 38", false},
        TypeCase{"DECIMAL(10, 128)", "scale between -128 and 127, got DECIMAL(10, 128)", false},
        TypeCase{"DECIMAL(300, 2)", "got DECIMAL(300, 2)", false},
        TypeCase{"TIMESTAMP(5)", "Unsupported datetime resolution: Some(5)", false},
        TypeCase{"DATETIME(2)", "Unsupported datetime resolution: Some(2)", false},
        TypeCase{"TIMESTAMP WITH TIME ZONE", "Timezone not supported in timestamp", false},
        TypeCase{"TIMESTAMP(5) WITHOUT TIME ZONE", "Timezone not supported in timestamp", false},
        TypeCase{"TIMESTAMPTZ", "Timezone not supported in timestamp", false}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so other characters are
      // replaced: "DECIMAL(10, 2)" becomes DECIMAL_10__2_. Two types that differ only in
      // punctuation would get the same name, and names must be unique within the suite.
      std::string n;
      // The cast to unsigned char matters because isalnum is undefined for negative values other
      // than EOF, which a plain char can hold.
      for (char c : std::string(info.param.sql))
        n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

// Here the text is a bare value with no column beside it, so `expr` shows the type a literal has
// by default.
struct ValueCase {
  const char* name;
  const char* text;
  const char* expr;
};

class ParseExprTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ParseExprTest, Literals) {
  ASSERT_OK_AND_ASSIGN(auto e, planner().parse_expr(GetParam().text));
  EXPECT_EQ(e.to_string(), GetParam().expr);
}

// Whole numbers are Int64 and numbers with a point or exponent Float64. 9223372036854775808 is one
// more than Int64 holds and falls back to Float64. The digits are typed before the minus is
// applied, so the negative minimum becomes Float64 too, although Int64 could hold it. An array
// takes its type from its first value: 2 in "[1.5, 2]" becomes 2.0, whereas "[1, 2.5]" is refused
// among the error cases above. NULL fits into an array of integers, and an empty array has the
// element type Null.
INSTANTIATE_TEST_SUITE_P(
    Values, ParseExprTest,
    ::testing::Values(
        ValueCase{"Integer", "1", "Int64(1)"}, ValueCase{"Float", "1.5", "Float64(1.5)"},
        ValueCase{"Exponent", "1e3", "Float64(1000.0)"},
        ValueCase{"TooBigForInt64", "9223372036854775808", "Float64(9.223372036854776e+18)"},
        ValueCase{"NegativeMinimum", "-9223372036854775808", "Float64(-9.223372036854776e+18)"},
        ValueCase{"SingleQuoted", "'it''s'", "Utf8(\"it's\")"},
        ValueCase{"DoubleQuoted", "\"a\"", "Utf8(\"a\")"},
        ValueCase{"True", "TRUE", "Boolean(true)"}, ValueCase{"Null", "NULL", "NULL"},
        ValueCase{"FloatArray", "[1.5, 2]", "List(Float64)([1.5, 2.0])"},
        ValueCase{"IntArrayWithNull", "[1, NULL]", "List(Int64)([1, NULL])"},
        ValueCase{"EmptyArray", "[]", "List(Null)([])"}),
    [](const auto& info) { return std::string(info.param.name); });

// `filter` picks the entry point and with it the wording expected in the error: "Filter" and
// "condition", or "Expression" and "expression".
struct TrailingCase {
  const char* name;
  bool filter;  // parse_filter, else parse_expr
  const char* text;
  const char* rest;  // what the error names as following the expression
};

class TrailingTextTest : public ::testing::TestWithParam<TrailingCase> {};

// Text after the expression is refused and named, never dropped.
TEST_P(TrailingTextTest, IsRefusedAndNamed) {
  const auto& c = GetParam();
  auto r = c.filter ? planner().parse_filter(c.text) : planner().parse_expr(c.text);
  ASSERT_FALSE(r.has_value()) << r->to_string();
  // The kind is checked as well as the text, so callers can tell bad input from a failure inside
  // the planner.
  EXPECT_EQ(r.error().kind(), vrell_core::error::ErrorKind::InvalidInput);
  // The whole message is compared, unlike in the error cases above. For "x = 1; " it must repeat
  // the text with its final blank, yet name just ";" as the rest.
  EXPECT_EQ(r.error().message(),
            fmt::format("{} is not valid: {} (the {} ends before '{}')",
                        c.filter ? "Filter" : "Expression", c.text,
                        c.filter ? "condition" : "expression", c.rest));
}

// The rest starts at the first token the expression can't use and runs to the end, so "ORDER BY
// age LIMIT 3" is named whole. A comma counts as such a token: a second filter must not be
// silently ignored.
INSTANTIATE_TEST_SUITE_P(
    Clauses, TrailingTextTest,
    ::testing::Values(TrailingCase{"Limit", true, "id > 5 LIMIT 1", "LIMIT 1"},
                      TrailingCase{"OrderByLimit", true, "age > 1 ORDER BY age LIMIT 3",
                                   "ORDER BY age LIMIT 3"},
                      TrailingCase{"GroupBy", true, "age > 1 GROUP BY age", "GROUP BY age"},
                      TrailingCase{"Union", true, "x = 1 UNION SELECT 2", "UNION SELECT 2"},
                      TrailingCase{"SecondFilter", true, "x = 1, x = 2", ", x = 2"},
                      TrailingCase{"Semicolon", true, "x = 1; ", ";"},
                      TrailingCase{"SecondExpression", false, "id + 1, id + 2", ", id + 2"},
                      TrailingCase{"Alias", false, "a AS b", "AS b"},
                      TrailingCase{"ExpressionLimit", false, "x LIMIT 1", "LIMIT 1"},
                      TrailingCase{"ExpressionFrom", false, "x FROM t", "FROM t"}),
    [](const auto& info) { return std::string(info.param.name); });

// parse_expr rejects "*" as not a valid expression, whereas parse_filter calls the same text
// unsupported SQL.
TEST(ParseExprTest, RefusesAliasesAndWildcards) {
  EXPECT_ERROR_CONTAINS(planner().parse_expr("a AS b"), "Expression is not valid: a AS b");
  EXPECT_ERROR_CONTAINS(planner().parse_expr("*"), "Expression is not valid: *");
}

TEST(CastListF16Test, ConvertsVectorColumns) {
  arrow::FloatBuilder values;
  // Eight values, 0 to 3.5 in steps of a half, make two vectors of length 4.
  for (int i = 0; i < 8; ++i) (void)values.Append(static_cast<float>(i) / 2);
  auto item = arrow::field("item", arrow::float32(), true);
  auto vec = std::make_shared<arrow::FixedSizeListArray>(arrow::fixed_size_list(item, 4), 2,
                                                         values.Finish().ValueOrDie());
  auto schema = arrow::schema({arrow::field("vec", vec->type())});
  // The shared schema has a `vec` column as well, but the physical expression is evaluated on a
  // batch, so the planner is built from that batch's own schema.
  const Planner p(schema);
  ASSERT_OK_AND_ASSIGN(auto e, p.parse_expr("_cast_list_f16(vec)"));
  ASSERT_OK_AND_ASSIGN(auto physical, p.create_physical_expr(e));
  // The result type is already known from planning, before any data is read; the evaluated array
  // must then agree with it.
  EXPECT_EQ(physical.type()->ToString(), "fixed_size_list<item: halffloat>[4]");
  auto batch = arrow::RecordBatch::Make(schema, 2, {vec});
  ASSERT_OK_AND_ASSIGN(auto out, physical.evaluate_array(*batch));
  const auto& list = static_cast<const arrow::FixedSizeListArray&>(*out);
  EXPECT_EQ(list.value_type()->id(), arrow::Type::HALF_FLOAT);
  // The cast changes only the element type. The child field must keep its name and stay nullable,
  // or the result would not match the planned type.
  EXPECT_TRUE(list.list_type()->value_field()->nullable());
  EXPECT_EQ(list.list_type()->value_field()->name(), "item");

  // parse_expr accepts `_cast_list_f16(age)`, so the value() call inside is expected to succeed;
  // the argument's type is refused when the physical expression is created.
  EXPECT_ERROR_CONTAINS(
      planner().create_physical_expr(planner().parse_expr("_cast_list_f16(age)").value()),
      "cast_list_f16 only supports FixedSizeList/List arguments");
  // A list of the wrong element type gets a different message from an argument that isn't a list
  // at all.
  auto ints = arrow::schema({arrow::field("v", arrow::list(arrow::int32()))});
  EXPECT_ERROR_CONTAINS(
      Planner(ints).create_physical_expr(Planner(ints).parse_expr("_cast_list_f16(v)").value()),
      "cast_list_f16 only supports list of float32 or float16");
  CastListF16Udf udf;
  // Calling the function directly skips the type check made during planning and reaches its own
  // refusal of scalar arguments.
  auto scalar = udf.invoke({arrow::Datum(std::make_shared<arrow::Int32Scalar>(1))});
  ASSERT_FALSE(scalar.has_value());
  EXPECT_EQ(scalar.error().to_string(),
            "Execution error: cast_list_f16 only supports array arguments");
  EXPECT_EQ(
      udf.debug(),
      "CastListF16Udf { signature: Signature { type_signature: Any(1), volatility: Immutable } }");
}

TEST(ColumnNamesTest, ListsEachColumnOnceSorted) {
  // The helper parses first, so the names come from the resolved expression and not from the raw
  // text.
  auto names = [](const char* filter) {
    return Planner::column_names_in_expr(planner().parse_filter(filter).value());
  };
  // A nested field is listed by its full path, "st.b.c", not by its root column.
  EXPECT_EQ(names("st.b.c > 1 AND x = 2"), (std::vector<std::string>{"st.b.c", "x"}));
  // The order is that of the text, not of first use or of the schema: x16 is written first but
  // comes last, after its prefix x.
  EXPECT_EQ(names("x16 + age > x"), (std::vector<std::string>{"age", "x", "x16"}));
  EXPECT_EQ(names("x = 1 OR x = 2"), (std::vector<std::string>{"x"}));
  // A filter made only of constants reads no column and gives an empty list.
  EXPECT_EQ(names("1 = 1"), (std::vector<std::string>{}));
}

TEST(OptimizeExprTest, FoldsConstantsAndChecksColumns) {
  // Both sides are literals, so the comparison folds to true without any row.
  ASSERT_OK_AND_ASSIGN(auto t, planner().optimize_expr(planner().parse_filter("1 = 1").value()));
  EXPECT_EQ(t.to_string(), "Boolean(true)");
  ASSERT_OK_AND_ASSIGN(
      auto kept, planner().optimize_expr(planner().parse_filter("age > 1 AND 1 = 1").value()));
  // A true operand of AND is dropped, which leaves the other condition alone instead of "age >
  // Int32(1) AND Boolean(true)".
  EXPECT_EQ(kept.to_string(), "age > Int32(1)");
  // Parsing lets the unknown column through, so the error asserted here comes from optimize_expr,
  // which resolves names against the schema.
  auto missing = planner().optimize_expr(planner().parse_filter("missing > 1").value());
  EXPECT_ERROR_CODE(missing, vrell_core::error::ErrorKind::IO);
  EXPECT_ERROR_CONTAINS(missing, "Schema error: No field named missing");
}

TEST(FilterPlanTest, SplitsOnlyWhenAsked) {
  auto filter = planner().parse_filter("x = 1 AND age > 2").value();
  int splits = 0;
  // Acts as an index that answers the x condition: it counts the call and gives back only the age
  // condition to be rechecked. It takes the literal from the right operand of the AND, so it works
  // only for a filter shaped like "x = 1 AND age > 2".
  IndexSplit split = [&](Expr f) {
    ++splits;
    return IndexedExpression{
        nullptr,
        platform::query::binary(platform::query::col("age"), platform::query::Operator::kGt,
                                f.as<platform::query::expr_node::Binary>()
                                    ->right.as<platform::query::expr_node::Binary>()
                                    ->right)};
  };
  // With the flag off the split must not be called at all, and the whole filter is left to be
  // checked on the rows, hence both columns.
  ASSERT_OK_AND_ASSIGN(auto plain, planner().create_filter_plan(filter, split, false));
  EXPECT_EQ(splits, 0);
  EXPECT_FALSE(plain.index_query);
  EXPECT_EQ(plain.refine_expr->to_string(), plain.full_expr->to_string());
  EXPECT_EQ(plain.refine_columns(), (std::vector<std::string>{"age", "x"}));
  // With the flag on the split is called once and only its remainder is refined, so x is no longer
  // among the columns to read for it. The full expression still holds both conditions.
  ASSERT_OK_AND_ASSIGN(auto indexed, planner().create_filter_plan(filter, split, true));
  EXPECT_EQ(splits, 1);
  EXPECT_EQ(indexed.refine_columns(), (std::vector<std::string>{"age"}));
  EXPECT_EQ(indexed.full_expr->to_string(), "x = Int64(1) AND age > Int32(2)");
  // A default plan has no refine expression; asking for its columns must give an empty list.
  EXPECT_TRUE(FilterPlan{}.refine_columns().empty());
}

}  // namespace
}  // namespace vrell::io::exec::planner
