// The B-tree: page selection and search on a two-page fixture, the lookup and its statistics,
// training's page cut and failures, searches over many value types held against an Arrow filter
// of the same column, and concurrent searches of one loaded index.
#include "vrell_index/scalar/btree.hpp"

#include <arrow/util/decimal.h>
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "vrell_index/scalar/btree_train.hpp"
#include "vrell_index/tests/scalar_fixtures.hpp"

namespace vrell_index::scalar::btree {
namespace {

using namespace vrell_index::scalar::testing;
using vrell_core::error::ErrorKind;

/// Writes an index whose pages are exactly `pages` (values, row ids) into `store`.
void write_index(const IndexStore& store, const std::vector<BatchPtr>& pages) {
  // A failed `ASSERT_OK` returns from this helper alone, so the calling test goes on without an
  // index and fails at its next load.
  PagesSource source(pages);
  // The value type comes from column 0 of the first page, so `pages` must hold at least one page,
  // and its pages should share that type.
  const flat::FlatIndexMetadata sub_index(pages.front()->column(0)->type());
  ASSERT_OK(train_btree_index(source, sub_index, store));
}

// Page 0 holds 1..5, page 1 holds 5..9: keys 1, 5 and the extra key 9.
class TwoPages : public ::testing::Test {
 protected:
  // Training writes through the plain store and the load reads through the recording one. The
  // record therefore starts with what the load opened, and nothing the training did shows up in
  // it.
  void SetUp() override {
    auto inner = store_in(memory_object_store(), "two");
    // The value 5 lies on both sides of the page cut: rows 2 and 3 are in page 0 and row 4 is in
    // page 1. A search for 5 that stopped at the first matching page would lose row 4.
    write_index(*inner, {page(int32s({1, 3, 5, 5}), uint64s({0, 1, 2, 3})),
                         page(int32s({5, 7, 9}), uint64s({4, 5, 6}))});
    store_ = std::make_shared<RecordingStore>(inner);
    auto loaded = BTreeIndex::load(store_);
    ASSERT_OK(loaded);
    index_ = *loaded;
  }

  /// The row ids found and the pages read by one search.
  std::pair<std::vector<std::uint64_t>, std::vector<std::uint32_t>> search(const ScalarQuery& q) {
    // Clearing first drops the load's opening of the lookup file and the reads of an earlier
    // search, so the result describes this search alone.
    store_->clear();
    auto found = index_->search(q);
    // A function that returns a value cannot use the `ASSERT_` macros, hence the expectation
    // followed by an early return. The streamed text is evaluated only when the expectation fails,
    // so `error()` is not called on a success.
    EXPECT_TRUE(found.has_value()) << found.error().to_string();
    if (!found) return {};
    return {ids_of(**found), store_->reads()};
  }

