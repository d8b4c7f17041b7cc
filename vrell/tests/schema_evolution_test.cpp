// Adding columns (batch functions with a result store, SQL expressions) and altering columns
// (renames and nullability as a new schema, type changes as new data files), each committed
// through the commit loop; failures leave the dataset at its version.
#include "vrell/dataset/schema_evolution.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "vrell/dataset/fragment.hpp"
#include "vrell/tests/fixtures.hpp"

namespace vrell::dataset {
namespace {

using testing::DatasetMaker;
using vrell_core::error::ErrorKind;
using RecordBatchPtr = std::shared_ptr<arrow::RecordBatch>;

/// The batch function x = a + 1.
NewColumnTransform a_plus_one(std::shared_ptr<NewColumnResultStore> store = nullptr) {
  // The result store may be null; the tests here that add x through this helper leave it so. The
  // function looks up "a" by name in the batch it is given, so a call over real rows has to list
  // "a" among the columns to read.
  NewColumnTransform::BatchFunction f;
  f.output_schema = arrow::schema({arrow::field("x", arrow::int64())});
  f.result_store = std::move(store);
  f.function = [](const RecordBatchPtr& batch) -> Result<RecordBatchPtr> {
    std::vector<std::int64_t> x;
    for (auto a : testing::int64s(batch, "a")) x.push_back(a + 1);
    return testing::int64_batch("x", x);
  };
  return NewColumnTransform{std::move(f)};
}

// Wraps `fn` unchanged beside a schema declared separately, so that a test can make the function's
// output disagree with its declaration.
NewColumnTransform returning(std::function<Result<RecordBatchPtr>(const RecordBatchPtr&)> fn,
                             std::shared_ptr<arrow::Schema> declared) {
  NewColumnTransform::BatchFunction f;
  f.output_schema = std::move(declared);
  f.function = std::move(fn);
  return NewColumnTransform{std::move(f)};
}

/// Every live row of `ds` with the projection's columns, fragment after fragment.
RecordBatchPtr all_rows(const Dataset& ds, const std::vector<std::string>& names) {
  // The offsets 0, 1, 2... count live rows, not physical ones: with one of six rows deleted in
  // fragment 0 and three in fragment 1, count_rows gives 8 and the take asks for 0 to 7.
  auto rows = ds.count_rows();
  // The helper returns a value, so it can't use the fatal assertions, which need a void function.
  // A failed count is recorded here and the work goes on with no offsets.
  EXPECT_TRUE(rows.has_value());
  std::vector<std::uint64_t> offsets(rows.value_or(0));
  std::iota(offsets.begin(), offsets.end(), 0);
  auto batch = ds.take(offsets, ds.manifest->schema.project(names).value());
  EXPECT_TRUE(batch.has_value()) << platform::testing::describe_result(batch);
  // A failed take has already been recorded as a test failure; the caller then receives null.
  return batch.value_or(nullptr);
}

// Counts the objects listed under "data", so a test can tell whether a call wrote a file even when
// it committed no version. Entries that the listing reports as errors are not counted.
std::size_t data_files(const DatasetMaker& maker) {
  std::size_t n = 0;
  auto items = maker.store()->inner->list(maker.base().known_child("data"));
  while (auto item = items->next()) n += item->has_value() ? 1 : 0;
  return n;
}

/// Fragments 0 (6 rows in batches of 4 and 2, offset 1 deleted) and 1 (3 rows).
class SchemaEvolutionTest : public ::testing::Test {
 protected:
  // The commit makes version 1 and the deletion version 2, which is the version that
  // expect_unchanged compares with. Opening comes last so that `ds_` sees the deletion.
  void SetUp() override {
    maker_.commit({maker_.fragment(0, {4, 2}), maker_.fragment(1, {3})});
    maker_.delete_rows(0, {1});
    ds_ = maker_.open();
  }
  /// The call failed with `kind` and the dataset (and its location) stayed at version 2.
  void expect_unchanged(const Result<void>& r, ErrorKind kind) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), kind) << r.error().to_string();
    // The first check looks at the version held by the open handle, the second at the latest one
    // found at the location. A lookup that fails becomes 0 and so cannot pass for 2.
    EXPECT_EQ(ds_.version().version, 2u);
    EXPECT_EQ(ds_.latest_version_id().value_or(0), 2u);
  }

  // The maker commits to the location independently of the handle below, so a test that commits or
  // deletes through it opens `ds_` again before going on.
  DatasetMaker maker_;
  Dataset ds_;
};

