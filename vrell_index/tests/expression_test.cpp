// Scalar-index expressions: the split of filters by the visitors (index part, refine part and
// texts), evaluation with stub indexes (masks, error order, which searches run), and a table of
// filters over columns with nulls whose indexed evaluation must select exactly the rows that an
// unindexed Arrow filter keeps.
#include "vrell_index/scalar/expression.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "vrell_index/tests/scalar_fixtures.hpp"

namespace vrell_index::scalar::expression {
namespace {

namespace pq = platform::query;
using namespace vrell_index::scalar::testing;
using vrell_core::Error;
using vrell_core::Result;
using vrell_core::error::ErrorKind;
using vrell_core::utils::mask::RowIdMask;
using vrell_core::utils::mask::RowIdTreeMap;

/// Indexes on x, y, z (Int32), b (Boolean) and s (Utf8), unless `without` names one.
class Provider final : public IndexInformationProvider {
 public:
  explicit Provider(std::string without = "") : without_(std::move(without)) {}
  // The type returned here decides what a literal becomes in the index part: the filter's 64-bit 5
  // turns into i32(5) for x, while 5.5 does not fit and leaves the comparison unindexed. The
  // withheld column is checked first, so Provider("z") answers none for z although z is listed
  // below. A column such as w, which has no entry, also answers none.
  std::optional<std::shared_ptr<arrow::DataType>> get_index(
      const std::string& column) const override {
    if (column == without_) return std::nullopt;
    if (column == "x" || column == "y" || column == "z") return arrow::int32();
    if (column == "b") return arrow::boolean();
    if (column == "s") return arrow::utf8();
    return std::nullopt;
  }