  // The same store object is held by the loaded index, which is how the reads of a search become
  // visible to the test.
  std::shared_ptr<RecordingStore> store_;
  std::shared_ptr<BTreeIndex> index_;
};

// Both lists are compared as they come, without sorting: `pages` in the order the pages were read
// and `rows` in the order the row ids were returned.
struct PageCase {
  const char* name;
  // GoogleTest finds this through argument-dependent lookup and prints the case's name on a
  // failure. Without it the struct would be printed as raw bytes.
  friend void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }
  ScalarQuery query;
  std::vector<std::uint32_t> pages;
  std::vector<std::uint64_t> rows;
};

// Page 0 spans 1 to 5 and page 1 spans 5 to 9, and a case's pages follow from these spans.
// Equality with 3 touches page 0 alone, equality with 5 touches both, and 0 and 10 lie outside
// both spans, so no page is read for them.
std::vector<PageCase> page_cases() {
  const auto range = [](Bound l, Bound u) {
    return ScalarQuery::range(std::move(l), std::move(u));
  };
  // An excluded bound still selects the page that ends on it: for values above 5, page 0 is read
  // although its maximum is 5 and it gives no row, and page 1 gives rows 5 and 6. A reversed range
  // and a comparison with null are not errors, they find nothing. A value repeated in a list does
  // not repeat its rows: 5, 5, 1 gives 0, 2, 3, 4.
  return {
      {"EqualsFive", ScalarQuery::equals(i32(5)), {0, 1}, {2, 3, 4}},
      {"EqualsNine", ScalarQuery::equals(i32(9)), {1}, {6}},
      {"EqualsTen", ScalarQuery::equals(i32(10)), {}, {}},
      {"EqualsZero", ScalarQuery::equals(i32(0)), {}, {}},
      {"EqualsThree", ScalarQuery::equals(i32(3)), {0}, {1}},
      {"Reversed", range(Bound::included(i32(9)), Bound::included(i32(1))), {}, {}},
      {"ExcludedSelectsLikeIncluded",
       range(Bound::excluded(i32(5)), Bound::unbounded()),
       {0, 1},
       {5, 6}},
      {"BelowSix", range(Bound::unbounded(), Bound::excluded(i32(6))), {0, 1}, {0, 1, 2, 3, 4}},
      {"IsInRepeats", ScalarQuery::is_in({i32(5), i32(5), i32(1)}), {0, 1}, {0, 2, 3, 4}},
      {"IsInNothing", ScalarQuery::is_in({i32(0), i32(10)}), {}, {}},
      {"IsNullWithoutNulls", ScalarQuery::is_null(), {}, {}},
      {"EqualsNull", ScalarQuery::equals(untyped_null()), {}, {}},
  };
}

// The parameter comes from `WithParamInterface` because `TwoPages` already derives from `Test`.
// Using `TestWithParam` here would bring in a second `Test` base.
class TwoPageSearch : public TwoPages, public ::testing::WithParamInterface<PageCase> {};

// The page file is expected to be opened in the cases that read no page as well, such as equality
// with 10. The lookup file must not appear, since the loaded index answers page selection from
// memory.
TEST_P(TwoPageSearch, ReadsTheSelectedPagesAndFindsTheRows) {
  const auto [rows, reads] = search(GetParam().query);
  EXPECT_EQ(reads, GetParam().pages);
  EXPECT_EQ(rows, GetParam().rows);
  EXPECT_EQ(store_->opened(), std::vector<std::string>{"page_data.vrell"});
}

// The case's name becomes part of the test's name, so names must be unique within the list and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Queries, TwoPageSearch, ::testing::ValuesIn(page_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The one page holds 1 to 5 and the query asks for 10, so no page qualifies and an empty answer
// would be easy to give. The search must fail all the same, so that a missing file is not mistaken
// for a column without matches.
TEST(BTreeSearch, ASearchOfNoPageStillNeedsThePageFile) {
  const auto store = store_in(memory_object_store(), "lost");
  write_index(*store, {page(int32s({1, 5}), uint64s({0, 1}))});
  // The file is deleted before the load, and the load still succeeds because it needs the lookup
  // file alone.
  ASSERT_OK(store->object_store().inner->delete_object(
      store->index_dir().child("page_data.vrell").value()));
  ASSERT_OK_AND_ASSIGN(const auto index, BTreeIndex::load(store));
  EXPECT_FALSE(index->search(ScalarQuery::equals(i32(10))).has_value());
  // The second search checks that the first failure leaves nothing behind that would let a later
  // search succeed.
  EXPECT_FALSE(index->search(ScalarQuery::equals(i32(10))).has_value());
}

// Taken one by one the values select pages {0, 1}, {0, 1} and {0}. The union must come out
// ascending and without repeats, because the search reads pages in the order of this list.
TEST_F(TwoPages, IsInSearchesEachPageOnceInPageOrder) {
  EXPECT_EQ(index_->candidate_pages(ScalarQuery::is_in({i32(5), i32(5), i32(1)})),
            (std::vector<std::uint32_t>{0, 1}));
}

// The two pages give the keys 1 and 5, and the largest maximum adds the key 9, so `num_pages` is 3
// although the file has two pages. The minimum and maximum are written as strings, even for an
// integer column.
TEST_F(TwoPages, StatisticsCountKeysNotPages) {
  ASSERT_OK_AND_ASSIGN(const auto stats, index_->statistics());
  // The keys in the order of the statistics record, not sorted.
  EXPECT_EQ(stats.dump(), R"({"min":"1","max":"9","num_pages":3})");
  EXPECT_EQ(index_->index_type(), IndexType::Scalar);
  // The downcast gives a non-null pointer when the type-erased object really holds a `BTreeIndex`.
  EXPECT_NE(index_->as_any().downcast<BTreeIndex>(), nullptr);
}

// There is no `clear()` before this check, so the record is that of the load in `SetUp`. Page data
// is left for the searches to open.
TEST_F(TwoPages, LoadReadsOnlyTheLookup) {
  EXPECT_EQ(store_->opened(), std::vector<std::string>{"page_lookup.vrell"});
  EXPECT_EQ(index_->page_lookup()->tree().size(), 3U);
  EXPECT_THAT(index_->debug(), ::testing::StartsWith("BTreeIndex { page_lookup: BTreeLookup"));
}

// The column does hold a 5, so an implicit cast from Int64 would have found rows. The query must
// fail with a type error instead of being converted.
TEST_F(TwoPages, SearchChecksQueryTypesBeforeTheLookup) {
  const auto found = index_->search(ScalarQuery::equals(i64(5)));
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(found.error().message(), "Attempt to compare Int32 with non-Int32");
  // A range open at both ends is refused as invalid input and does not return the whole column.
  const auto unbounded = index_->search(ScalarQuery::range(Bound::unbounded(), Bound::unbounded()));
  EXPECT_ERROR_CODE(unbounded, ErrorKind::InvalidInput);
}

// Row ids carry the fragment in their upper 32 bits. The fixture's ids run from 0 to 6, so the one
// fragment is 0.
TEST_F(TwoPages, IncludedFragmentsReadEveryPage) {
  ASSERT_OK_AND_ASSIGN(const auto fragments, index_->calculate_included_frags());
  // In CRoaring's `bitmapOf` the first argument is the number of values that follow, so this is
  // the bitmap {0} and not {0, 1}.
  EXPECT_EQ(fragments, vrell_core::utils::roaring::Bitmap::bitmapOf(1, 0));
}

// Each page has 7 as both minimum and maximum, so the three minima and the extra key for the
// largest maximum fall together into a single key. That key must keep a list of its pages: if a
// later page replaced an earlier one, the search would return two row ids instead of six.
TEST(BTreeLookup, PagesOfEqualMinimaShareOneKey) {
  const auto store = store_in(memory_object_store(), "sevens");
  // Each page takes two consecutive row ids, so the three pages together cover 0 to 5.
  const auto sevens = [](std::uint64_t id) { return page(int32s({7, 7}), uint64s({id, id + 1})); };
  write_index(*store, {sevens(0), sevens(2), sevens(4)});
  ASSERT_OK_AND_ASSIGN(const auto index, BTreeIndex::load(store));
  ASSERT_OK_AND_ASSIGN(const auto stats, index->statistics());
  EXPECT_EQ(stats["num_pages"], 1);
  EXPECT_EQ(index->page_lookup()->page_list(), (std::vector<std::uint32_t>{0, 1, 2}));
  ASSERT_OK_AND_ASSIGN(const auto found, index->search(ScalarQuery::equals(i32(7))));
  EXPECT_EQ(ids_of(*found), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
}

// The pages of both zeros are searched whichever zero a bound names, since the page search
// compares with IEEE equality (-0.0 == +0.0).
TEST(BTreeLookup, AZeroBoundSelectsThePagesOfBothZeros) {
  // The tree counts the two zeros as separate keys, while a filter treats them as equal. The
  // negative zeros end page 0 and fill page 1, and the positive zero opens page 2. If the bound
  // -0.0 were looked up by key order alone, page 2 would be skipped and row 4 lost; with +0.0 the
  // rows 1 to 3 would be at risk.
  const auto store = store_in(memory_object_store(), "zeros");
  const auto f = [](std::vector<ScalarPtr> v) { return array_of(arrow::float64(), v); };
  write_index(*store, {page(f({f64(-2.0), f64(-0.0)}), uint64s({0, 1})),
                       page(f({f64(-0.0), f64(-0.0)}), uint64s({2, 3})),
                       page(f({f64(0.0), f64(1.0)}), uint64s({4, 5}))});
  ASSERT_OK_AND_ASSIGN(const auto index, BTreeIndex::load(store));
  EXPECT_EQ(index->page_lookup()->tree().size(), 4U);  // -2, -0.0, +0.0 and the extra 1.0
  // The expected rows do not depend on the sign: equality gives 1 to 4, "at most zero" adds row 0
  // with -2, and "at least zero" adds row 5 with 1.
  for (const double zero : {0.0, -0.0}) {
    ASSERT_OK_AND_ASSIGN(const auto found, index->search(ScalarQuery::equals(f64(zero))));
    EXPECT_EQ(ids_of(*found), (std::vector<std::uint64_t>{1, 2, 3, 4})) << zero;
    ASSERT_OK_AND_ASSIGN(const auto at_most, index->search(ScalarQuery::range(
                                                 Bound::unbounded(), Bound::included(f64(zero)))));
    EXPECT_EQ(ids_of(*at_most), (std::vector<std::uint64_t>{0, 1, 2, 3, 4})) << zero;
    ASSERT_OK_AND_ASSIGN(const auto at_least, index->search(ScalarQuery::range(
                                                  Bound::included(f64(zero)), Bound::unbounded())));
    EXPECT_EQ(ids_of(*at_least), (std::vector<std::uint64_t>{1, 2, 3, 4, 5})) << zero;
  }
}

// 8193 is two full pages and one row more, so the last page holds a single row and the cut at
// exactly 4096 is visible.
TEST(BTreeTraining, CutsPagesOf4096Rows) {
  std::vector<std::optional<std::int32_t>> values(8193);
  // Each value fills three rows, so equal values cross the cuts: rows 4095 and 4096 both hold
  // 1365, and rows 8190 to 8192 hold 2730. The cut goes by the number of rows and does not wait
  // for a run of equal values to end.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i / 3);
  const auto store = store_in(memory_object_store(), "cut");
  const auto index = train_and_load(store, int32s(values));
  ASSERT_NE(index, nullptr);
  const auto pages = file_batches(*store, "page_data.vrell");
  ASSERT_EQ(pages.size(), 3U);
  EXPECT_EQ(pages[0]->num_rows(), 4096);
  EXPECT_EQ(pages[1]->num_rows(), 4096);
  EXPECT_EQ(pages[2]->num_rows(), 1);
  // The lookup is one batch with one row for each page, the page number standing in column 3.
  const auto lookup = file_batches(*store, "page_lookup.vrell");
  ASSERT_EQ(lookup.size(), 1U);
  EXPECT_EQ(lookup[0]->num_rows(), 3);
  EXPECT_TRUE(lookup[0]->column(3)->Equals(
      *array_of(arrow::uint32(), {arrow::MakeScalar(uint32_t{0}), arrow::MakeScalar(uint32_t{1}),
                                  arrow::MakeScalar(uint32_t{2})})));
  // Column order and nullability are part of the stored format. Since `min` and `max` cannot be
  // null, a page without a single value has no valid lookup row; the failure cases below rely on
  // this.
  EXPECT_EQ(lookup[0]->schema()->ToString(),
            "min: int32 not null\nmax: int32 not null\nnull_count: uint32 not null\n"
            "page_idx: uint32 not null");
}

// Text values keep their nulls in the data file; all of them land in page 0.
TEST(BTreeTraining, NullsGoToPageZeroAndOnlyItIsSearchedForThem) {
  // Every 500th row is null, which makes ten nulls among 5000 rows. The rows need two pages, so a
  // search that read both of them would be noticed.
  std::vector<ScalarPtr> values;
  for (int i = 0; i < 5000; ++i) values.push_back(i % 500 == 0 ? nullptr : utf8(std::to_string(i)));
  const auto inner = store_in(memory_object_store(), "nulls");
  ASSERT_NE(train_and_load(inner, array_of(arrow::utf8(), values)), nullptr);
  // The recording store is put around the trained one for a second load, which keeps the reads of
  // the training and of the first load out of the record.
  const auto store = std::make_shared<RecordingStore>(inner);
  ASSERT_OK_AND_ASSIGN(const auto index, BTreeIndex::load(store));
  EXPECT_EQ(index->page_lookup()->null_pages(), std::vector<std::uint32_t>{0});
  store->clear();
  ASSERT_OK_AND_ASSIGN(const auto found, index->search(ScalarQuery::is_null()));
  EXPECT_EQ(store->reads(), std::vector<std::uint32_t>{0});
  std::vector<std::uint64_t> expected;
  for (std::uint64_t i = 0; i < 5000; i += 500) expected.push_back(i);
  // The order in which the ten null rows are returned is not part of the check, so the ids are
  // sorted before they are compared.
  EXPECT_EQ(sorted(ids_of(*found)), expected);
}

// The message is compared in full, so a change of wording in the training code must be made here
// as well.
struct FailureCase {
  const char* name;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
  std::shared_ptr<arrow::Array> values;
  ErrorKind kind;
  const char* message;
};

// 4096 nulls fill page 0 completely and push "x" into page 1, which leaves page 0 without a
// minimum. With 4095 nulls, "x" would still fit into page 0 and supply one. `OnlyNulls` reaches
// the same error with a page of two rows, and `NoRows` fails because no page is produced at all.
std::vector<FailureCase> failure_cases() {
  std::vector<ScalarPtr> with_nan;
  for (int i = 0; i < 20000; ++i) with_nan.push_back(f64(i));
  // One NaN among 20000 values is enough to fail the training, wherever it stands in the column.
  with_nan[12345] = f64(std::numeric_limits<double>::quiet_NaN());
  std::vector<ScalarPtr> many_nulls(4096, nullptr);
  many_nulls.push_back(utf8("x"));
  const char* null_min =
      "Invalid argument error: Column 'min' is declared as non-nullable but contains null values";
  return {
      {"OneNaN", array_of(arrow::float64(), with_nan), ErrorKind::NotSupported,
       "Scalar indices cannot currently be created on columns with NaN values"},
      {"NegativeNaN",
       array_of(arrow::float32(),
                {std::make_shared<arrow::FloatScalar>(-std::numeric_limits<float>::quiet_NaN())}),
       ErrorKind::NotSupported,
       "Scalar indices cannot currently be created on columns with NaN values"},
      {"FullPageOfNulls", array_of(arrow::utf8(), many_nulls), ErrorKind::Arrow, null_min},
      {"OnlyNulls", array_of(arrow::utf8(), {nullptr, nullptr}), ErrorKind::Arrow, null_min},
      {"NoRows", int32s({}), ErrorKind::InvalidInput, "empty page table"},
  };
}

class TrainingFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TrainingFailure, StopsWithTheErrorAndWritesNoLookup) {
  const FailureCase& c = GetParam();
  const auto store = store_in(memory_object_store(), "fails");
  // The ids follow the length of the column, so `NoRows` gets an empty id array that matches its
  // empty values.
  std::vector<std::uint64_t> ids(static_cast<std::size_t>(c.values->length()));
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
  BatchesSource source(sorted_column(c.values, uint64s(ids)));
  const auto trained = train_btree_index(source, flat::FlatIndexMetadata(c.values->type()), *store);
  // This must be fatal: calling `error()` on a result that holds a value is undefined.
  ASSERT_FALSE(trained.has_value());
  EXPECT_EQ(trained.error().kind(), c.kind);
  EXPECT_EQ(trained.error().message(), c.message);
  // Loading needs the lookup file, so its absence keeps a failed training from being loaded as an
  // index. Nothing is asserted about the page file.
  EXPECT_FALSE(
      store->object_store().exists(store->index_dir().child("page_lookup.vrell").value()).value());
}

INSTANTIATE_TEST_SUITE_P(Columns, TrainingFailure, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The file is well formed and has the right schema, it just has no rows. The error must therefore
// come from the check on the lookup's content and not from reading the file.
TEST(BTreeLoad, AnEmptyLookupIsRefused) {
  const auto store = store_in(memory_object_store(), "empty");
  // The one row here serves to obtain the schema. `Slice(0, 0)` below drops it, so a batch with
  // columns but no rows is written.
  ASSERT_OK_AND_ASSIGN(auto lookup, btree_stats_as_batch({EncodedBatch{{i32(1), i32(2), 0}, 0}}));
  ASSERT_OK_AND_ASSIGN(auto writer, store->new_index_file("page_lookup.vrell", lookup->schema()));
  ASSERT_OK(writer->write_record_batch(lookup->Slice(0, 0)));
  ASSERT_OK(writer->finish());
  const auto loaded = BTreeIndex::load(store);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(loaded.error().message(), "attempt to load btree index from empty stats batch");
}

// ---- Many value types, each searched by several queries and held against Arrow's filter.

struct TypeCase {
  const char* name;
  friend void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }
  std::shared_ptr<arrow::DataType> type;
  std::function<ScalarPtr(std::int64_t)> value;  ///< value of row i (null pointer: null)
  std::vector<ScalarQuery> queries;
};

// The value passes through Int64, so this suits types to which Arrow can cast an Int64;
// `ValueOrDie` aborts the test program otherwise. Numbers above the Int64 maximum cannot be made
// this way.
ScalarPtr scalar(const std::shared_ptr<arrow::DataType>& type, std::int64_t v) {
  return arrow::MakeScalar(arrow::int64(), v).ValueOrDie()->CastTo(type).ValueOrDie();
}

// The columns searched with these hold 0 to 100. The queries cover a value present, a value far
// outside, a half-open range, two ranges open at one end (96 to 100 and 0 to 3), and a list that
// holds both a repeat and a null, neither of which may add rows.
std::vector<ScalarQuery> numeric_queries(const std::shared_ptr<arrow::DataType>& t) {
  return {ScalarQuery::equals(scalar(t, 17)),
          ScalarQuery::equals(scalar(t, 100000)),
          ScalarQuery::range(Bound::included(scalar(t, 40)), Bound::excluded(scalar(t, 90))),
          ScalarQuery::range(Bound::excluded(scalar(t, 95)), Bound::unbounded()),
          ScalarQuery::range(Bound::unbounded(), Bound::included(scalar(t, 3))),
          ScalarQuery::is_in({scalar(t, 8), scalar(t, 77), null_of(t), scalar(t, 8)})};
}

std::vector<TypeCase> type_cases() {
  // 7919 leaves 41 when divided by 101, and 101 is prime, so 101 consecutive rows visit each value
  // from 0 to 100 once but out of order: rows 0, 1, 2, 3 hold 0, 41, 82, 22. Training thus gets an
  // unsorted column with about 99 rows for each value.
  const auto numeric = [](const char* name, std::shared_ptr<arrow::DataType> type) {
    return TypeCase{name, type, [type](std::int64_t i) { return scalar(type, (i * 7919) % 101); },
                    numeric_queries(type)};
  };
  const auto dec = arrow::decimal128(12, 2);
  // With scale 2, the argument 0 gives -10.00, 5 gives -8.75 and 40 gives 0.00, so the column
  // holds both signs and the comparison of negative decimals is covered.
  const auto decimal = [dec](std::int64_t v) -> ScalarPtr {
    return std::make_shared<arrow::Decimal128Scalar>(arrow::Decimal128(v * 25 - 1000), dec);
  };
  // Every 97th row is null, which makes 104 nulls among 10000 rows. That is far below a page of
  // 4096, so page 0 still has a minimum and the training succeeds. Strings compare by bytes: the
  // range from "k3" up to "k5" contains "k30" and "k499" but not "k29".
  const auto text = [](std::int64_t i) -> ScalarPtr {
    if (i % 97 == 0) return nullptr;
    return utf8("k" + std::to_string((i * 7919) % 1009));
  };
  const auto big = arrow::uint64();
  // The values are multiples of 2^58, and from 32 on they exceed the Int64 maximum. A comparison
  // that took them as signed would sort them below the small ones and break the range starting at
  // 40.
  const auto huge = [big](std::int64_t i) -> ScalarPtr {
    return arrow::MakeScalar(big, static_cast<std::uint64_t>(i % 50) << 58).ValueOrDie();
  };
  // 31 leaves 1 when divided by 5, so row i holds entry i % 5 and each value fills 2000 of the
  // 10000 rows. "Above -0.0" must leave out +0.0, and "below +0.0" must leave out -0.0.
  const auto zeros = [](std::int64_t i) -> ScalarPtr {
    static const double kValues[] = {-0.0, 0.0, -1.5, 2.25,
                                     -std::numeric_limits<double>::infinity()};
    return f64(kValues[(i * 31) % 5]);
  };
  return {
      numeric("Int32", arrow::int32()),
      numeric("Date32", arrow::date32()),
      numeric("Timestamp", arrow::timestamp(arrow::TimeUnit::MICRO)),
      {"UInt64",
       big,
       huge,
       {ScalarQuery::equals(huge(3)),
        ScalarQuery::range(Bound::included(huge(40)), Bound::unbounded())}},
      {"Float64Zeros",
       arrow::float64(),
       zeros,
       {ScalarQuery::equals(f64(0.0)), ScalarQuery::equals(f64(-0.0)),
        ScalarQuery::range(Bound::excluded(f64(-0.0)), Bound::included(f64(2.25))),
        ScalarQuery::range(Bound::unbounded(), Bound::excluded(f64(0.0)))}},
      {"Utf8",
       arrow::utf8(),
       text,
       {ScalarQuery::equals(utf8("k17")), ScalarQuery::is_null(),
        ScalarQuery::range(Bound::included(utf8("k3")), Bound::excluded(utf8("k5"))),
        ScalarQuery::is_in({utf8("k1"), utf8("k999"), untyped_null()})}},
      {"Decimal128",
       dec,
       [decimal](std::int64_t i) { return decimal((i * 13) % 97); },
       {ScalarQuery::equals(decimal(5)),
        ScalarQuery::range(Bound::included(decimal(10)), Bound::included(decimal(20)))}},
      {"Boolean",
       arrow::boolean(),
       [](std::int64_t i) { return boolean(i % 3 == 0); },
       {ScalarQuery::equals(boolean(true)), ScalarQuery::is_in({boolean(false)}),
        ScalarQuery::range(Bound::excluded(boolean(false)), Bound::unbounded())}},
  };
}

class TypedSearch : public ::testing::TestWithParam<TypeCase> {};

// The expected rows come from filtering the unsorted column directly, without any page or lookup,
// so an error in sorting, cutting or page selection shows up as a difference.
TEST_P(TypedSearch, FindsWhatAnArrowFilterOfTheColumnKeeps) {
  const TypeCase& c = GetParam();
  // 10000 rows make three pages, of 4096, 4096 and 1808 rows, so page selection matters.
  constexpr std::int64_t kRows = 10000;
  std::vector<ScalarPtr> values;
  std::vector<std::uint64_t> ids;
  for (std::int64_t i = 0; i < kRows; ++i) {
    values.push_back(c.value(i));
    // The fragment goes into the upper 32 bits and the row number into the lower ones: row 5 gets
    // (2 << 32) | 5. The ids stay unique but do not rise with the row number, so an index that
    // returned positions instead of the stored ids would fail.
    ids.push_back((static_cast<std::uint64_t>(i % 3) << 32) | static_cast<std::uint64_t>(i));
  }
  const auto column = array_of(c.type, values);
  const auto store = store_in(memory_object_store(), "typed");
  const auto index = train_and_load(store, column, uint64s(ids));
  ASSERT_NE(index, nullptr);
  // The value field must be named "v", since `to_expr("v")` below builds a filter on that name.
  const auto batch = arrow::RecordBatch::Make(
      arrow::schema({arrow::field("v", c.type), arrow::field("_rowid", arrow::uint64())}), kRows,
      {column, uint64s(ids)});
  std::size_t matched = 0;
  for (const ScalarQuery& q : c.queries) {
    ASSERT_OK_AND_ASSIGN(const auto found, index->search(q));
    // The index returns rows in page order, not by row id, so its ids are sorted before the
    // comparison.
    EXPECT_EQ(sorted(ids_of(*found)), arrow_filter(batch, q.to_expr("v"))) << q.debug();
    matched += static_cast<std::size_t>(found->length());
  }
  // A query may rightly find nothing, as equality with 100000 does, so the count is taken over the
  // queries of a type. It guards against a test that passes by comparing empty lists.
  EXPECT_GT(matched, 0U);
}

INSTANTIATE_TEST_SUITE_P(Types, TypedSearch, ::testing::ValuesIn(type_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Run under ThreadSanitizer: searches share the loaded index, its store and the pools.
TEST(BTreeConcurrency, ConcurrentSearchesOfOneIndexAgreeWithOneAlone) {
  std::vector<std::optional<std::int32_t>> values(20000);
  // The standard fixes the output of `mt19937` for a given seed, so the column is the same on
  // every run and platform.
  std::mt19937 random(7);
  for (auto& v : values) v = static_cast<std::int32_t>(random() % 3000);
  const auto index = train_and_load(store_in(memory_object_store(), "shared"), int32s(values));
  ASSERT_NE(index, nullptr);
  // The query depends on `t` and `i` alone, so the later single-threaded loop can rebuild exactly
  // what a thread asked. For t = 1 and i = 3, v is 322 and the odd `i` makes it the range from 322
  // up to 382.
  const auto query = [](int t, int i) {
    const std::int32_t v = (t * 211 + i * 37) % 3000;
    return i % 2 == 0 ? ScalarQuery::equals(i32(v))
                      : ScalarQuery::range(Bound::included(i32(v)), Bound::excluded(i32(v + 60)));
  };
  constexpr int kThreads = 6;
  constexpr int kSearches = 20;
  // The outer vector gets its full size before the threads start, and thread t appends to
  // `results[t]` alone. The test itself then needs no lock, and a reported race concerns the
  // index.
  std::vector<std::vector<std::vector<std::uint64_t>>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads are running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSearches; ++i) {
        auto found = index->search(query(t, i));
        // A failed search still appends an entry, so that entry i keeps belonging to query i. The
        // lone id 99 stands for the failure and is left for the comparison after the join to
        // report.
        results[t].push_back(found ? ids_of(**found) : std::vector<std::uint64_t>{99});
      }
    });
  }
  // The joins must come before the results are read, as they order the threads' writes before the
  // reads below.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kSearches; ++i) {
      ASSERT_OK_AND_ASSIGN(const auto alone, index->search(query(t, i)));
      // The ids are not sorted here, so the order of the rows has to agree as well.
      EXPECT_EQ(results[t][i], ids_of(*alone));
    }
  }
}

}  // namespace
}  // namespace vrell_index::scalar::btree
