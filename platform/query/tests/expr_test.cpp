/*
 * Checks query expressions as they are evaluated over Arrow arrays, folded by simplify, printed as
 * text and decided from column statistics. The parameterized tables resolve their columns against
 * the schema of sample(). For evaluation and for statistics an Expr is first bound into a
 * PhysicalExpr, which then runs on a batch or goes to simplify_with_guarantees. Outcomes are
 * compared as short strings, so an expected value also fixes the nulls and the row order. Binding
 * and evaluation are separate steps that can each fail, and the error tests pin down which of the
 * two reports the problem.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/query/function.hpp"
#include "platform/query/guarantee.hpp"
#include "platform/query/physical_expr.hpp"
#include "platform/query/simplify.hpp"
#include "platform/query/tests/fixtures.hpp"
#include "platform/testing/assert.hpp"

namespace platform::query {
namespace {

using namespace testing;

// Joins the values with commas and no spaces, which is the format of the expected strings in the
// evaluation tests; an array without rows gives an empty string.
std::string compact(const arrow::Array& a) {
  std::string out;
  for (int64_t i = 0; i < a.length(); ++i) {
    if (i > 0) out += ",";
    auto s = a.GetScalar(i).ValueOrDie();
    // Validity is tested before the type, so a null row of a list column prints as plain null and
    // never reaches display_scalar.
    if (!s->is_valid) {
      out += "null";
    } else if (s->type->id() == arrow::Type::LIST) {
      // List scalars take the engine's own display form, which carries the element type, as in
      // List(Utf8)(["pp"]).
      out += display_scalar(*s);
    } else {
      out += s->ToString();
    }
  }
  return out;
}

// The nulls are staggered on purpose of the expectations below: a and d are null in the last row,
// b and s in the third. An operator over a and b therefore meets a null on one side while the
// other side has a value. Changing a row here changes the expected strings of the evaluation
// table, and changing a column changes the schema error that lists a, b, s, d.
BatchPtr sample() {
  return batch({{"a", ints({1, 2, 3, std::nullopt})},
                {"b", bools({true, false, std::nullopt, true})},
                {"s", strings({"apple", "banana", std::nullopt, "a_b"})},
                {"d", doubles({1.5, -2.5, 7.0, std::nullopt})}});
}

// One row of the evaluation table: values is the compact() text of the result over the four rows
// of sample(), and name becomes the test's suffix, so it must be unique and alphanumeric.
struct EvalCase {
  const char* name;
  Expr expr;
  const char* values;
};

class EvaluateTest : public ::testing::TestWithParam<EvalCase> {};

TEST_P(EvaluateTest, GivesSqlResults) {
  auto data = sample();
  // The expression is bound to the schema of the very batch it is evaluated on; the two have to
  // agree for column references to resolve to the right arrays.
  ASSERT_OK_AND_ASSIGN(auto physical, PhysicalExpr::make(GetParam().expr, data->schema()));
  ASSERT_OK_AND_ASSIGN(auto values, physical.evaluate_array(*data));
  // The SQL-like text of the expression is added to a failure, since the expected string alone
  // does not tell which form was evaluated.
  EXPECT_EQ(compact(*values), GetParam().values) << GetParam().expr.to_string();
}

Expr null_lit() { return lit(null_scalar()); }

// Many rows pin three-valued logic. In AndKleene the third row is null AND 3 < 3, which is false
// because one false operand decides, while the last row is true AND null, which stays null.
// InListWithNull gives null for 2 IN (1, NULL), since the unknown element might match. In
// LikeEscape the ! makes the underscore literal, so only a_b matches. FloatRemainder keeps the
// sign of the dividend: -2.5 % 2 is -0.5. RegexpMatch returns the captured group, pp from apple,
// and null where nothing matches.
INSTANTIATE_TEST_SUITE_P(
    Forms, EvaluateTest,
    ::testing::Values(
        EvalCase{"Comparison", binary(col("a"), Operator::kGt, lit(int64_t{1})),
                 "false,true,true,null"},
        EvalCase{"AndKleene", and_(col("b"), binary(col("a"), Operator::kLt, lit(int64_t{3}))),
                 "true,false,false,null"},
        EvalCase{"OrWithNullLiteral", or_(col("b"), null_lit()), "true,null,null,true"},
        EvalCase{"NotNull", not_(null_lit()), "null,null,null,null"},
        EvalCase{"IsTrue", test(TestKind::kIsTrue, col("b")), "true,false,false,true"},
        EvalCase{"IsFalse", test(TestKind::kIsFalse, col("b")), "false,true,false,false"},
        EvalCase{"IsNotTrue", test(TestKind::kIsNotTrue, col("b")), "false,true,true,false"},
        EvalCase{"IsNotFalse", test(TestKind::kIsNotFalse, col("b")), "true,false,true,true"},
        EvalCase{"IsNull", test(TestKind::kIsNull, col("a")), "false,false,false,true"},
        EvalCase{"Between", between(col("a"), false, lit(int64_t{2}), lit(int64_t{3})),
                 "false,true,true,null"},
        EvalCase{"NotBetween", between(col("a"), true, lit(int64_t{2}), lit(int64_t{3})),
                 "true,false,false,null"},
        EvalCase{"InList", in_list(col("a"), {lit(int64_t{1}), lit(int64_t{3})}, false),
                 "true,false,true,null"},
        EvalCase{"InListWithNull", in_list(col("a"), {lit(int64_t{1}), null_lit()}, false),
                 "true,null,null,null"},
        EvalCase{"NotInList", in_list(col("a"), {lit(int64_t{1})}, true), "false,true,true,null"},
        EvalCase{"InListOfColumns", in_list(col("a"), {col("a"), lit(int64_t{9})}, false),
                 "true,true,true,null"},
        EvalCase{"Like", like(false, col("s"), lit(std::string("a%")), std::nullopt, false),
                 "true,false,null,true"},
        EvalCase{"LikeEscape", like(false, col("s"), lit(std::string("a!_b")), U'!', false),
                 "false,false,null,true"},
        EvalCase{"ILike", like(false, col("s"), lit(std::string("APP%")), std::nullopt, true),
                 "true,false,null,false"},
        EvalCase{"NotLike", like(true, col("s"), lit(std::string("%an%")), std::nullopt, false),
                 "true,false,null,true"},
        EvalCase{"Remainder", binary(col("a"), Operator::kModulo, lit(int64_t{2})), "1,0,1,null"},
        EvalCase{"FloatRemainder", binary(col("d"), Operator::kModulo, lit(2.0)),
                 "1.5,-0.5,1,null"},
        EvalCase{"Concat", binary(col("s"), Operator::kStringConcat, lit(std::string("!"))),
                 "apple!,banana!,null,a_b!"},
        EvalCase{"Negative", negative(col("a")), "-1,-2,-3,null"},
        EvalCase{"Cast", cast(col("a"), arrow::float64()), "1,2,3,null"},
        EvalCase{"ImplicitCast", binary(col("a"), Operator::kPlus, col("d")), "2.5,-0.5,10,null"},
        EvalCase{"RegexpMatch",
                 call(regexp_match_function(), {col("s"), lit(std::string("^a(p+)"))}),
                 "List(Utf8)([\"pp\"]),null,null,null"},
        EvalCase{"Function", call(builtin_function("upper"), {col("s")}), "APPLE,BANANA,null,A_B"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EvaluateTest, CastFailsOnTruncation) {
  auto data = sample();
  // Binding the cast succeeds because double to int32 is a valid pair of types; only the data
  // makes it fail, as 1.5 has no exact int32 value.
  ASSERT_OK_AND_ASSIGN(auto physical,
                       PhysicalExpr::make(cast(col("d"), arrow::int32()), data->schema()));
  auto values = physical.evaluate_array(*data);
  ASSERT_FALSE(values.has_value());
  // The failure comes from Arrow's cast and must keep that kind rather than turn into an execution
  // error.
  EXPECT_EQ(values.error().kind(), ErrorKind::kArrow);
}

TEST(EvaluateTest, StructFieldAccess) {
  auto inner = ints({5, 6});
  auto st = arrow::StructArray::Make({inner}, {arrow::field("x", arrow::int64())}).ValueOrDie();
  auto data = batch({{"st", st}});
  ASSERT_OK_AND_ASSIGN(auto physical,
                       PhysicalExpr::make(get_field(col("st"), "x"), data->schema()));
  ASSERT_OK_AND_ASSIGN(auto values, physical.evaluate_array(*data));
  EXPECT_EQ(compact(*values), "5,6");
  // An unknown struct field is caught while binding, before any data is read, and the message
  // names the full path st.y together with the fields that do exist.
  auto missing = PhysicalExpr::make(get_field(col("st"), "y"), data->schema());
  EXPECT_ERROR_CONTAINS(missing, "No field named st.y. Valid fields are x.");
}

TEST(EvaluateTest, EngineFunctionErrorsKeepTheirKind) {
  auto data = sample();
  // An unclosed group is still a valid string literal, so binding accepts the call and the pattern
  // is only compiled during evaluation.
  ASSERT_OK_AND_ASSIGN(
      auto physical,
      PhysicalExpr::make(
          call(regexp_match_function(), {col("s"), lit(std::string("(")), lit(std::string("i"))}),
          data->schema()));
  auto values = physical.evaluate_array(*data);
  ASSERT_FALSE(values.has_value());
  // Contrast with the failing cast, which reports kArrow: an error raised inside an engine
  // function has to come back as kExecution, not relabelled on its way through the evaluation.
  EXPECT_EQ(values.error().kind(), ErrorKind::kExecution);
  EXPECT_THAT(values.error().message(), ::testing::HasSubstr("Regular expression did not compile"));
  ASSERT_OK_AND_ASSIGN(
      auto global,
      PhysicalExpr::make(
          call(regexp_match_function(), {col("s"), lit(std::string("a")), lit(std::string("g"))}),
          data->schema()));
  // The g option is likewise accepted at binding and refused at evaluation, here through
  // evaluate() instead of evaluate_array().
  EXPECT_ERROR_CONTAINS(global.evaluate(*data), "does not support the \"global\" option");
}

TEST(PhysicalExprTest, MissingColumnIsASchemaError) {
  auto r =
      PhysicalExpr::make(binary(col("zz"), Operator::kEq, lit(int64_t{1})), sample()->schema());
  ASSERT_FALSE(r.has_value());
  // The whole text is compared, so the valid fields must be listed in schema order.
  EXPECT_EQ(r.error().to_string(), "Schema error: No field named zz. Valid fields are a, b, s, d.");
}

TEST(PhysicalExprTest, BindingCoercesOperandTypes) {
  auto data = batch({{"i", ints32({1, 2})}});
  // An int32 column meets an int64 literal. Binding has to bring both to one type, otherwise the
  // comparison of 1 and 2 with 2 could not give false,true.
  ASSERT_OK_AND_ASSIGN(
      auto physical,
      PhysicalExpr::make(binary(col("i"), Operator::kEq, lit(int64_t{2})), data->schema()));
  ASSERT_OK_AND_ASSIGN(auto values, physical.evaluate_array(*data));
  EXPECT_EQ(compact(*values), "false,true");
  // The string x cannot become a number, so the same coercion makes binding itself fail, without a
  // batch being evaluated.
  auto bad =
      PhysicalExpr::make(binary(col("i"), Operator::kEq, lit(std::string("x"))), data->schema());
  EXPECT_ERROR_CODE(bad, ErrorKind::kArrow);
}

struct SimplifyCase {
  const char* name;
  Expr input;
  const char* simplified;
};

class SimplifyTest : public ::testing::TestWithParam<SimplifyCase> {};

TEST_P(SimplifyTest, FoldsAndKeepsForms) {
  // The schema is passed along because simplification needs the column types; the result is an
  // Expr again and is compared by its printed form.
  ASSERT_OK_AND_ASSIGN(auto out, simplify(GetParam().input, sample()->schema()));
  EXPECT_EQ(out.to_string(), GetParam().simplified);
}

// Folding must not change results for null rows: b AND false is false and b OR true is true even
// where b is null. BetweenKept folds the bound 1 + 2 to 3 but leaves BETWEEN as one node instead
// of two comparisons. FailingConstantKept shows that a constant whose evaluation fails is left in
// place, so simplify succeeds.
INSTANTIATE_TEST_SUITE_P(
    Rules, SimplifyTest,
    ::testing::Values(
        SimplifyCase{"OneEqualsOne", binary(lit(int64_t{1}), Operator::kEq, lit(int64_t{1})),
                     "Boolean(true)"},
        SimplifyCase{"AndTrue", and_(binary(col("a"), Operator::kGt, lit(int64_t{1})), lit(true)),
                     "a > Int64(1)"},
        SimplifyCase{"OrFalse", or_(lit(false), col("b")), "b"},
        SimplifyCase{"AndFalse", and_(col("b"), lit(false)), "Boolean(false)"},
        SimplifyCase{"OrTrue", or_(col("b"), lit(true)), "Boolean(true)"},
        SimplifyCase{"DoubleNot", not_(not_(col("b"))), "b"},
        SimplifyCase{"BetweenKept",
                     between(col("a"), false, lit(int64_t{1}),
                             binary(lit(int64_t{1}), Operator::kPlus, lit(int64_t{2}))),
                     "a BETWEEN Int64(1) AND Int64(3)"},
        SimplifyCase{"InListKept", in_list(col("a"), {lit(int64_t{1})}, true),
                     "a NOT IN ([Int64(1)])"},
        SimplifyCase{"NullComparison", binary(null_lit(), Operator::kEq, lit(int64_t{1})),
                     "Boolean(NULL)"},
        SimplifyCase{"FailingConstantKept", cast(lit(std::string("x")), arrow::int32()),
                     "CAST(Utf8(\"x\") AS Int32)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoerceTest, RefusesWhatDoesNotPlan) {
  EXPECT_ERROR_CONTAINS(coerce(col("missing"), sample()->schema()), "No field named missing");
  // An expression that needs no conversion must come back equal to its input.
  ASSERT_OK_AND_ASSIGN(auto same, coerce(col("a"), sample()->schema()));
  EXPECT_EQ(same, col("a"));
}

TEST(ExprDisplayTest, ParenthesisesLooserOperands) {
  // AND binds tighter than OR, so the OR operand needs parentheses while the subtraction does not.
  // The right operand of a minus needs them even at equal precedence: 9 - (5 - 2) is 6, but 9 - 5
  // - 2 is 2.
  Expr e = and_(or_(col("a"), col("b")),
                binary(col("x"), Operator::kMinus, binary(col("y"), Operator::kMinus, col("z"))));
  EXPECT_EQ(e.to_string(), "(a OR b) AND x - (y - z)");
  EXPECT_EQ(test(TestKind::kIsNotNull, and_(col("a"), col("b"))).to_string(),
            "(a AND b) IS NOT NULL");
}

// Describes what is known about column a; min and max are inclusive Int64 bounds, and the filter
// tested against them is fixed as a > 10.
struct GuaranteeCase {
  const char* name;
  Guarantee::Kind kind;
  int64_t min;
  int64_t max;
  const char* pruned;  // "false", "true" or "kept"
};

class GuaranteeTest : public ::testing::TestWithParam<GuaranteeCase> {};

TEST_P(GuaranteeTest, PrunesWithStatistics) {
  auto schema = sample()->schema();
  ASSERT_OK_AND_ASSIGN(
      auto filter, PhysicalExpr::make(binary(col("a"), Operator::kGt, lit(int64_t{10})), schema));
  // The guarantee is keyed by the expression col("a"), the same column the filter reads, which is
  // how the range 0 to 5 can settle a > 10.
  Guarantee g{col("a"), GetParam().kind, std::make_shared<arrow::Int64Scalar>(GetParam().min),
              std::make_shared<arrow::Int64Scalar>(GetParam().max)};
  ASSERT_OK_AND_ASSIGN(auto pruned, simplify_with_guarantees(filter, {g}));
  // A null literal is neither literally true nor literally false, so it is told apart from an
  // undecided filter by asking whether any literal is left.
  const std::string outcome = pruned.is_literal_false()  ? "false"
                              : pruned.is_literal_true() ? "true"
                              : pruned.literal()         ? "null"
                                                         : "kept";
  EXPECT_EQ(outcome, GetParam().pruned);
}

// The range 0 to 20 has values on both sides of 10 and so decides nothing. MayBeNullBelow still
// becomes false: a null row yields null, which a filter drops just as it drops false. AlwaysNull
// must give null although its bounds of 0 would, taken as a range, give false.
INSTANTIATE_TEST_SUITE_P(
    Statistics, GuaranteeTest,
    ::testing::Values(GuaranteeCase{"BelowRange", Guarantee::Kind::kNeverNull, 0, 5, "false"},
                      GuaranteeCase{"AboveRange", Guarantee::Kind::kNeverNull, 20, 30, "true"},
                      GuaranteeCase{"Straddles", Guarantee::Kind::kNeverNull, 0, 20, "kept"},
                      GuaranteeCase{"MayBeNullBelow", Guarantee::Kind::kMayBeNull, 0, 5, "false"},
                      GuaranteeCase{"AlwaysNull", Guarantee::Kind::kAlwaysNull, 0, 0, "null"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the integer table, the filter varies per row, because negation, inequality and null tests
// treat NaN differently.
struct FloatGuaranteeCase {
  const char* name;
  Expr filter;
  double min;
  double max;
  bool may_be_nan;
  Guarantee::Kind kind;
  const char* pruned;  // "false", "true" or "kept"
};

class FloatGuaranteeTest : public ::testing::TestWithParam<FloatGuaranteeCase> {};

// A NaN lies outside every range and compares false: where one may occur, a filter is only
// decided when a NaN row (and a null one, where nulls may occur) gets the same outcome.
TEST_P(FloatGuaranteeTest, LeavesRoomForNaN) {
  const auto& c = GetParam();
  ASSERT_OK_AND_ASSIGN(auto filter, PhysicalExpr::make(c.filter, sample()->schema()));
  Guarantee g{col("d"), c.kind, std::make_shared<arrow::DoubleScalar>(c.min),
              std::make_shared<arrow::DoubleScalar>(c.max)};
  // Set for both values, so the rows with and without NaN differ in this flag alone.
  g.may_be_nan = c.may_be_nan;
  ASSERT_OK_AND_ASSIGN(auto pruned, simplify_with_guarantees(filter, {g}));
  const std::string outcome = pruned.is_literal_false()  ? "false"
                              : pruned.is_literal_true() ? "true"
                                                         : "kept";
  EXPECT_EQ(outcome, c.pruned);
}

Expr d_gt(double v) { return binary(col("d"), Operator::kGt, lit(v)); }

// Take AboveMayBeNaN: values from 20 to 30 pass d > 10 but NaN does not, so the filter is kept.
// Below the bound NaN and 0 to 5 both fail, giving false, and the negation then holds for both,
// giving true. NaN also differs from 50 and is not null, which is why the last two rows are
// decided as true.
INSTANTIATE_TEST_SUITE_P(
    Statistics, FloatGuaranteeTest,
    ::testing::Values(
        FloatGuaranteeCase{"AboveNoNaN", d_gt(10), 20, 30, false, Guarantee::Kind::kNeverNull,
                           "true"},
        FloatGuaranteeCase{"AboveMayBeNaN", d_gt(10), 20, 30, true, Guarantee::Kind::kNeverNull,
                           "kept"},
        FloatGuaranteeCase{"BelowMayBeNaN", d_gt(10), 0, 5, true, Guarantee::Kind::kNeverNull,
                           "false"},
        FloatGuaranteeCase{"BelowMayBeNaNOrNull", d_gt(10), 0, 5, true,
                           Guarantee::Kind::kMayBeNull, "false"},
        FloatGuaranteeCase{"NegatedAboveMayBeNaN", not_(d_gt(10)), 20, 30, true,
                           Guarantee::Kind::kNeverNull, "kept"},
        FloatGuaranteeCase{"NegatedBelowMayBeNaN", not_(d_gt(10)), 0, 5, true,
                           Guarantee::Kind::kNeverNull, "true"},
        FloatGuaranteeCase{"NotEqualOutsideMayBeNaN",
                           binary(col("d"), Operator::kNotEq, lit(50.0)), 0, 5, true,
                           Guarantee::Kind::kNeverNull, "true"},
        FloatGuaranteeCase{"IsNotNullMayBeNaN", test(TestKind::kIsNotNull, col("d")), 0, 5, true,
                           Guarantee::Kind::kNeverNull, "true"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::query