 private:
  std::string without_;
};

pq::Expr c(const char* name) { return pq::col(name); }
// Integer literals are 64-bit here while the indexed columns are Int32, so a case that uses this
// on an indexed column also exercises the coercion. Expected index queries are therefore written
// with i32() and expected refine parts with this helper.
pq::Expr l(std::int64_t v) { return pq::lit(v); }
pq::Expr cmp(pq::Expr a, pq::Operator op, pq::Expr b) {
  return pq::binary(std::move(a), op, std::move(b));
}
// Builds column LIKE 'a%', which the split leaves to the refine part even on an indexed column.
// The cases use it whenever they need a condition that no index query can express.
pq::Expr like_a(const char* column) {
  return pq::like(false, c(column), pq::lit(std::string("a%")), std::nullopt, false);
}

using O = pq::Operator;
using E = ScalarIndexExpr;

E query(const char* column, ScalarQuery q) { return E::query(column, std::move(q)); }
// The lower bound is excluded and the upper one open, so above(5) on x prints as "x > 5" and does
// not match 5 itself.
ScalarQuery above(std::int32_t v) {
  return ScalarQuery::range(Bound::excluded(i32(v)), Bound::unbounded());
}

// Aggregate initialization fills the members in order, so a row has to follow the declaration
// order. Only `without` may be dropped from the end. The friend PrintTo is what GoogleTest picks
// up to print a failing parameter by its name.
struct SplitCase {
  const char* name;
  friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
  pq::Expr filter;
  std::optional<E> index;
  std::optional<pq::Expr> refine;  ///< none: no refine part
  // May be nullptr only when `index` is none, because the test reads the text only after it has
  // found an index part.
  const char* text;                ///< the index part's text, when there is one
  std::string without = "";        ///< a column whose index is absent
};

std::vector<SplitCase> split_cases() {
  const auto x_gt_1 = cmp(c("x"), O::kGt, l(1));
  // Stands for (x > 1 AND z > 2) OR y = 3 and is used twice. With all three indexes it is one
  // index tree. Without z, the AND would split into an index part and a refine part, and an OR
  // over such a mix cannot be written as index part AND refine part, so the whole filter is
  // refined.
  const auto both = pq::or_(pq::and_(x_gt_1, cmp(c("z"), O::kGt, l(2))), cmp(c("y"), O::kEq, l(3)));
  // Despite the name, the second side is y IS NOT NULL. It is expected as the negation of an IS
  // NULL query, NOT(y IS NULL).
  const auto x_and_not_y =
      pq::and_(cmp(c("x"), O::kEq, l(5)), pq::test(pq::TestKind::kIsNotNull, c("y")));
  // A split has to satisfy filter = index part AND refine part. For x > 1 AND y LIKE 'a%' each
  // side goes to its own part. For x > 1 OR y LIKE 'a%' an index part x > 1 would lose a row with
  // x = 0 that matches the LIKE, so nothing is indexed. A literal on the left mirrors the
  // operator: 5 < x becomes x > 5, and 5 >= x becomes x <= 5. The IS TRUE and IS FALSE rows expect
  // the never_unknown flag, which the text "b = true" does not show.
  return {
      {"EqualsCoercedToInt32", cmp(c("x"), O::kEq, l(5)), query("x", ScalarQuery::equals(i32(5))),
       std::nullopt, "x = 5"},
      {"InexactLiteral", cmp(c("x"), O::kEq, pq::lit(5.5)), std::nullopt,
       cmp(c("x"), O::kEq, pq::lit(5.5)), nullptr},
      {"LiteralOnTheLeftLess", cmp(l(5), O::kLt, c("x")), query("x", above(5)), std::nullopt,
       "x > 5"},
      {"LiteralOnTheLeftGreaterEqual", cmp(l(5), O::kGtEq, c("x")),
       query("x", ScalarQuery::range(Bound::unbounded(), Bound::included(i32(5)))), std::nullopt,
       "x <= 5"},
      {"TwoColumns", cmp(c("x"), O::kEq, c("y")), std::nullopt, cmp(c("x"), O::kEq, c("y")),
       nullptr},
      {"AndKeepsTheLike", pq::and_(x_gt_1, like_a("y")), query("x", above(1)), like_a("y"),
       "x > 1"},
      {"OrWithTheLike", pq::or_(x_gt_1, like_a("y")), std::nullopt, pq::or_(x_gt_1, like_a("y")),
       nullptr},
      {"OrOfAnAnd", both,
       E::or_(E::and_(query("x", above(1)), query("z", above(2))),
              query("y", ScalarQuery::equals(i32(3)))),
       std::nullopt, "OR(AND(x > 1,z > 2),y = 3)"},
      {"OrOfAnAndWithoutZ", both, std::nullopt, both, nullptr, "z"},
      {"NotOfAMixedAnd", pq::not_(pq::and_(x_gt_1, like_a("y"))), std::nullopt,
       pq::not_(pq::and_(x_gt_1, like_a("y"))), nullptr},
      {"NotBetween", pq::between(c("x"), true, l(1), l(5)),
       E::not_(query("x", ScalarQuery::range(Bound::included(i32(1)), Bound::included(i32(5))))),
       std::nullopt, "NOT(x >= 1 && x <= 5)"},
      {"InListWithAColumn", pq::in_list(c("x"), {l(1), l(2), c("y")}, false), std::nullopt,
       pq::in_list(c("x"), {l(1), l(2), c("y")}, false), nullptr},
      {"InList", pq::in_list(c("x"), {l(1), l(2)}, false),
       query("x", ScalarQuery::is_in({i32(1), i32(2)})), std::nullopt, "x IN [1,2]"},
      {"NotInList", pq::in_list(c("x"), {l(1), l(2)}, true),
       E::not_(query("x", ScalarQuery::is_in({i32(1), i32(2)}))), std::nullopt, "NOT(x IN [1,2])"},
      {"IsTrueOnBoolean", pq::test(pq::TestKind::kIsTrue, c("b")),
       E::query("b", ScalarQuery::equals(boolean(true)), /*never_unknown=*/true), std::nullopt,
       "b = true"},
      {"IsFalseOnBoolean", pq::test(pq::TestKind::kIsFalse, c("b")),
       E::query("b", ScalarQuery::equals(boolean(false)), /*never_unknown=*/true), std::nullopt,
       "b = false"},
      {"IsTrueOnInt", pq::test(pq::TestKind::kIsTrue, c("x")), std::nullopt,
       pq::test(pq::TestKind::kIsTrue, c("x")), nullptr},
      {"IsNotTrue", pq::test(pq::TestKind::kIsNotTrue, c("b")), std::nullopt,
       pq::test(pq::TestKind::kIsNotTrue, c("b")), nullptr},
      {"NoIndexedColumn", cmp(c("w"), O::kEq, l(1)), std::nullopt, cmp(c("w"), O::kEq, l(1)),
       nullptr},
      {"NotEqual", cmp(c("x"), O::kNotEq, l(5)), E::not_(query("x", ScalarQuery::equals(i32(5)))),
       std::nullopt, "NOT(x = 5)"},
      {"AndOfNotNull", x_and_not_y,
       E::and_(query("x", ScalarQuery::equals(i32(5))),
               E::not_(query("y", ScalarQuery::is_null()))),
       std::nullopt, "AND(x = 5,NOT(y IS NULL))"},
      {"NullLiteral", cmp(c("x"), O::kNotEq, pq::lit(pq::null_scalar())),
       E::not_(query("x", ScalarQuery::equals(untyped_null()))), std::nullopt, "NOT(x = NULL)"},
      {"ArithmeticIsRefined", cmp(pq::binary(c("x"), O::kPlus, l(1)), O::kEq, l(2)), std::nullopt,
       cmp(pq::binary(c("x"), O::kPlus, l(1)), O::kEq, l(2)), nullptr},
      {"TwoRefinedSidesOfAnAnd", pq::and_(pq::and_(x_gt_1, like_a("y")), like_a("s")),
       query("x", above(1)), pq::and_(like_a("y"), like_a("s")), "x > 1"},
  };
}

class FilterSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FilterSplit, GivesTheIndexPartAndTheRefinePart) {
  const SplitCase& t = GetParam();
  const IndexedExpression split = apply_scalar_indices(t.filter, Provider(t.without));
  // Presence is asserted before the contents are compared, so the optionals below are dereferenced
  // only when both sides hold a value.
  ASSERT_EQ(split.scalar_query.has_value(), t.index.has_value());
  if (t.index) {
    EXPECT_EQ(*split.scalar_query, *t.index) << split.scalar_query->debug();
    // The text is checked apart from the tree because two different trees may print alike. A wrong
    // scalar type, for example, could be hidden behind the same "x = 5".
    EXPECT_EQ(split.scalar_query->to_string(), t.text);
  }
  ASSERT_EQ(split.refine_expr.has_value(), t.refine.has_value());
  if (t.refine) { EXPECT_EQ(*split.refine_expr, *t.refine) << split.refine_expr->to_string(); }
}

// The lambda turns each case's name into the test's suffix, so names must be unique and made of
// characters that GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(Filters, FilterSplit, ::testing::ValuesIn(split_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScalarIndexExpr, ToExprRebuildsTheFilter) {
  // The tree nests an OR inside a NOT inside an AND and uses three query kinds, so each node type
  // has to be converted recursively.
  const E e = E::and_(query("x", ScalarQuery::equals(i32(5))),
                      E::not_(E::or_(query("y", ScalarQuery::is_null()),
                                     query("z", ScalarQuery::is_in({i32(1)})))));
  // The rebuilt literals keep the type of the index query: i32(5), not the 64-bit literal that a
  // filter may have started from. Comparing with l(5) here would test something else.
  EXPECT_EQ(e.to_expr(),
            pq::and_(cmp(c("x"), O::kEq, pq::lit(i32(5))),
                     pq::not_(pq::or_(pq::test(pq::TestKind::kIsNull, c("y")),
                                      pq::in_list(c("z"), {pq::lit(i32(1))}, false)))));
  // Unlike to_string(), the debug form spells out the nodes and the scalar types, as in Int32(5).
  // That makes it the more useful text when a split case fails.
  EXPECT_EQ(e.debug(),
            "And(Query(x, Equals(Int32(5))), Not(Or(Query(y, IsNull), "
            "Query(z, IsIn([Int32(1)])))))");
  // Cases are stored by value and copied into GoogleTest's parameter list, so the comparisons in
  // this suite rely on a copied tree being equal to its source.
  const E copy = e;
  EXPECT_EQ(copy, e);
}