TEST_F(SchemaEvolutionTest, ABatchFunctionAddsAFileToEveryFragment) {
  // The second argument names the columns handed to the batch function; "a" is all that it needs.
  ASSERT_OK(ds_.add_columns(a_plus_one(), std::vector<std::string>{"a"}));
  EXPECT_EQ(ds_.version().version, 3u);
  // Opening the dataset afresh shows that version 3 was committed and is not just the state of
  // this handle.
  EXPECT_EQ(maker_.open().version().version, 3u);
  const vrell_core::datatypes::Field* x = ds_.manifest->schema.field("x");
  ASSERT_NE(x, nullptr);
  // The columns a, b and c hold ids 0 to 2, so the first added column gets 3.
  EXPECT_EQ(x->id, 3);
  // The original data file stays in place and the new column goes into a second file beside it.
  for (const auto& f : *ds_.manifest->fragments) EXPECT_EQ(f.files.size(), 2u);
  const auto rows = all_rows(ds_, {"a", "x"});
  // The value 1 is missing because offset 1 of fragment 0 is deleted; its counterpart 2 is missing
  // from x below. The remaining pairs must stay aligned, for example 1000 with 1001 across the
  // fragment boundary.
  EXPECT_EQ(testing::int64s(rows, "a"),
            (std::vector<std::int64_t>{0, 2, 3, 4, 5, 1000, 1001, 1002}));
  EXPECT_EQ(testing::int64s(rows, "x"),
            (std::vector<std::int64_t>{1, 3, 4, 5, 6, 1001, 1002, 1003}));
}

// No list of columns to read is passed: the expressions decide it. "doubled" needs "a", while
// "seven" names no column at all and must still yield one value for each of the 8 live rows.
TEST_F(SchemaEvolutionTest, SqlExpressionsReadOnlyTheColumnsTheyName) {
  NewColumnTransform transform{
      NewColumnTransform::Expressions{{{"doubled", "a * 2"}, {"seven", "7"}}}};
  ASSERT_OK(ds_.add_columns(std::move(transform), std::nullopt));
  const auto rows = all_rows(ds_, {"a", "doubled", "seven"});
  EXPECT_EQ(testing::int64s(rows, "doubled"),
            (std::vector<std::int64_t>{0, 4, 6, 8, 10, 2000, 2002, 2004}));
  EXPECT_EQ(testing::int64s(rows, "seven"), std::vector<std::int64_t>(8, 7));
  EXPECT_FALSE(ds_.manifest->schema.field("seven")->nullable);  // a literal
}

TEST_F(SchemaEvolutionTest, ADatasetWithoutFragmentsStillGainsTheColumns) {
  // Commits a version with an empty fragment list on top of the fixture's two.
  maker_.commit({});
  Dataset empty = maker_.open();
  // The column "nope" does not exist, yet the call succeeds: with no fragment there is nothing to
  // read. The schema change is committed all the same.
  ASSERT_OK(empty.add_columns(a_plus_one(), std::vector<std::string>{"nope"}));
  EXPECT_NE(empty.manifest->schema.field("x"), nullptr);
  EXPECT_TRUE(empty.manifest->fragments->empty());
}

TEST_F(SchemaEvolutionTest, AnExistingTopLevelNameIsRefusedBeforeWriting) {
  const std::size_t before = data_files(maker_);
  // The expression is valid over the existing column "a", so the clash of the name "b" is the sole
  // reason to refuse it.
  NewColumnTransform transform{NewColumnTransform::Expressions{{{"b", "a + 1"}}}};
  const auto r = ds_.add_columns(std::move(transform), std::nullopt);
  expect_unchanged(r, ErrorKind::InvalidInput);
  EXPECT_EQ(r.error().message(), "Column b already exists in the dataset");
  EXPECT_EQ(data_files(maker_), before);
}

