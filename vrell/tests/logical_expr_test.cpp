/*
 * Checks how literals in filter expressions take on the types of the columns they are compared
 * with, and how a bare regexp_match call becomes a boolean filter. Column types are looked up in
 * one small shared schema, through nested structs where needed. Most expected results are compared
 * as printed text, where a literal shows its type, as in Int32(30). Expressions that are not
 * handled must come out unchanged, while a literal that does not fit its column's type is an
 * error.
 */
#include "vrell/query/logical_expr.hpp"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "platform/query/function.hpp"
#include "platform/testing/assert.hpp"

namespace vrell::query::logical_expr {
namespace {

namespace pq = platform::query;

// The four integer columns and fields have four different types, none of them Int64, so a literal
// typed from the wrong one shows up. The capital in "Inner" lets a test tell exact name matching
// from matching that ignores case.
Schema schema() {
  auto st =
      arrow::struct_({arrow::field("Inner", arrow::int16()),
                      arrow::field("deep", arrow::struct_({arrow::field("v", arrow::uint8())}))});
  return Schema::from_arrow(
             *arrow::schema({arrow::field("age", arrow::int32()),
                             arrow::field("id", arrow::uint64()), arrow::field("st", st)}))
      .value();
}

// Literals start as Int64, so one still printed as Int64 was not converted.
Expr lit64(int64_t v) { return pq::lit(v); }

TEST(ResolveColumnTypeTest, WalksStructFieldsExactly) {
  const Schema s = schema();
  EXPECT_EQ((*resolve_column_type(pq::col("age"), s))->id(), arrow::Type::INT32);
  EXPECT_EQ((*resolve_column_type(pq::get_field(pq::col("st"), "Inner"), s))->id(),
            arrow::Type::INT16);
  EXPECT_EQ(
      (*resolve_column_type(pq::get_field(pq::get_field(pq::col("st"), "deep"), "v"), s))->id(),
      arrow::Type::UINT8);
  EXPECT_FALSE(resolve_column_type(pq::get_field(pq::col("st"), "inner"), s));  // byte-wise names
  EXPECT_FALSE(resolve_column_type(pq::get_field(pq::col("age"), "x"), s));     // not a struct
  EXPECT_FALSE(resolve_column_type(pq::col("missing"), s));
  EXPECT_FALSE(resolve_column_type(lit64(1), s));
}

// `name` becomes part of the test's name, so it must be unique and made of letters and digits.
// `resolved` is the exact printed form expected.
struct ResolveCase {
  const char* name;
  Expr input;
  const char* resolved;
};

class ResolveExprTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveExprTest, TypesLiteralsAfterColumns) {
  ASSERT_OK_AND_ASSIGN(auto out, resolve_expr(GetParam().input, schema()));
  EXPECT_EQ(out.to_string(), GetParam().resolved);
}

// In AndOr each literal follows the column of its own comparison: 1 becomes Int32 from `age`, 2
// becomes UInt64 from `id`. In RightArithmetic the type of `age` passes down through plus and
// multiply to all three literals. Arithmetic on the column's side stops the typing. NotUnchanged
// uses a value too large for Int32, so descending into the NOT would fail instead of passing
// unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ResolveExprTest,
    ::testing::Values(
        ResolveCase{"ColumnLiteral", pq::binary(pq::col("age"), pq::Operator::kGt, lit64(30)),
                    "age > Int32(30)"},
        ResolveCase{"LiteralColumn", pq::binary(lit64(30), pq::Operator::kLt, pq::col("age")),
                    "Int32(30) < age"},
        ResolveCase{"NestedField",
                    pq::binary(pq::get_field(pq::col("st"), "Inner"), pq::Operator::kEq, lit64(3)),
                    "st.Inner = Int16(3)"},
        ResolveCase{"AndOr",
                    pq::or_(pq::and_(pq::binary(pq::col("age"), pq::Operator::kEq, lit64(1)),
                                     pq::binary(pq::col("id"), pq::Operator::kEq, lit64(2))),
                            pq::binary(pq::col("age"), pq::Operator::kEq, lit64(3))),
                    "age = Int32(1) AND id = UInt64(2) OR age = Int32(3)"},
        ResolveCase{"RightArithmetic",
                    pq::binary(pq::col("age"), pq::Operator::kGt,
                               pq::binary(lit64(1), pq::Operator::kPlus,
                                          pq::binary(lit64(2), pq::Operator::kMultiply, lit64(3)))),
                    "age > Int32(1) + Int32(2) * Int32(3)"},
        ResolveCase{"InList", pq::in_list(pq::col("id"), {lit64(1), lit64(2)}, true),
                    "id NOT IN ([UInt64(1), UInt64(2)])"},
        ResolveCase{"LeftArithmeticUnchanged",
                    pq::binary(pq::binary(pq::col("age"), pq::Operator::kPlus, lit64(1)),
                               pq::Operator::kGt, lit64(30)),
                    "age + Int64(1) > Int64(30)"},
        ResolveCase{"NotUnchanged",
                    pq::not_(pq::binary(pq::col("age"), pq::Operator::kGt, lit64(3000000000LL))),
                    "NOT (age > Int64(3000000000))"},
        ResolveCase{"UnknownColumnUnchanged",
                    pq::binary(pq::col("zz"), pq::Operator::kEq, lit64(1)), "zz = Int64(1)"},
        ResolveCase{"NullLiteral",
                    pq::binary(pq::col("age"), pq::Operator::kEq, pq::lit(pq::null_scalar())),
                    "age = NULL"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveExprTest, FailsNamingLiteralAndType) {
  // 3000000000 is above the Int32 maximum of 2147483647, so the conversion must fail rather than
  // wrap round.
  auto r =
      resolve_expr(pq::binary(pq::col("age"), pq::Operator::kGt, lit64(3000000000LL)), schema());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), vrell_core::error::ErrorKind::IO);
  EXPECT_EQ(r.error().message(),
            "Received literal Int64(3000000000) and could not convert to literal of type 'Int32'");
  EXPECT_ERROR_CONTAINS(resolve_value(pq::col("age"), *arrow::int32()),
                        "Expected a literal of type 'Int32' but received: age");
}

TEST(CoerceFilterTest, WrapsTopLevelRegexpMatch) {
  Expr call = pq::call(pq::regexp_match_function(), {pq::col("s"), pq::lit(std::string("a"))});
  EXPECT_EQ(coerce_filter_type_to_boolean(call).to_string(),
            "regexp_match(s, Utf8(\"a\")) IS NOT NULL");
  // Only a call at the very top is wrapped; under an AND the whole expression is returned equal to
  // the input.
  Expr both = pq::and_(call, pq::binary(pq::col("x"), pq::Operator::kEq, lit64(1)));
  EXPECT_EQ(coerce_filter_type_to_boolean(both), both);
}

}  // namespace
}  // namespace vrell::query::logical_expr