// Negating index part AND refine part gives NOT index OR NOT refine, which no longer has the form
// of a split. With one part alone the NOT simply wraps that part. With both, none is returned and
// the caller has to refine the whole expression.
TEST(IndexedExpression, MaybeNotNegatesOnePartAlone) {
  const auto index = IndexedExpression::index_query(query("x", ScalarQuery::is_null()));
  EXPECT_EQ(IndexedExpression::maybe_not(index)->scalar_query,
            E::not_(query("x", ScalarQuery::is_null())));
  const auto refine = IndexedExpression::refine_only(like_a("y"));
  EXPECT_EQ(IndexedExpression::maybe_not(refine)->refine_expr, pq::not_(like_a("y")));
  EXPECT_FALSE(IndexedExpression::maybe_not({query("x", ScalarQuery::is_null()), like_a("y")}));
}

// ---- Evaluation with stub indexes.

/// Answers fixed row ids per query kind (IsNull: `nulls`, anything else: `ids`), or fails.
class StubIndex final : public ScalarIndex {
 public:
  // A null `failure` means that searches succeed. The pointer is kept without copying the text, so
  // it must outlive the index, as a string literal does.
  StubIndex(std::vector<std::uint64_t> ids, std::vector<std::uint64_t> nulls = {},
            const char* failure = nullptr)
      : ids_(std::move(ids)), nulls_(std::move(nulls)), failure_(failure) {}