// Each case gets past the name check and fails while the new column is being prepared or computed.
// All of them share one dataset handle, so a case that did commit would also upset the version
// check of those after it.
TEST_F(SchemaEvolutionTest, FailuresOfTheRewriteCommitNothing) {
  struct Case {
    std::string name;
    NewColumnTransform transform;
    ErrorKind kind;
    // Compared as a prefix of the error message. An empty text therefore accepts whatever message
    // comes, leaving just the kind to be checked.
    std::string text;
  };
  std::vector<Case> cases;
  // The row count is right, but the returned column is called y where x was declared.
  cases.push_back({"WrongSchema",
                   returning(
                       [](const RecordBatchPtr& b) -> Result<RecordBatchPtr> {
                         return testing::int64_batch("y",
                                                     std::vector<std::int64_t>(b->num_rows(), 1));
                       },
                       arrow::schema({arrow::field("x", arrow::int64())})),
                   ErrorKind::InvalidInput, "The batch function returned columns"});
  // The first batch of fragment 0 has 4 physical rows, one of them deleted, so the function sees 3
  // and returns 2. That is where the "3 != 2" in the message comes from.
  cases.push_back({"TooFewRows",
                   returning(
                       [](const RecordBatchPtr& b) -> Result<RecordBatchPtr> {
                         return testing::int64_batch(
                             "x", std::vector<std::int64_t>(b->num_rows() - 1, 1));
                       },
                       arrow::schema({arrow::field("x", arrow::int64())})),
                   ErrorKind::IO,
                   "Fragment Updater: new batch has different size with the source batch: 3 != 2"});
  // An error raised by the function itself comes through with its own kind and message.
  cases.push_back({"FunctionFails",
                   returning(
                       [](const RecordBatchPtr&) -> Result<RecordBatchPtr> {
                         return std::unexpected(vrell_core::Error::index("no"));
                       },
                       arrow::schema({arrow::field("x", arrow::int64())})),
                   ErrorKind::Index, "no"});
  cases.push_back({"BadExpression",
                   NewColumnTransform{NewColumnTransform::Expressions{{{"x", "nope + 1"}}}},
                   ErrorKind::IO, ""});
  // The reference is not const because the transform is moved into the call. The other members of
  // the case are left intact and are still read afterwards.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = ds_.add_columns(std::move(c.transform), std::vector<std::string>{"a"});
    expect_unchanged(r, c.kind);
    EXPECT_EQ(r.error().message().substr(0, c.text.size()), c.text);
  }
}

TEST_F(SchemaEvolutionTest, ABatchWhoseRowsAreAllDeletedIsWidenedWithPlaceholders) {
  // With offsets 4 and 5 gone, the second batch has no live row from which x could be computed,
  // but the new file must still line up with the old one.
  maker_.delete_rows(0, {1, 4, 5});  // the second batch of fragment 0
  ds_ = maker_.open();
  ASSERT_OK(ds_.add_columns(a_plus_one(), std::vector<std::string>{"a"}));
  // The fixture leaves version 2, the second deletion makes 3 and the added column makes 4.
  EXPECT_EQ(ds_.version().version, 4u);
  const auto rows = all_rows(ds_, {"a", "x"});
  // Offsets 0, 2 and 3 survive in fragment 0 and give 1, 3 and 4. No placeholder value may show up
  // among the live rows.
  EXPECT_EQ(testing::int64s(rows, "x"), (std::vector<std::int64_t>{1, 3, 4, 1001, 1002, 1003}));
}

// Renders a column as text, one entry per row, so that columns can be compared after their type
// has changed, such as int64 with int32 or utf8 with large_utf8. A missing column is recorded as a
// failure and gives an empty list.
std::vector<std::string> texts(const RecordBatchPtr& batch, const std::string& name) {
  std::vector<std::string> out;
  const auto column = batch->GetColumnByName(name);
  EXPECT_TRUE(column != nullptr) << name;
  if (!column) return out;
  for (std::int64_t i = 0; i < column->length(); ++i) {
    auto scalar = column->GetScalar(i).ValueOrDie();
    // Nulls are spelled out as "null", so a null row keeps its place in the list.
    out.push_back(scalar->is_valid ? scalar->ToString() : "null");
  }
  return out;
}

// The name becomes the suffix of the generated test's name, so it has to be unique in the list and
// made of letters, digits or underscores.
struct DeletedBatchCase {
  const char* name;
  std::vector<std::uint32_t> deleted;  ///< offsets of fragment 0 (batches 0-1, 2-3, 4-5)
};

