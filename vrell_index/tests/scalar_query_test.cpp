// ScalarQuery as a filter expression and as plan text: every variant and bound combination, on a
// dotted column name that must stay one unqualified column.
#include <gtest/gtest.h>

#include "vrell_index/scalar/query.hpp"
#include "vrell_index/tests/scalar_fixtures.hpp"

namespace vrell_index::scalar {
namespace {

namespace pq = platform::query;
using testing::i32;

struct QueryCase {
  const char* name;
  // GoogleTest finds this by argument-dependent lookup and prints the case name for a failing
  // parameter.
  friend void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }
  ScalarQuery query;
  pq::Expr expected_expr;
  const char* expected_text;
};

// The expected column is built from the whole text "a.b", so it holds the dotted name as a single
// column.
pq::Expr column() { return pq::col("a.b"); }
pq::Expr cmp(pq::Operator op, std::int32_t v) { return pq::binary(column(), op, pq::lit(i32(v))); }

// In the cases below 1 is the lower bound and 9 the upper one; kNone serves on either side.
const Bound kIn1 = Bound::included(i32(1));
const Bound kEx1 = Bound::excluded(i32(1));
const Bound kIn9 = Bound::included(i32(9));
const Bound kEx9 = Bound::excluded(i32(9));
const Bound kNone = Bound::unbounded();

std::vector<QueryCase> query_cases() {
  using O = pq::Operator;
  // Just the range with both ends included becomes a BETWEEN expression, since BETWEEN includes
  // both ends; its text is still written as two comparisons. Other two-sided ranges are an AND,
  // one-sided ranges a single comparison, and a range without bounds is the literal true, which
  // does not mention the column. An empty IN list stays an IN list with no entries.
  return {
      {"IncludedIncluded", ScalarQuery::range(kIn1, kIn9),
       pq::between(column(), false, pq::lit(i32(1)), pq::lit(i32(9))), "a.b >= 1 && a.b <= 9"},
      {"IncludedExcluded", ScalarQuery::range(kIn1, kEx9),
       pq::and_(cmp(O::kGtEq, 1), cmp(O::kLt, 9)), "a.b >= 1 && a.b < 9"},
      {"IncludedUnbounded", ScalarQuery::range(kIn1, kNone), cmp(O::kGtEq, 1), "a.b >= 1"},
      {"ExcludedIncluded", ScalarQuery::range(kEx1, kIn9),
       pq::and_(cmp(O::kGt, 1), cmp(O::kLtEq, 9)), "a.b > 1 && a.b <= 9"},
      {"ExcludedExcluded", ScalarQuery::range(kEx1, kEx9), pq::and_(cmp(O::kGt, 1), cmp(O::kLt, 9)),
       "a.b > 1 && a.b < 9"},
      {"ExcludedUnbounded", ScalarQuery::range(kEx1, kNone), cmp(O::kGt, 1), "a.b > 1"},
      {"UnboundedIncluded", ScalarQuery::range(kNone, kIn9), cmp(O::kLtEq, 9), "a.b <= 9"},
      {"UnboundedExcluded", ScalarQuery::range(kNone, kEx9), cmp(O::kLt, 9), "a.b < 9"},
      {"UnboundedUnbounded", ScalarQuery::range(kNone, kNone), pq::lit(true), "true"},
      {"IsIn", ScalarQuery::is_in({i32(1), i32(2), i32(3)}),
       pq::in_list(column(), {pq::lit(i32(1)), pq::lit(i32(2)), pq::lit(i32(3))}, false),
       "a.b IN [1,2,3]"},
      {"EmptyIsIn", ScalarQuery::is_in({}), pq::in_list(column(), {}, false), "a.b IN []"},
      {"Equals", ScalarQuery::equals(i32(5)), cmp(O::kEq, 5), "a.b = 5"},
      {"IsNull", ScalarQuery::is_null(), pq::test(pq::TestKind::kIsNull, column()), "a.b IS NULL"},
  };
}

class ScalarQueryTexts : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ScalarQueryTexts, BuildTheExpressionAndTheText) {
  const QueryCase& c = GetParam();
  EXPECT_EQ(c.query.to_expr("a.b"), c.expected_expr) << c.query.to_expr("a.b").to_string();
  EXPECT_EQ(c.query.fmt_with_col("a.b"), c.expected_text);
}

// The case names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(AllVariants, ScalarQueryTexts, ::testing::ValuesIn(query_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScalarQuery, KeepsADottedNameAsOneColumn) {
  const pq::Expr e = ScalarQuery::equals(i32(5)).to_expr("a.b");
  // The cast gives null for another node kind, so both pointers are checked before they are read.
  const auto* b = e.as<pq::expr_node::Binary>();
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->left.column(), nullptr);
  EXPECT_EQ(*b->left.column(), "a.b");
}

// The plan text drops types: Int32 5 prints as 5, and a null of type int32 as a bare NULL. Strings
// are put in double quotes, which tells them from numbers.
TEST(ScalarQuery, PrintsValuesWithoutTheirTypeAndNullsAsNull) {
  EXPECT_EQ(ScalarQuery::equals(i32(5)).fmt_with_col("id"), "id = 5");
  EXPECT_EQ(ScalarQuery::is_in({i32(1), i32(2), i32(3)}).fmt_with_col("id"), "id IN [1,2,3]");
  EXPECT_EQ(ScalarQuery::equals(testing::null_of(arrow::int32())).fmt_with_col("id"), "id = NULL");
  EXPECT_EQ(ScalarQuery::equals(testing::utf8("x")).fmt_with_col("s"), "s = \"x\"");
}

// Unlike the plan text, the debug form keeps each value's type, as in Int32(1), and says whether a
// bound is included; it takes no column name.
TEST(ScalarQuery, DebugFormNamesTheVariants) {
  EXPECT_EQ(ScalarQuery::range(kIn1, kNone).debug(), "Range(Included(Int32(1)), Unbounded)");
  EXPECT_EQ(ScalarQuery::is_in({i32(1), i32(2)}).debug(), "IsIn([Int32(1), Int32(2)])");
  EXPECT_EQ(ScalarQuery::equals(i32(5)).debug(), "Equals(Int32(5))");
  EXPECT_EQ(ScalarQuery::is_null().debug(), "IsNull");
}

TEST(ScalarQuery, EqualityComparesTypesAndValues) {
  EXPECT_EQ(ScalarQuery::equals(i32(5)), ScalarQuery::equals(i32(5)));
  // The same number in another integer type makes a different query.
  EXPECT_FALSE(ScalarQuery::equals(i32(5)) == ScalarQuery::equals(testing::i64(5)));
  // The bounds hold the same value 1 and differ just in being included or excluded.
  EXPECT_FALSE(ScalarQuery::range(kIn1, kNone) == ScalarQuery::range(kEx1, kNone));
  EXPECT_TRUE(ScalarQuery::equals(testing::null_of(arrow::int32())).holds_null());
  // One null among the list values is enough, and an untyped null counts as well as a typed one.
  EXPECT_TRUE(ScalarQuery::is_in({i32(1), testing::untyped_null()}).holds_null());
  // An unbounded end is the absence of a bound and does not count as a null value.
  EXPECT_FALSE(ScalarQuery::range(kIn1, kNone).holds_null());
}

}  // namespace
}  // namespace vrell_index::scalar