  std::string debug() const override { return "StubIndex"; }
  AnyRef as_any() const override { return AnyRef(*this); }
  Result<nlohmann::ordered_json> statistics() const override {
    return nlohmann::ordered_json::object();
  }
  Result<vrell_core::utils::roaring::Bitmap> calculate_included_frags() const override {
    return vrell_core::utils::roaring::Bitmap();
  }
  // The value inside the query is ignored: x = 1 and x = 9 would both return `ids`. The counter
  // rises before the failure check, so failed searches count too. The cast is unchecked and relies
  // on uint64s() building a UInt64Array.
  Result<std::shared_ptr<arrow::UInt64Array>> search(const ScalarQuery& q) const override {
    ++searches;
    if (failure_ != nullptr) return std::unexpected(Error::io(failure_));
    const auto& ids = q.as<ScalarQuery::IsNull>() ? nulls_ : ids_;
    return std::static_pointer_cast<arrow::UInt64Array>(uint64s(ids));
  }
  // Maintenance calls succeed without doing anything, since evaluation only searches an index.
  Result<void> remap(const RowIdMapping&, const IndexStore&) const override { return {}; }
  Result<void> update(vrell_io::stream::BoxedRecordBatchStream, const IndexStore&) const override {
    return {};
  }

  // Mutable because search() is const. As an atomic it also counts correctly when searches run on
  // several threads. Tests reset it between evaluations to count each one separately.
  mutable std::atomic<int> searches = 0;

 private:
  std::vector<std::uint64_t> ids_;
  std::vector<std::uint64_t> nulls_;
  const char* failure_;
};

class StubLoader final : public ScalarIndexLoader {
 public:
  // Public so that a test can erase an entry to provoke the loader's error, or swap in an index
  // that fails.
  std::map<std::string, std::shared_ptr<ScalarIndex>> indexes;

  Result<std::shared_ptr<ScalarIndex>> load_index(const std::string& column) const override {
    const auto found = indexes.find(column);
    // An absent column is reported as an Internal error naming that column. The error order test
    // compares the full text, so the two must change together.
    if (found == indexes.end()) {
      return std::unexpected(Error::internal("Scanner created plan for index query on " + column +
                                             " but no index on dataset for that column"));
    }
    return found->second;
  }
};

RowIdTreeMap ids(std::vector<std::uint64_t> v) { return RowIdTreeMap::from_row_ids(v); }

class StubEvaluation : public ::testing::Test {
 protected:
  // The loader shares ownership of the same objects as x_ and y_, so the counters read in a test
  // are those of the indexes that were searched. GoogleTest builds a new fixture for each test,
  // which starts the counters at zero.
  void SetUp() override {
    loader_.indexes["x"] = x_;
    loader_.indexes["y"] = y_;
  }
  // Neither stub has nulls. The answers {1, 2} for x and {2, 3} for y overlap in row 2 alone, so
  // an intersection, a union and either side by itself all give different masks.
  std::shared_ptr<StubIndex> x_ = std::make_shared<StubIndex>(std::vector<std::uint64_t>{1, 2});
  std::shared_ptr<StubIndex> y_ = std::make_shared<StubIndex>(std::vector<std::uint64_t>{2, 3});
  StubLoader loader_;
};