/// Fragments 0 (6 rows in batches of 2) and 1 (3 rows), with whole file batches of fragment 0
/// deleted: every later change of the columns still writes one file batch per batch.
class WholeBatchesDeleted : public ::testing::TestWithParam<DeletedBatchCase> {
 protected:
  void SetUp() override {
    maker_.commit({maker_.fragment(0, {2, 2, 2}), maker_.fragment(1, {3})});
    maker_.delete_rows(0, GetParam().deleted);
    ds_ = maker_.open();
  }
  DatasetMaker maker_;
  Dataset ds_;
};

// Takes the live rows as a reference, then makes three commits on one handle: a function column,
// two SQL columns and a type change. Each step reads a dataset widened by the steps before it, so
// a file batch that was skipped or misplaced for the deleted rows would shift the values read
// later.
TEST_P(WholeBatchesDeleted, AddingAndAlteringColumnsKeepTheLiveRows) {
  const auto before = all_rows(ds_, {"a", "b"});
  const std::vector<std::int64_t> a = testing::int64s(before, "a");
  const std::vector<std::string> b = texts(before, "b");
  ASSERT_OK(ds_.add_columns(a_plus_one(), std::vector<std::string>{"a"}));
  ASSERT_OK(ds_.add_columns(
      NewColumnTransform{NewColumnTransform::Expressions{{{"doubled", "a * 2"}, {"copy", "b"}}}},
      std::nullopt));
  // A change gives the column, its new name, its new nullability and its new type; nullopt or a
  // null type leaves that part alone. The new columns are added first, so they are computed from
  // "a" and "b" in their old types.
  const ColumnChange retype[] = {{"a", std::nullopt, std::nullopt, arrow::int32()},
                                 {"b", std::nullopt, std::nullopt, arrow::large_utf8()}};
  ASSERT_OK(ds_.alter_columns(retype));
  ASSERT_OK_AND_ASSIGN(const std::uint64_t count, ds_.count_rows());
  EXPECT_EQ(count, a.size());
  // The reference: the live rows as they were, and the new columns computed from them.
  std::vector<std::string> a_text, x, doubled;
  // With offsets 0 and 1 deleted, for instance, the first live value is 2, so the first entries
  // are "2", "3" and "4".
  for (const std::int64_t v : a) {
    a_text.push_back(std::to_string(v));
    x.push_back(std::to_string(v + 1));
    doubled.push_back(std::to_string(v * 2));
  }
  const auto after = all_rows(ds_, {"a", "b", "x", "doubled", "copy"});
  ASSERT_TRUE(after != nullptr);
  // The text comparison below can't tell int32 from int64, so the type is checked on its own.
  EXPECT_EQ(after->GetColumnByName("a")->type_id(), arrow::Type::INT32);
  EXPECT_EQ(texts(after, "a"), a_text);
  EXPECT_EQ(texts(after, "b"), b);
  EXPECT_EQ(texts(after, "x"), x);
  EXPECT_EQ(texts(after, "doubled"), doubled);
  // "copy" was computed from "b" before that column was retyped, and both must still show the
  // original text.
  EXPECT_EQ(texts(after, "copy"), b);
}

