/*
 * Checks the parser through its public functions, mostly by parsing a text and comparing a
 * rendering of the result with the expected one. Tables of cases feed the parameterized suites for
 * operator grouping, SQL rendering, data types, error messages, nesting depth and leading
 * expressions, while plain tests look into the fields of whole statements. The cases share no
 * state: each parses its own text with GenericDialect, so a row can be added or removed without
 * touching the others.
 */
#include "platform/sql/parser.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/sql/limits.hpp"
#include "platform/sql/tokenizer.hpp"
#include "platform/testing/assert.hpp"

namespace platform::sql {
namespace {

// The expression with every operator application in parentheses, to show how it was grouped.
std::string grouping(const Expr& e) {
  // Only the node types tested here get parentheses. Any other node falls through to its plain SQL
  // at the end, so operators inside a function call or under a cast show no grouping.
  if (const auto* b = e.as<node::BinaryOp>()) {
    return "(" + grouping(*b->left) + " " + symbol(b->op) + " " + grouping(*b->right) + ")";
  }
  if (const auto* u = e.as<node::UnaryOp>()) {
    return std::string("(") + debug_name(u->op) + " " + grouping(*u->expr) + ")";
  }
  if (const auto* i = e.as<node::Is>()) {
    // Cuts the operand's own SQL off the front of the whole and keeps the rest. For a = 1 IS NOT
    // TRUE the operand renders as a = 1, five characters, and the remainder is " IS NOT TRUE".
    // This relies on the rendering of an Is node beginning with its operand.
    return "(" + grouping(*i->expr) + e.to_sql().substr(i->expr->to_sql().size()) + ")";
  }
  if (const auto* b = e.as<node::Between>()) {
    return "(" + grouping(*b->expr) + " BETWEEN " + grouping(*b->low) + " AND " +
           grouping(*b->high) + ")";
  }
  return e.to_sql();
}

struct GroupingCase {
  // Becomes the last part of the test name through the lambda at the instantiation. GoogleTest
  // wants such names unique within the suite and made of letters, digits and underscores.
  const char* name;
  const char* text;
  // Unary operators appear under their debug names, so -a is written (Minus a) here.
  const char* grouped;
};

class ParseGroupingTest : public ::testing::TestWithParam<GroupingCase> {};

TEST_P(ParseGroupingTest, BindsByPrecedence) {
  ASSERT_OK_AND_ASSIGN(auto e, parse_expression(GenericDialect(), GetParam().text));
  EXPECT_EQ(grouping(*e), GetParam().grouped);
}

// Minus binds tighter than the multiplication after it, while NOT takes in the whole comparison
// that follows. Grouping to the left matters for the value: with 9, 4 and 2, (a - b) - c is 3 but
// a - (b - c) is 7.
INSTANTIATE_TEST_SUITE_P(
    Precedence, ParseGroupingTest,
    ::testing::Values(
        GroupingCase{"AndBeforeOr", "a OR b AND c", "(a OR (b AND c))"},
        GroupingCase{"NotOverComparison", "NOT a = 1 AND b", "((Not (a = 1)) AND b)"},
        GroupingCase{"Arithmetic", "a + b * c - d", "((a + (b * c)) - d)"},
        GroupingCase{"UnaryMinus", "-a * b", "((Minus a) * b)"},
        GroupingCase{"IsAfterComparison", "a = 1 IS NOT TRUE", "((a = 1) IS NOT TRUE)"},
        GroupingCase{"ConcatBeforeEquals", "a || 'x' = 'ax'", "((a || 'x') = 'ax')"},
        GroupingCase{"BetweenInsideAnd", "x BETWEEN 1 AND 3 AND y", "((x BETWEEN 1 AND 3) AND y)"},
        GroupingCase{"CastBindsTightest", "x::int + 1", "(x::INT + 1)"},
        GroupingCase{"LeftAssociative", "a - b - c", "((a - b) - c)"},
        GroupingCase{"NegativeLiteral", "x = -5", "(x = (Minus 5))"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RenderCase {
  const char* name;
  const char* text;
  // May differ from text in keyword case, spacing and operator spelling: decimal(10, 2) comes back
  // as DECIMAL(10,2), and a == 1 as a = 1.
  const char* sql;
};

class ParseRenderTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(ParseRenderTest, RendersBack) {
  ASSERT_OK_AND_ASSIGN(auto e, parse_expression(GenericDialect(), GetParam().text));
  EXPECT_EQ(e->to_sql(), GetParam().sql);
  // The rendering parses to the same rendering.
  ASSERT_OK_AND_ASSIGN(auto again, parse_expression(GenericDialect(), e->to_sql()));
  EXPECT_EQ(again->to_sql(), GetParam().sql);
}

// Keywords come back in upper case while names keep the case they were written in, so count stays
// count but ceil becomes CEIL. Quoted names keep both their quote character and a doubled quote
// inside.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseRenderTest,
    ::testing::Values(
        RenderCase{"Between", "x between 1 and 3", "x BETWEEN 1 AND 3"},
        RenderCase{"NotBetween", "x not between 1 and 3", "x NOT BETWEEN 1 AND 3"},
        RenderCase{"Case", "case when a then 1 else 2 end", "CASE WHEN a THEN 1 ELSE 2 END"},
        RenderCase{"CaseOperand", "case a when 1 then 'x' end", "CASE a WHEN 1 THEN 'x' END"},
        RenderCase{"CastDecimal", "cast(a as decimal(10, 2))", "CAST(a AS DECIMAL(10,2))"},
        RenderCase{"TryCast", "try_cast(a as int)", "TRY_CAST(a AS INT)"},
        RenderCase{"InList", "a in (1,2, 3)", "a IN (1, 2, 3)"},
        RenderCase{"InSubquery", "a not in (select b from t)", "a NOT IN (SELECT b FROM t)"},
        RenderCase{"Function", "f(a, b => 2)", "f(a, b => 2)"},
        RenderCase{"CountStar", "count(distinct *)", "count(DISTINCT *)"},
        RenderCase{"Extract", "extract(year from d)", "EXTRACT(year FROM d)"},
        RenderCase{"DistinctFrom", "x is not distinct from y", "x IS NOT DISTINCT FROM y"},
        RenderCase{"Subscript", "a[1]", "a[1]"}, RenderCase{"ArrayLiteral", "[1, 2.5]", "[1, 2.5]"},
        RenderCase{"NamedArray", "array[1]", "ARRAY[1]"}, RenderCase{"Tuple", "(1, 2)", "(1, 2)"},
        RenderCase{"TypedTimestamp", "timestamp '2024-01-01 10:00:00'",
                   "TIMESTAMP '2024-01-01 10:00:00'"},
        RenderCase{"TypedDate", "date '2024-01-01'", "DATE '2024-01-01'"},
        RenderCase{"LikeEscape", "a like 'x!%' escape '!'", "a LIKE 'x!%' ESCAPE '!'"},
        RenderCase{"ILike", "a not ilike 'x'", "a NOT ILIKE 'x'"},
        RenderCase{"SimilarTo", "a similar to 'x'", "a SIMILAR TO 'x'"},
        RenderCase{"AnyOp", "x = any(y)", "x = ANY(y)"},
        RenderCase{"Substring", "substring(s from 1 for 2)", "SUBSTRING(s FROM 1 FOR 2)"},
        RenderCase{"Trim", "trim(both 'x' from s)", "TRIM(BOTH 'x' FROM s)"},
        RenderCase{"Position", "position('a' in s)", "POSITION('a' IN s)"},
        RenderCase{"Ceil", "ceil(x)", "CEIL(x)"},
        RenderCase{"QuotedNames", "`Na``me` = \"x\"", "`Na``me` = \"x\""},
        RenderCase{"Interval", "interval '1' day", "INTERVAL '1' day"},
        RenderCase{"JsonAccess", "a -> 'b'", "a -> 'b'"},
        RenderCase{"Exists", "not exists (select 1)", "NOT EXISTS (SELECT 1)"},
        RenderCase{"AtTimeZone", "t at time zone 'UTC'", "t AT TIME ZONE 'UTC'"},
        RenderCase{"Collate", "s collate de", "s COLLATE de"},
        RenderCase{"IsUnknown", "b is unknown", "b IS UNKNOWN"},
        RenderCase{"Compound", "a.b.c > 1", "a.b.c > 1"},
        RenderCase{"Spaceship", "a <=> b", "a <=> b"},
        RenderCase{"DoubleEquals", "a == 1", "a = 1"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DataTypeCase {
  const char* name;
  const char* type;
  // Shows an optional length as None or Some(n), so FLOAT(24) gives Float(Some(24)), where a FLOAT
  // without a length would give None.
  const char* debug;
};

class ParseDataTypeTest : public ::testing::TestWithParam<DataTypeCase> {};

// The type is read as the target of a CAST because parse_expression takes expressions, not bare
// types. The closing parenthesis also proves that the type was read to its end, as leftover words
// before it would fail the parse.
TEST_P(ParseDataTypeTest, DebugForm) {
  ASSERT_OK_AND_ASSIGN(auto e, parse_expression(GenericDialect(),
                                                std::string("CAST(x AS ") + GetParam().type + ")"));
  const auto* cast = e->as<node::Cast>();
  // as gives null for a node of another type, so the test has to stop here before cast is
  // dereferenced.
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(cast->type.debug(), GetParam().debug);
}

// DECIMAL(10, -2) covers the separate sign token before a scale, my.type(1, 2) the fallback for
// names that match no built-in type, and INT[] the suffix that wraps Int(None) in an array.
INSTANTIATE_TEST_SUITE_P(
    Types, ParseDataTypeTest,
    ::testing::Values(DataTypeCase{"Int", "INT", "Int(None)"},
                      DataTypeCase{"IntUnsigned", "int unsigned", "UnsignedInt(None)"},
                      DataTypeCase{"DecimalPrecision", "DECIMAL(10)", "Decimal(Precision(10))"},
                      DataTypeCase{"DecimalNegativeScale", "DECIMAL(10, -2)",
                                   "Decimal(PrecisionAndScale(10, -2))"},
                      DataTypeCase{"TimestampZone", "TIMESTAMP(5) WITH TIME ZONE",
                                   "Timestamp(Some(5), WithTimeZone)"},
                      DataTypeCase{"Varchar", "VARCHAR", "Varchar(None)"},
                      DataTypeCase{"DoublePrecision", "DOUBLE PRECISION", "DoublePrecision"},
                      DataTypeCase{"FloatPrecision", "FLOAT(24)", "Float(Some(24))"},
                      DataTypeCase{"Custom", "my.type(1, 2)", "Custom(my.type, [1, 2])"},
                      DataTypeCase{"ArraySuffix", "INT[]", "Array(Some(Int(None)))"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  const char* text;
  const char* message;
};

class ParseErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Messages are compared whole, so a change of wording in the parser has to be made here too.
// Checking the kind keeps tokenizer and nesting errors from passing as syntax errors.
TEST_P(ParseErrorTest, Fails) {
  auto r = parse_statement(GenericDialect(), GetParam().text);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ParserErrorKind::kParser);
  EXPECT_EQ(r.error().message(), GetParam().message);
}

// The rows also fix which token an error names: for leftover words it is the first of them, foo.
// UnclosedParen expects a comma as well, since (a could still become a tuple such as (a, b).
// SecondStatement shows that a semicolon may end the statement but no other statement may follow
// it.
INSTANTIATE_TEST_SUITE_P(
    Errors, ParseErrorTest,
    ::testing::Values(
        ErrorCase{"MissingOperand", "SELECT 1 FROM t WHERE a +",
                  "Expected: an expression, found: EOF"},
        ErrorCase{"UnclosedParen", "SELECT 1 FROM t WHERE (a", "Expected: , or ), found: EOF"},
        ErrorCase{"BadIs", "SELECT 1 FROM t WHERE a IS 5",
                  "Expected: [NOT] NULL or TRUE|FALSE|UNKNOWN or [NOT] DISTINCT FROM after IS, "
                  "found: 5"},
        ErrorCase{"TrailingWords", "SELECT 1 FROM t WHERE x = 1 foo bar",
                  "Expected: end of statement, found: foo"},
        ErrorCase{"SecondStatement", "SELECT 1 FROM t WHERE x = 1; SELECT 2",
                  "Expected: end of statement, found: SELECT"},
        ErrorCase{"EmptyInList", "SELECT 1 FROM t WHERE a IN ()",
                  "Expected: an expression, found: )"},
        ErrorCase{"NotAQuery", "DELETE FROM t", "Expected: an SQL statement, found: DELETE"},
        ErrorCase{"EmptyWhere", "SELECT 1 FROM t WHERE ", "Expected: an expression, found: EOF"},
        ErrorCase{"ReservedWord", "SELECT 1 FROM t WHERE FROM",
                  "Expected: an expression, found: FROM"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseStatementTest, KeepsTrailingClausesApart) {
  ASSERT_OK_AND_ASSIGN(auto s, parse_statement(GenericDialect(),
                                               "SELECT 1 FROM t WHERE x > 1 ORDER BY x DESC "
                                               "NULLS FIRST LIMIT 5 OFFSET 2;"));
  const Select* select = s.query.select();
  ASSERT_NE(select, nullptr);
  // The condition has to end before ORDER BY. The clauses after it belong to the Query, not to the
  // Select.
  EXPECT_EQ(select->selection->to_sql(), "x > 1");
  ASSERT_EQ(s.query.order_by.size(), 1u);
  EXPECT_EQ(s.query.limit->to_sql(), "5");
  EXPECT_EQ(s.query.offset->to_sql(), "2");
  // The closing semicolon of the input is accepted but not rendered.
  EXPECT_EQ(s.to_sql(), "SELECT 1 FROM t WHERE x > 1 ORDER BY x DESC NULLS FIRST LIMIT 5 OFFSET 2");
}

TEST(ParseStatementTest, SelectItemsAndSetOperations) {
  ASSERT_OK_AND_ASSIGN(auto s,
                       parse_statement(GenericDialect(), "SELECT a, b AS c, d e, * FROM t"));
  const Select* select = s.query.select();
  ASSERT_NE(select, nullptr);
  // The size is asserted first because the checks below index up to 3.
  ASSERT_EQ(select->projection.size(), 4u);
  EXPECT_EQ(select->projection[0].kind, SelectItem::Kind::kUnnamedExpr);
  EXPECT_EQ(select->projection[1].kind, SelectItem::Kind::kExprWithAlias);
  // The item d e takes its alias without the word AS.
  EXPECT_EQ(select->projection[2].alias.value, "e");
  EXPECT_EQ(select->projection[3].kind, SelectItem::Kind::kWildcard);

  ASSERT_OK_AND_ASSIGN(
      auto u,
      parse_statement(GenericDialect(), "SELECT 1 FROM t WHERE a UNION ALL SELECT 2 FROM u"));
  // select returns null for a set operation, since the body then holds two sides in place of one
  // Select. The WHERE of the left side must also stop at UNION and not run into it.
  EXPECT_EQ(u.query.select(), nullptr);
  EXPECT_EQ(u.to_sql(), "SELECT 1 FROM t WHERE a UNION ALL SELECT 2 FROM u");
}

// An alias written without AS is rendered with it, and LEFT OUTER JOIN keeps its OUTER. The ON
// condition of the first join must end before the second JOIN, which takes a USING list instead.
TEST(ParseStatementTest, Joins) {
  ASSERT_OK_AND_ASSIGN(
      auto s,
      parse_statement(GenericDialect(),
                      "SELECT * FROM a x LEFT OUTER JOIN b ON x.id = b.id JOIN c USING (k)"));
  EXPECT_EQ(s.to_sql(), "SELECT * FROM a AS x LEFT OUTER JOIN b ON x.id = b.id JOIN c USING(k)");
}

// Hostile nesting: every shape ends in the nesting error, never in a stack overflow.
struct NestingCase {
  const char* name;
  // Owns its text, unlike the const char* fields of the other case tables here, because repeat
  // builds it at run time.
  std::string text;
};

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

class ParseNestingTest : public ::testing::TestWithParam<NestingCase> {};

TEST_P(ParseNestingTest, RefusesTooDeep) {
  auto r = parse_statement(GenericDialect(), "SELECT 1 FROM t WHERE " + GetParam().text);
  ASSERT_FALSE(r.has_value());
  // A failure alone would prove little, as a syntax error also fails. The kind and the limit named
  // in the message show that depth was the cause.
  EXPECT_EQ(r.error().kind(), ParserErrorKind::kRecursionLimit);
  EXPECT_THAT(r.error().to_string(), ::testing::HasSubstr("nests more than 500 levels"));
}

// The shapes reach their depth in different ways. The OR chain has no brackets, yet each OR adds a
// level to the tree, so counting brackets alone would let through a tree about 100000 levels deep
// for recursive code such as grouping to walk.
INSTANTIATE_TEST_SUITE_P(
    Limits, ParseNestingTest,
    ::testing::Values(NestingCase{"Parentheses", repeat("(", 100000) + "x" + repeat(")", 100000)},
                      NestingCase{"NotChain", repeat("NOT ", 100000) + "x"},
                      NestingCase{"MinusChain", repeat("- ", 100000) + "1"},
                      NestingCase{"OrChain", repeat("a = 1 OR ", 100000) + "a = 2"},
                      NestingCase{"Subqueries", repeat("x IN (SELECT 1 FROM t WHERE ", 2000) + "y" +
                                                    repeat(")", 2000)},
                      NestingCase{"FunctionArgs", repeat("f(", 5000) + "1" + repeat(")", 5000)},
                      NestingCase{"Arrays", repeat("[", 5000) + "1" + repeat("]", 5000)}),
    [](const auto& info) { return std::string(info.param.name); });

// The other side of the limit: 400 ORs and 300 parentheses stay below 500 levels and must parse. A
// plain TEST can share its suite name with the TEST_P class because the parameterized tests are
// registered under Limits/ParseNestingTest.
TEST(ParseNestingTest, AcceptsDeepButLegalTrees) {
  const std::string chain = repeat("a = 1 OR ", 400) + "a = 2";
  ASSERT_OK_AND_ASSIGN(auto e, parse_expression(GenericDialect(), chain));
  EXPECT_LE(e->depth, kMaxExprDepth);
  const std::string parens = repeat("(", 300) + "x" + repeat(")", 300);
  ASSERT_OK_AND_ASSIGN(auto p, parse_expression(GenericDialect(), parens));
  // All 300 pairs come back, so parentheses are kept in the tree and count towards its rendering.
  EXPECT_EQ(p->to_sql(), parens);
}

struct LeadingCase {
  const char* name;
  const char* text;
  const char* expr;  // as SQL
  const char* rest;  // the first token after it, as SQL ("EOF" at the end)
};

class ParseLeadingExpressionTest : public ::testing::TestWithParam<LeadingCase> {};

// Tokens after the expression are no error here: the first one not used is handed back in rest,
// and at the end of the text that is the EOF token.
TEST_P(ParseLeadingExpressionTest, StopsWhereTheExpressionEnds) {
  ASSERT_OK_AND_ASSIGN(auto tokens, tokenize(GenericDialect(), GetParam().text));
  ASSERT_OK_AND_ASSIGN(auto parsed, parse_leading_expression(std::move(tokens)));
  EXPECT_EQ(parsed.expr->to_sql(), GetParam().expr);
  EXPECT_EQ(render(parsed.rest), GetParam().rest);
}

// The text (a) b) stops at b, so the unmatched parenthesis behind it is never reached, while the
// pair around a belongs to the expression.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseLeadingExpressionTest,
    ::testing::Values(LeadingCase{"Whole", "a > 1 AND b", "a > 1 AND b", "EOF"},
                      LeadingCase{"Limit", "id > 5 LIMIT 1", "id > 5", "LIMIT"},
                      LeadingCase{"OrderBy", "a = 1 ORDER BY a", "a = 1", "ORDER"},
                      LeadingCase{"Comma", "id + 1, id + 2", "id + 1", ","},
                      LeadingCase{"Alias", "a AS b", "a", "AS"},
                      LeadingCase{"Semicolon", "a = 1;", "a = 1", ";"},
                      LeadingCase{"ClosingParenthesis", "(a) b)", "(a)", "b"}),
    [](const auto& info) { return std::string(info.param.name); });

// tokenize has to succeed on this text, so that the failure comes from the missing right operand
// and not from the tokens.
TEST(ParseLeadingExpressionTest, FailsLikeAnExpression) {
  ASSERT_OK_AND_ASSIGN(auto tokens, tokenize(GenericDialect(), "a >"));
  EXPECT_FALSE(parse_leading_expression(std::move(tokens)).has_value());
}

}  // namespace
}  // namespace platform::sql