TEST_F(StubEvaluation, CombinesTheMasksOfItsQueries) {
  const E qx = query("x", ScalarQuery::equals(i32(1)));
  const E qy = query("y", ScalarQuery::equals(i32(1)));
  ASSERT_OK_AND_ASSIGN(const auto both, E::and_(qx, qy).evaluate(loader_));
  EXPECT_EQ(both, RowIdMask::from_allowed(ids({2})));
  ASSERT_OK_AND_ASSIGN(const auto either, E::or_(qx, qy).evaluate(loader_));
  EXPECT_EQ(either, RowIdMask::from_allowed(ids({1, 2, 3})));
  // A NOT yields a block list of the rows that matched. The complement is thus expressed without
  // knowing which row ids exist. No null rows join the list here because the stub for x reports
  // none.
  ASSERT_OK_AND_ASSIGN(const auto negated, E::not_(qx).evaluate(loader_));
  EXPECT_EQ(negated, RowIdMask::from_block(ids({1, 2})));
}

TEST_F(StubEvaluation, ComputesUnknownRowsOnlyUnderANot) {
  const E qx = query("x", ScalarQuery::equals(i32(1)));
  // One search per query is enough without a NOT: a row whose comparison is unknown is simply not
  // in the result, just like a row where it is false.
  ASSERT_OK(E::and_(qx, query("y", ScalarQuery::equals(i32(1)))).evaluate(loader_));
  EXPECT_EQ(x_->searches + y_->searches, 2);
  x_->searches = 0;
  // Under a NOT, false and unknown have to be told apart. A false row becomes selected, while a
  // row with a null x must stay out, so the nulls are looked up as well.
  ASSERT_OK(E::not_(qx).evaluate(loader_));
  EXPECT_EQ(x_->searches, 2);  // the query and the column's nulls
  x_->searches = 0;
  // IS NULL is true or false for every row and never unknown, so its negation needs no second
  // search.
  ASSERT_OK(E::not_(query("x", ScalarQuery::is_null())).evaluate(loader_));
  EXPECT_EQ(x_->searches, 1);
}

TEST_F(StubEvaluation, TheLeftErrorComesFirst) {
  // Both sides now fail in different ways: loading x gives an Internal error and searching y an IO
  // error. The kind that comes back therefore shows which side was reported, and it must be the
  // left one.
  loader_.indexes.erase("x");
  loader_.indexes["y"] = std::make_shared<StubIndex>(std::vector<std::uint64_t>{},
                                                     std::vector<std::uint64_t>{}, "search failed");
  const E e = E::and_(query("x", ScalarQuery::equals(i32(1))), query("y", ScalarQuery::is_null()));
  const auto mask = e.evaluate(loader_);
  ASSERT_FALSE(mask.has_value());
  EXPECT_EQ(mask.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(mask.error().message(),
            "Scanner created plan for index query on x but no index on dataset for that column");
  // With a failing search on both sides the IO error has to pass through the evaluation with its
  // kind intact.
  const auto right = E::or_(query("y", ScalarQuery::is_null()), query("y", ScalarQuery::is_null()))
                         .evaluate(loader_);
  EXPECT_ERROR_CODE(right, ErrorKind::IO);
}

// ---- Three-valued logic: indexed evaluation against Arrow's filter of the same rows.

/// Columns with nulls: x, y (Int32), b (Boolean), s (Utf8), and "_rowid" 100..(100+n).
BatchPtr table() {
  using V = std::optional<std::int32_t>;
  // The nulls of x sit in rows 2, 5 and 10 and those of y in rows 1, 6 and 11. No row has both
  // null, so a filter over the two columns meets unknown combined with a known value on either
  // side.
  const std::vector<V> x = {1, 5, std::nullopt, 3, 7, std::nullopt, 5, 2, 1, 6, std::nullopt, 4};
  const std::vector<V> y = {2, std::nullopt, 2, 3, 1, 5, std::nullopt, 2, 9, 0, 2, std::nullopt};
  std::vector<ScalarPtr> b, s;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Every third value of b is null from row 2 on, and every fourth value of s from row 3 on. Row
    // 0 is true and "a", row 1 false and "b", row 2 null and "a", and row 11 null in both.
    b.push_back(i % 3 == 2 ? nullptr : boolean(i % 2 == 0));
    s.push_back(i % 4 == 3 ? nullptr : utf8(i % 2 == 0 ? "a" : "b"));
  }
  std::vector<std::uint64_t> row_ids(x.size());
  // Ids start at 100 so that a row id differs from its position. Code that mixed up the two would
  // select the wrong rows.
  for (std::size_t i = 0; i < row_ids.size(); ++i) row_ids[i] = 100 + i;
  const auto schema =
      arrow::schema({arrow::field("x", arrow::int32()), arrow::field("y", arrow::int32()),
                     arrow::field("b", arrow::boolean()), arrow::field("s", arrow::utf8()),
                     arrow::field("_rowid", arrow::uint64())});
  return arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(x.size()),
                                  {int32s(x), int32s(y), array_of(arrow::boolean(), b),
                                   array_of(arrow::utf8(), s), uint64s(row_ids)});
}