// The emptied batch stands first, in the middle or last, and the other cases empty two batches. In
// TwoBatchesAndARow just offset 2 of fragment 0 survives, so the live values of "a" are 2, 1000,
// 1001 and 1002.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeBatchesDeleted,
    ::testing::Values(DeletedBatchCase{"FirstBatch", {0, 1}},
                      DeletedBatchCase{"MiddleBatch", {2, 3}},
                      DeletedBatchCase{"LastBatch", {4, 5}},
                      DeletedBatchCase{"TwoBatchesAndARow", {0, 1, 3, 4, 5}},
                      DeletedBatchCase{"FirstAndLastBatches", {0, 1, 4, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchemaEvolutionTest, RenamesAndNullabilityChangeOnlyTheSchema) {
  const std::size_t files = data_files(maker_);
  // A copy of the fragment list rather than of the pointer, to be compared with the list the
  // handle holds after the commit.
  const auto before = *ds_.manifest->fragments;
  // Making "a" nullable is allowed, since it loosens the rule. The entry for "c" asks for nothing
  // and is accepted.
  const ColumnChange changes[] = {{"b", "bee", std::nullopt, nullptr},
                                  {"a", std::nullopt, true, nullptr},
                                  {"c", std::nullopt, std::nullopt, nullptr}};
  ASSERT_OK(ds_.alter_columns(changes));
  EXPECT_EQ(ds_.version().version, 3u);
  EXPECT_EQ(*ds_.manifest->fragments, before);
  EXPECT_EQ(data_files(maker_), files);
  const auto& schema = ds_.manifest->schema;
  EXPECT_EQ(schema.fields[1].name, "bee");
  // The field keeps its id under the new name, so the untouched data files, whose columns are
  // listed by field id, still serve it.
  EXPECT_EQ(schema.fields[1].id, 1);
  EXPECT_TRUE(schema.fields[0].nullable);
  // Reads through the new name to show that the old file's values are found.
  const auto rows = all_rows(ds_, {"bee"});
  EXPECT_EQ(static_cast<const arrow::StringArray&>(*rows->column(0)).GetString(0), "f0r0");
}

// Every case must fail with no new version and no new data file.
TEST_F(SchemaEvolutionTest, ChecksRefuseBeforeAnythingIsWritten) {
  struct Case {
    std::string name;
    std::vector<ColumnChange> changes;
    ErrorKind kind;
    std::string text;
  };
  // Column names are looked up in the schema as it stood before the call. "bee" is therefore
  // unknown to the second change even though the first one introduces it, and a column that was
  // given a new type can't be changed again in the same list.
  const Case cases[] = {
      {"RenameOntoAnotherColumn",
       {{"b", "c", std::nullopt, nullptr}},
       ErrorKind::Schema,
       "Duplicate field name"},
      {"RenameWithADot",
       {{"b", "x.y", std::nullopt, nullptr}},
       ErrorKind::Schema,
       "Top level field x.y cannot contain `.`"},
      {"UnknownColumn",
       {{"z", "q", std::nullopt, nullptr}},
       ErrorKind::InvalidInput,
       "Column \"z\" does not exist in the dataset"},
      {"NullableToNonNullable",
       {{"b", std::nullopt, false, nullptr}},
       ErrorKind::InvalidInput,
       "Column \"b\" is already nullable and thus cannot be made non-nullable"},
      {"TheNewNameDoesNotExistYet",
       {{"b", "bee", std::nullopt, nullptr}, {"bee", std::nullopt, true, nullptr}},
       ErrorKind::InvalidInput,
       "Column \"bee\" does not exist in the dataset"},
      {"AcrossFamilies",
       {{"b", std::nullopt, std::nullopt, arrow::int32()}},
       ErrorKind::InvalidInput,
       "Cannot cast column \"b\" from string to int32"},
      {"RetypedTwice",
       {{"a", std::nullopt, std::nullopt, arrow::int32()}, {"a", std::nullopt, true, nullptr}},
       ErrorKind::InvalidInput,
       "Column \"a\" was given a new type by an earlier change"},
  };
  // Taken once before the loop, as none of the cases may add a file.
  const std::size_t files = data_files(maker_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = ds_.alter_columns(c.changes);
    expect_unchanged(r, c.kind);
    EXPECT_EQ(r.error().message().substr(0, c.text.size()), c.text);
    EXPECT_EQ(data_files(maker_), files);
  }
  // Asking for the nullability a column already has is not an error. This stands after the loop
  // because it succeeds, while the cases above expect the dataset at version 2.
  const ColumnChange same[] = {{"a", std::nullopt, false, nullptr}};  // already non-nullable
  ASSERT_OK(ds_.alter_columns(same));
}

TEST_F(SchemaEvolutionTest, ATypeChangeWritesTheConvertedColumnUnderNewIds) {
  // Puts metadata on "c" and commits the same fragments again, so that the stored schema carries
  // it.
  maker_.schema().fields[2].metadata["unit"] = "m";
  maker_.commit(*ds_.manifest->fragments);
  ds_ = maker_.open();
  // Guards the later check that the metadata is empty, which would prove nothing if it had never
  // been stored.
  ASSERT_EQ(ds_.manifest->schema.fields[2].metadata.at("unit"), "m");
  // The first entry renames and retypes "a" in one change. The second names the type that "c"
  // already has, and naming a type is enough to have the column rewritten.
  const ColumnChange changes[] = {{"a", "small", std::nullopt, arrow::int32()},
                                  {"c", std::nullopt, std::nullopt, arrow::float64()}};
  ASSERT_OK(ds_.alter_columns(changes));
  const auto& schema = ds_.manifest->schema;
  EXPECT_EQ(schema.fields[0].name, "small");
  // Ids 0 to 2 are taken, so the two rewritten columns get 3 and 4 in schema order. They keep
  // their positions in the schema.
  EXPECT_EQ(schema.fields[0].id, 3);
  EXPECT_FALSE(schema.fields[0].nullable);
  EXPECT_EQ(schema.fields[2].id, 4);  // same type, still a new field
  EXPECT_TRUE(schema.fields[2].metadata.empty());
  // Both converted columns share one new file per fragment, and the original file stays because it
  // still holds "b".
  for (const auto& f : *ds_.manifest->fragments) {
    ASSERT_EQ(f.files.size(), 2u);
    EXPECT_EQ(f.files[1].fields, (std::vector<std::int32_t>{3, 4}));
  }
  // Deleted rows stay invisible; the new file holds every physical row.
  const auto rows = all_rows(ds_, {"small", "b"});
  const auto& small = static_cast<const arrow::Int32Array&>(*rows->GetColumnByName("small"));
  std::vector<std::int32_t> values;
  for (std::int64_t i = 0; i < small.length(); ++i) values.push_back(small.Value(i));
  EXPECT_EQ(values, (std::vector<std::int32_t>{0, 2, 3, 4, 5, 1000, 1001, 1002}));
}

TEST_F(SchemaEvolutionTest, AValueThatDoesNotFitFailsTheWholeCall) {
  // The values of "a" are the fragment id times 1000 plus the offset. Here they start at
  // 3,000,000,000, above the int32 maximum of 2,147,483,647.
  maker_.commit({maker_.fragment(3'000'000, {2})});  // a holds 3,000,000,000 and more
  ds_ = maker_.open();
  const ColumnChange narrow[] = {{"a", std::nullopt, std::nullopt, arrow::int32()}};
  const auto r = ds_.alter_columns(narrow);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Arrow);
  // The extra commit brought the dataset to version 3, so expect_unchanged, which is fixed at 2,
  // can't be used here.
  EXPECT_EQ(ds_.version().version, 3u);
  EXPECT_EQ(ds_.latest_version_id().value_or(0), 3u);
}

TEST(IsUpcastDowncastTest, WithinOneFamilyOnly) {
  using arrow::field;
  struct Case {
    std::shared_ptr<arrow::DataType> from;
    std::shared_ptr<arrow::DataType> to;
    bool ok;
  };
  // Signedness and width don't matter among integers, but integer to float crosses families. Lists
  // are judged by their elements: int32 to int64 passes, utf8 to int32 does not, whatever the kind
  // of list. Equal types are no guarantee of true: fixed-size binary, null and struct give false
  // even against themselves.
  const Case cases[] = {
      {arrow::boolean(), arrow::boolean(), true},
      {arrow::int8(), arrow::uint64(), true},
      {arrow::int64(), arrow::int32(), true},
      {arrow::float16(), arrow::float64(), true},
      {arrow::int32(), arrow::float32(), false},
      {arrow::timestamp(arrow::TimeUnit::SECOND, "UTC"), arrow::date32(), true},
      {arrow::duration(arrow::TimeUnit::MILLI), arrow::month_day_nano_interval(), true},
      {arrow::binary(), arrow::large_binary(), true},
      {arrow::utf8(), arrow::large_utf8(), true},
      {arrow::utf8(), arrow::binary(), false},
      {arrow::decimal128(10, 2), arrow::decimal256(40, 2), true},
      {arrow::list(arrow::int32()), arrow::fixed_size_list(arrow::int64(), 3), true},
      {arrow::large_list(arrow::utf8()), arrow::list(arrow::int32()), false},
      {arrow::fixed_size_binary(4), arrow::fixed_size_binary(4), false},
      {arrow::null(), arrow::null(), false},
      {arrow::struct_({field("x", arrow::int32())}), arrow::struct_({field("x", arrow::int32())}),
       false},
      {arrow::dictionary(arrow::int32(), arrow::utf8()), arrow::utf8(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_upcast_downcast(*c.from, *c.to), c.ok)
        << c.from->ToString() << " -> " << c.to->ToString();
  }
}

}  // namespace
}  // namespace vrell::dataset