/// One whole-column flat page per column, nulls kept, as the indexes of the table.
class TableLoader final : public ScalarIndexLoader {
 public:
  explicit TableLoader(const BatchPtr& batch) {
    // These columns must cover the ones that the logic cases use. The Provider also reports an
    // index on z, but the table has no z, so a case on z would pass the split and then make at()
    // throw in load_index().
    for (const char* name : {"x", "y", "b", "s"}) {
      pages_[name] = std::make_shared<flat::FlatIndex>(
          page(batch->GetColumnByName(name), batch->GetColumnByName("_rowid")));
    }
  }
  Result<std::shared_ptr<ScalarIndex>> load_index(const std::string& column) const override {
    return pages_.at(column);
  }

 private:
  std::map<std::string, std::shared_ptr<ScalarIndex>> pages_;
};

// Each filter must leave something for the index, because the test asserts that an index part
// exists. The expected rows are not listed here: they come from filtering the table with Arrow.
struct LogicCase {
  const char* name;
  friend void PrintTo(const LogicCase& c, std::ostream* os) { *os << c.name; }
  pq::Expr filter;
};

std::vector<LogicCase> logic_cases() {
  const pq::Expr null = pq::lit(pq::null_scalar());
  const auto x_eq = [](std::int64_t v) { return cmp(c("x"), O::kEq, l(v)); };
  // The cases aim at rows where a comparison is unknown. x <> 5 must skip the null rows 2, 5 and
  // 10 as well as the fives, which leaves ids 100, 103, 104, 107, 108, 109 and 111. In
  // three-valued logic x NOT IN (1, NULL) is false for 1 and unknown otherwise, so it keeps
  // nothing. NOT (b IS TRUE) goes the other way and keeps the null rows, since IS TRUE is never
  // unknown.
  return {
      {"NotEqual", cmp(c("x"), O::kNotEq, l(5))},
      {"NotIn", pq::in_list(c("x"), {l(1), l(5)}, true)},
      {"NotInWithNull", pq::in_list(c("x"), {l(1), null}, true)},
      {"InWithNull", pq::in_list(c("x"), {l(1), null}, false)},
      {"NotBetween", pq::between(c("x"), true, l(2), l(5))},
      {"NotEqualNull", cmp(c("x"), O::kNotEq, null)},
      {"NotBelowNull", pq::not_(cmp(c("x"), O::kLt, null))},
      {"NotIsTrue", pq::not_(pq::test(pq::TestKind::kIsTrue, c("b")))},
      {"NotIsFalse", pq::not_(pq::test(pq::TestKind::kIsFalse, c("b")))},
      {"IsNotNull", pq::test(pq::TestKind::kIsNotNull, c("x"))},
      {"NotIsNull", pq::not_(pq::test(pq::TestKind::kIsNull, c("y")))},
      {"DoubleNot", pq::not_(pq::not_(x_eq(5)))},
      {"TripleNot", pq::not_(pq::not_(pq::not_(x_eq(5))))},
      {"NotOfAndWithNot", pq::not_(pq::and_(x_eq(1), pq::not_(cmp(c("y"), O::kEq, l(2)))))},
      {"NotOfOr", pq::not_(pq::or_(cmp(c("x"), O::kGt, l(3)), cmp(c("y"), O::kLt, l(2))))},
      {"NotOfAnd", pq::not_(pq::and_(cmp(c("x"), O::kGt, l(1)),
                                     cmp(c("s"), O::kEq, pq::lit(std::string("a")))))},
      {"AndOfNots", pq::and_(cmp(c("x"), O::kNotEq, l(1)), cmp(c("y"), O::kNotEq, l(2)))},
      {"OrOfNots", pq::or_(cmp(c("x"), O::kNotEq, l(1)), pq::in_list(c("y"), {l(2)}, true))},
      {"NotEqualAndRefined", pq::and_(cmp(c("x"), O::kNotEq, l(5)), like_a("s"))},
      {"NotOfOrWithIsNull",
       pq::not_(pq::or_(pq::test(pq::TestKind::kIsNull, c("x")), cmp(c("y"), O::kGt, l(2))))},
  };
}

class ThreeValuedLogic : public ::testing::TestWithParam<LogicCase> {};

TEST_P(ThreeValuedLogic, TheIndexSelectsWhatTheUnindexedFilterKeeps) {
  const BatchPtr batch = table();
  const pq::Expr& filter = GetParam().filter;
  const IndexedExpression split = apply_scalar_indices(filter, Provider());
  ASSERT_TRUE(split.scalar_query.has_value()) << filter.to_string();
  ASSERT_OK_AND_ASSIGN(const RowIdMask mask, split.scalar_query->evaluate(TableLoader(batch)));
  // Starts with every row, which is the right result when there is no refine part. Otherwise the
  // refine filter replaces the list.
  std::vector<std::uint64_t> refined = ids_of(*batch->GetColumnByName("_rowid"));
  if (split.refine_expr) refined = arrow_filter(batch, *split.refine_expr);
  std::vector<std::uint64_t> selected;
  // Keeping the refined ids that the mask selects is the AND of the two parts. For x <> 5 AND s
  // LIKE 'a%', ids 100, 104 and 108 remain. The loop preserves table order, so the vectors can be
  // compared directly.
  for (const std::uint64_t id : refined) {
    if (mask.selected(id)) selected.push_back(id);
  }
  EXPECT_EQ(selected, arrow_filter(batch, filter)) << split.scalar_query->to_string();
}

INSTANTIATE_TEST_SUITE_P(Filters, ThreeValuedLogic, ::testing::ValuesIn(logic_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThreeValuedLogic, NotOfAndWithNotSelectsARowWhereBothDiffer) {
  // Columns b and s play no role in the expression, but TableLoader builds a page for each of its
  // four columns and needs them in the batch.
  const auto schema =
      arrow::schema({arrow::field("x", arrow::int32()), arrow::field("y", arrow::int32()),
                     arrow::field("b", arrow::boolean()), arrow::field("s", arrow::utf8()),
                     arrow::field("_rowid", arrow::uint64())});
  const auto one = arrow::RecordBatch::Make(
      schema, 1,
      {int32s({3}), int32s({3}), array_of(arrow::boolean(), {boolean(true)}),
       array_of(arrow::utf8(), {utf8("a")}), uint64s({7})});
  // For the single row x = 3, y = 3: x = 1 is false, NOT(y = 2) is true, their AND is false, and
  // the outer NOT makes it true. Row 7 must be selected. The tree is built by hand, so the result
  // does not depend on the split.
  const E e = E::not_(E::and_(query("x", ScalarQuery::equals(i32(1))),
                              E::not_(query("y", ScalarQuery::equals(i32(2))))));
  ASSERT_OK_AND_ASSIGN(const RowIdMask mask, e.evaluate(TableLoader(one)));
  EXPECT_TRUE(mask.selected(7));
}

}  // namespace
}  // namespace vrell_index::scalar::expression
