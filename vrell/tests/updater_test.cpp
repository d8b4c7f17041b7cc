// The fragment updater: placeholders at deleted offsets, the new data file batch for batch beside
// the fragment's, its errors; and the per-fragment rewrite of adding columns with a result store.
#include "vrell/dataset/updater.hpp"

#include <gtest/gtest.h>

#include <map>

#include "vrell/dataset/schema_evolution.hpp"
#include "vrell/tests/failing_store.hpp"
#include "vrell/tests/fixtures.hpp"

namespace vrell::dataset::updater {
namespace {

using testing::DatasetMaker;
using vrell_core::error::ErrorKind;

/// The updater's next batch; null at the end or on an error (reported).
RecordBatchPtr next_of(Updater& u) {
  // A failed read is reported through EXPECT and then looks like the end of the data, so the loops
  // that stop at a null batch end instead of spinning on the error.
  auto next = u.next();
  EXPECT_TRUE(next.has_value()) << platform::testing::describe_result(next);
  return next ? next->value_or(nullptr) : nullptr;
}

DeletionVector deleted(const std::vector<std::uint32_t>& offsets) {
  DeletionVector v;
  v.extend(offsets);
  return v;
}

TEST(AddBlanksTest, PlaceholdersAreCopiesOfTheFirstRow) {
  const auto batch = testing::int64_batch("x", {10, 20});
  // The range [100, 104) has four physical offsets, of which 101 and 103 are deleted. The two rows
  // of the batch therefore belong to 100 and 102, and the gaps are filled with 10, the value of
  // the first row.
  ASSERT_OK_AND_ASSIGN(auto restored, add_blanks(batch, 100, 104, deleted({101, 103})));
  EXPECT_EQ(testing::int64s(restored, "x"), (std::vector<std::int64_t>{10, 10, 20, 10}));
  // Offset 101 lies outside [0, 2), so the vector is not empty and yet nothing has to be restored.
  // The comparison below is between shared pointers: it checks that the very same batch comes
  // back, not just equal values.
  ASSERT_OK_AND_ASSIGN(auto same, add_blanks(batch, 0, 2, deleted({101})));
  EXPECT_EQ(same, batch);  // nothing deleted in the range: no copy
  ASSERT_OK_AND_ASSIGN(same, add_blanks(batch, 0, 2, DeletionVector()));
  EXPECT_EQ(same, batch);
}

/// Whether the array and everything in it holds no null.
bool holds_no_null(const arrow::ArrayData& data) {
  // The count of the outer array says nothing about its children, so structs, lists and fixed-size
  // lists need the recursion below to show a null in their items.
  if (data.GetNullCount() != 0) return false;
  for (const auto& child : data.child_data) {
    if (!holds_no_null(*child)) return false;
  }
  // Arrow keeps the values of a dictionary array apart from child_data, so they are visited
  // separately; the pointer is null for the other types.
  return data.dictionary == nullptr || holds_no_null(*data.dictionary);
}

// With no row to copy, the placeholders must be made up from the type. The fields cover a
// non-nullable integer, text, boolean, nested and dictionary types, as each needs a different kind
// of non-null value.
TEST(AddBlanksTest, AnEmptyBatchOverDeletedRowsGetsPlaceholdersWithoutNulls) {
  const auto dictionary_type = arrow::dictionary(arrow::int8(), arrow::utf8());
  const auto fields = arrow::FieldVector{
      arrow::field("i", arrow::int64(), false), arrow::field("s", arrow::utf8()),
      arrow::field("t", arrow::boolean()),
      arrow::field("v", arrow::fixed_size_list(arrow::float32(), 2)),
      arrow::field("l", arrow::list(arrow::int32())),
      arrow::field("r", arrow::struct_({arrow::field("a", arrow::int32()),
                                        arrow::field("b", arrow::utf8())})),
      arrow::field("d", dictionary_type)};
  arrow::ArrayVector columns;
  for (const auto& f : fields) {
    // MakeEmptyArray would give a dictionary without values. This column gets one value, "q", and
    // no indices, so that a valid index exists for the placeholders although the column has no
    // rows.
    if (f->type()->id() == arrow::Type::DICTIONARY) {
      arrow::StringBuilder values;
      ASSERT_TRUE(values.Append("q").ok());
      columns.push_back(arrow::DictionaryArray::FromArrays(
                            dictionary_type, arrow::MakeEmptyArray(arrow::int8()).ValueOrDie(),
                            values.Finish().ValueOrDie())
                            .ValueOrDie());
    } else {
      columns.push_back(arrow::MakeEmptyArray(f->type()).ValueOrDie());
    }
  }
  const auto empty = arrow::RecordBatch::Make(arrow::schema(fields), 0, columns);
  // All three offsets of [4, 7) are deleted, which agrees with a batch of zero rows: no live
  // offset is left without a row.
  ASSERT_OK_AND_ASSIGN(auto restored, add_blanks(empty, 4, 7, deleted({4, 5, 6})));
  ASSERT_EQ(restored->num_rows(), 3);
  EXPECT_TRUE(restored->schema()->Equals(*empty->schema()));
  // The full validation also looks at list offsets, child lengths and dictionary indices, so a
  // placeholder of the right length but with a broken layout would fail here.
  ASSERT_TRUE(restored->ValidateFull().ok());
  for (const auto& column : restored->columns()) {
    EXPECT_TRUE(holds_no_null(*column->data())) << column->ToString();
  }
  EXPECT_EQ(testing::int64s(restored, "i"), (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(restored->GetColumnByName("s")->GetScalar(0).ValueOrDie()->ToString(), "");
  const auto& vectors = static_cast<const arrow::FixedSizeListArray&>(*restored->GetColumnByName("v"));
  // Three rows of a list of size 2 need 3 * 2 = 6 child values, all zero and none null.
  EXPECT_EQ(vectors.values()->ToString(), "[\n  0,\n  0,\n  0,\n  0,\n  0,\n  0\n]");
  const auto& lists = static_cast<const arrow::ListArray&>(*restored->GetColumnByName("l"));
  EXPECT_EQ(lists.value_length(2), 0);
  const auto& d = static_cast<const arrow::DictionaryArray&>(*restored->GetColumnByName("d"));
  // Index 0 points at "q", the one value in the dictionary.
  EXPECT_EQ(d.GetValueIndex(0), 0);
  // A dictionary column with no value has no placeholder to offer.
  const auto bare = arrow::RecordBatch::Make(
      arrow::schema({arrow::field("d", dictionary_type)}), 0,
      {arrow::MakeEmptyArray(dictionary_type).ValueOrDie()});
  // One placeholder is needed for offset 0, but with an empty dictionary every index would be out
  // of bounds, and a null is not offered instead.
  auto refused = add_blanks(bare, 0, 1, deleted({0}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::NotSupported);
}

/// Fragment 0: 10 rows in batches of 6 and 4.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override { maker_.commit({maker_.fragment(0, {6, 4})}); }
  // The dataset is opened anew for each updater, so deletions made through maker_ must come before
  // this call to be seen. Column "a" is the default because double_up computes from it.
  Updater updater(std::optional<std::vector<std::string>> columns = std::vector<std::string>{"a"}) {
    auto made = maker_.open().get_fragment(0)->updater(std::move(columns), std::nullopt);
    EXPECT_TRUE(made.has_value()) << platform::testing::describe_result(made);
    return std::move(made).value();
  }
  /// Runs an updater to its end, the new column "x" being a * 10, and returns the fragment.
  Fragment double_up(Updater u) {
    // Each update answers the batch just returned by next, and has as many rows as that batch,
    // which are the live ones. The updater itself adds the values for the deleted offsets.
    while (const RecordBatchPtr next = next_of(u)) {
      std::vector<std::int64_t> x;
      for (auto a : testing::int64s(next, "a")) x.push_back(a * 10);
      EXPECT_OK(u.update(testing::int64_batch("x", x)));
    }
    // finish is called on an rvalue and uses the updater up, which is why double_up takes it by
    // value.
    auto finished = std::move(u).finish();
    EXPECT_TRUE(finished.has_value());
    return std::move(finished).value();
  }
  /// The column "x" of the new file, every physical row, through a dataset that lists it.
  std::vector<std::int64_t> new_column(const Fragment& fragment) {
    // The finished fragment has not been committed, so no stored version lists it. A copy of the
    // current manifest is given the column x and this one fragment, and the stored dataset stays
    // as it was.
    Dataset ds = maker_.open();
    auto manifest = std::make_shared<Manifest>(*ds.manifest);
    manifest->schema =
        manifest->schema.merge(*arrow::schema({arrow::field("x", arrow::int64())})).value();
    manifest->fragments = std::make_shared<const std::vector<Fragment>>(std::vector{fragment});
    ds.manifest = manifest;
    // Without the deletion file the offsets below name physical rows, so the placeholders written
    // at deleted offsets can be read back.
    Fragment undeleted = fragment;
    undeleted.deletion_file.reset();
    const fragment::FileFragment f(std::make_shared<const Dataset>(ds), undeleted);
    // The ten offsets are fixed, so the fragment under test must have exactly ten physical rows.
    auto read =
        f.take_rows(std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                    ds.manifest->schema.project(std::vector<std::string>{"x"}).value(), false);
    EXPECT_TRUE(read.has_value()) << platform::testing::describe_result(read);
    return read ? testing::int64s(*read, "x") : std::vector<std::int64_t>{};
  }

  DatasetMaker maker_;
};

TEST_F(UpdaterTest, DeletedOffsetsGetPlaceholdersBatchForBatch) {
  // Offsets 2 and 5 fall in the first batch (0 to 5) and 7 in the second (6 to 9), so both batches
  // need placeholders, each from its own first row.
  maker_.delete_rows(0, {2, 5, 7});
  Updater u = updater();
  const RecordBatchPtr first = next_of(u);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->num_rows(), 4);  // 6 rows, 2 and 5 deleted
  const Fragment before = maker_.open().manifest->fragments->front();
  // The first updater has already handed out a batch, so a full run needs a new one that starts at
  // the beginning.
  Updater fresh = updater();
  const Fragment after = double_up(std::move(fresh));
  ASSERT_EQ(after.files.size(), before.files.size() + 1);
  EXPECT_EQ(after.files.back().fields, (std::vector<std::int32_t>{3}));  // x, after a, b, c
  EXPECT_EQ(after.deletion_file, before.deletion_file);
  EXPECT_EQ(after.physical_rows, before.physical_rows);
  // Offsets 2 and 5 copy their batch's first value (0), 7 its batch's (60).
  EXPECT_EQ(new_column(after), (std::vector<std::int64_t>{0, 10, 0, 30, 40, 0, 60, 60, 80, 90}));
}

TEST_F(UpdaterTest, WithoutDeletionsTheValuesAreWrittenAsGiven) {
  const Fragment after = double_up(updater());
  EXPECT_EQ(new_column(after), (std::vector<std::int64_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
}

TEST_F(UpdaterTest, UpdatesMustFollowANextOfTheSameSize) {
  Updater u = updater();
  auto early = u.update(testing::int64_batch("x", {1}));
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().kind(), ErrorKind::IO);
  EXPECT_EQ(early.error().message(), "Fragment Updater: no input data is available before update");
  // The refused update has not moved the reader on: this next still returns the first batch of six
  // rows, as the message below shows.
  ASSERT_OK(u.next());
  auto short_batch = u.update(testing::int64_batch("x", {1, 2, 3, 4, 5}));
  ASSERT_FALSE(short_batch.has_value());
  EXPECT_EQ(short_batch.error().kind(), ErrorKind::IO);
  EXPECT_EQ(short_batch.error().message(),
            "Fragment Updater: new batch has different size with the source batch: 6 != 5");
}

TEST_F(UpdaterTest, ALaterBatchOfAnotherSchemaIsRefused) {
  Updater u = updater();
  ASSERT_OK(u.next());
  ASSERT_OK(u.update(testing::int64_batch("x", {1, 2, 3, 4, 5, 6})));
  ASSERT_OK(u.next());
  // Four rows match the second batch, so the size check passes and what is left to refuse is the
  // name y, where the first update wrote x.
  EXPECT_FALSE(u.update(testing::int64_batch("y", {1, 2, 3, 4})).has_value());
}

TEST_F(UpdaterTest, ABatchWhoseRowsAreAllDeletedIsFilledWithPlaceholders) {
  maker_.delete_rows(0, {6, 7, 8, 9});
  Updater u = updater();
  ASSERT_OK(u.next());
  ASSERT_OK(u.update(testing::int64_batch("x", {1, 2, 3, 4, 5, 6})));
  // A batch without live rows is returned with zero rows and not skipped. It is different from the
  // null that marks the end, and it needs its own, empty, update so that the file gets its four
  // physical rows.
  const RecordBatchPtr second = next_of(u);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->num_rows(), 0);
  ASSERT_OK(u.update(testing::int64_batch("x", {})));
  EXPECT_EQ(next_of(u), nullptr);
  ASSERT_OK_AND_ASSIGN(Fragment after, std::move(u).finish());
  // The last four values are zeros made up for the type, not copies of 1 or 6: placeholders are
  // not borrowed from another batch.
  EXPECT_EQ(new_column(after), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 0, 0, 0, 0}));
}

TEST_F(UpdaterTest, AColumnWrittenAgainIsReplacedUnderNewIds) {
  // a was int64 and not nullable, c float64 and nullable: the new fields win.
  const auto schema = arrow::schema(
      {arrow::field("a", arrow::int32()), arrow::field("c", arrow::float64(), false)});
  Updater u = updater();
  while (const RecordBatchPtr next = next_of(u)) {
    arrow::Int32Builder a;
    arrow::DoubleBuilder c;
    for (const auto value : testing::int64s(next, "a")) {
      // Row r becomes r + 100, so the new values cannot be mistaken for the old ones when offsets
      // 0 and 9 are read back as 100 and 109.
      ASSERT_TRUE(a.Append(static_cast<std::int32_t>(value + 100)).ok());
      ASSERT_TRUE(c.Append(-1.0).ok());
    }
    ASSERT_OK(u.update(arrow::RecordBatch::Make(schema, next->num_rows(),
                                                {a.Finish().ValueOrDie(), c.Finish().ValueOrDie()})));
  }
  // The merged schema is copied out before finish, which consumes the updater.
  ASSERT_TRUE(u.merged_schema().has_value());
  const Schema merged = *u.merged_schema();
  ASSERT_OK_AND_ASSIGN(Fragment after, std::move(u).finish());
  // The schema still has three fields: a and c are replaced at their old positions, not appended,
  // while their ids 3 and 4 follow the existing ones.
  ASSERT_EQ(merged.fields.size(), 3u);
  EXPECT_EQ(merged.fields[0].name, "a");
  EXPECT_EQ(merged.fields[0].logical_type.text(), "int32");
  EXPECT_TRUE(merged.fields[0].nullable);
  EXPECT_EQ(merged.fields[0].id, 3);
  EXPECT_EQ(merged.fields[1].id, 1);  // b stays
  EXPECT_FALSE(merged.fields[2].nullable);
  EXPECT_EQ(merged.fields[2].id, 4);
  // The new file lists the new ids, and a reader with the merged schema looks for those, so the
  // old data of a and c is no longer reached.
  EXPECT_EQ(after.files.back().fields, (std::vector<std::int32_t>{3, 4}));
  // Read through a version with the merged schema, the new values are the ones seen.
  Dataset ds = maker_.open();
  auto manifest = std::make_shared<Manifest>(*ds.manifest);
  manifest->schema = merged;
  manifest->fragments = std::make_shared<const std::vector<Fragment>>(std::vector{after});
  ds.manifest = manifest;
  const fragment::FileFragment f(std::make_shared<const Dataset>(ds), after);
  ASSERT_OK_AND_ASSIGN(auto read, f.take_rows(std::vector<std::uint32_t>{0, 9},
                                              merged.project(std::vector<std::string>{"a", "c"})
                                                  .value(),
                                              false));
  const auto& a = static_cast<const arrow::Int32Array&>(*read->GetColumnByName("a"));
  ASSERT_EQ(a.length(), 2);
  EXPECT_EQ(a.Value(0), 100);
  EXPECT_EQ(a.Value(1), 109);
}

TEST_F(UpdaterTest, FinishingWithoutUpdatesChangesNothing) {
  const Fragment before = maker_.open().manifest->fragments->front();
  // No data file is added when nothing was written, so the fragment compares equal as a whole, its
  // list of files included.
  ASSERT_OK_AND_ASSIGN(Fragment after, updater().finish());
  EXPECT_EQ(after, before);
}

TEST_F(UpdaterTest, NoColumnsGiveRowIdsAlone) {
  // An empty list is a request for no columns. The row ids still carry the number of rows, which a
  // caller needs to give an update of the right size.
  Updater u = updater(std::vector<std::string>{});
  const RecordBatchPtr first = next_of(u);
  ASSERT_TRUE(first);
  EXPECT_EQ(testing::column_names(first), std::vector<std::string>{"_rowid"});
  EXPECT_EQ(first->num_rows(), 6);
  // The unknown column is reported when the updater is created, before any batch is read.
  auto unknown =
      maker_.open().get_fragment(0)->updater(std::vector<std::string>{"nope"}, std::nullopt);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "Column nope does not exist");
}

/// A fragment of `batches` (physical rows per batch) with `deleted` offsets, given a new column
/// x = a * 10 for its live rows: `x` is the new file, every physical row.
struct UpdaterCase {
  const char* name;
  // The counts must add up to ten, since new_column reads the offsets 0 to 9.
  std::vector<std::uint32_t> batches;
  std::vector<std::uint32_t> deleted;
  std::vector<std::int64_t> x;
};

class UpdaterCaseTest : public UpdaterTest, public ::testing::WithParamInterface<UpdaterCase> {
 protected:
  // This replaces the set-up of the base fixture, so its {6, 4} fragment is not committed here.
  void SetUp() override {
    maker_.commit({maker_.fragment(0, GetParam().batches)});
    if (!GetParam().deleted.empty()) maker_.delete_rows(0, GetParam().deleted);
  }
};

TEST_P(UpdaterCaseTest, TheNewFileLinesUpWithThePhysicalRows) {
  const Fragment before = maker_.open().manifest->fragments->front();
  const Fragment after = double_up(updater());
  ASSERT_EQ(after.files.size(), before.files.size() + 1);
  EXPECT_EQ(after.files.back().fields, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(after.physical_rows, before.physical_rows);
  EXPECT_EQ(after.deletion_file, before.deletion_file);
  EXPECT_EQ(new_column(after), GetParam().x);
}

// A placeholder copies the first live row of its batch. In the last case batches {2, 2, 6} cover
// offsets 0-1, 2-3 and 4-9: the first two have no live row and give zeros, while deleted offset 5
// copies offset 4 and gives 40.
const UpdaterCase kUpdaterCases[] = {
    {"TenRowsTwoAndFiveDeleted", {10}, {2, 5}, {0, 10, 0, 30, 40, 0, 60, 70, 80, 90}},
    {"NoDeletions", {10}, {}, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}},
    {"DeletionsInTheSecondBatchOnly", {6, 4}, {7, 9}, {0, 10, 20, 30, 40, 50, 60, 60, 80, 60}},
    {"FirstRowOfEachBatchDeleted", {6, 4}, {0, 6}, {10, 10, 20, 30, 40, 50, 70, 70, 80, 90}},
    {"FirstBatchWhollyDeleted", {4, 6}, {0, 1, 2, 3}, {0, 0, 0, 0, 40, 50, 60, 70, 80, 90}},
    {"MiddleBatchWhollyDeleted", {3, 3, 4}, {3, 4, 5}, {0, 10, 20, 0, 0, 0, 60, 70, 80, 90}},
    {"EveryBatchButTheLastWhollyDeleted",
     {2, 2, 6},
     {0, 1, 2, 3, 5},
     {0, 0, 0, 0, 40, 40, 60, 70, 80, 90}},
};

INSTANTIATE_TEST_SUITE_P(Cases, UpdaterCaseTest, ::testing::ValuesIn(kUpdaterCases),
                         [](const auto& info) { return std::string(info.param.name); });

/// add_blanks of a batch of int64 x standing for the physical offsets [start, end).
struct BlanksCase {
  const char* name;
  std::vector<std::int64_t> x;
  std::uint32_t start;
  std::uint32_t end;
  // Offsets may lie outside [start, end) and then have no effect, as 9 and 13 do for the range
  // [10, 13).
  std::vector<std::uint32_t> deleted;
  std::vector<std::int64_t> restored;  ///< empty with an error
  std::optional<ErrorKind> error = std::nullopt;
  const char* message_prefix = "";
};

class AddBlanksCaseTest : public ::testing::TestWithParam<BlanksCase> {};

TEST_P(AddBlanksCaseTest, PlaceholdersAtDeletedOffsets) {
  const BlanksCase& c = GetParam();
  // The text column is made with as many rows as x, so that the two can stand in one batch.
  const auto batch = testing::rows_of(0, 0, static_cast<std::uint32_t>(c.x.size()), {"a", "b"});
  const auto values = testing::int64_batch("x", c.x);
  // Every column is taken alike: x, and the fixture's text column b beside it.
  const auto both = arrow::RecordBatch::Make(
      arrow::schema({values->schema()->field(0), batch->schema()->field(1)}), values->num_rows(),
      {values->column(0), batch->column(1)});
  auto restored = add_blanks(both, c.start, c.end, deleted(c.deleted));
  if (c.error) {
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().kind(), *c.error);
    EXPECT_TRUE(restored.error().message().starts_with(c.message_prefix))
        << restored.error().message();
    return;
  }
  ASSERT_TRUE(restored.has_value()) << platform::testing::describe_result(restored);
  EXPECT_EQ(testing::int64s(*restored, "x"), c.restored);
  EXPECT_EQ((*restored)->schema()->ToString(), both->schema()->ToString());
  // The text column moved with x: a placeholder copies the whole first row, and holds an empty
  // text when there is no row to copy.
  const auto& texts = static_cast<const arrow::StringArray&>(*(*restored)->GetColumnByName("b"));
  const auto& source = static_cast<const arrow::StringArray&>(*both->GetColumnByName("b"));
  for (std::int64_t i = 0; i < (*restored)->num_rows(); ++i) {
    if (c.x.empty()) {
      EXPECT_TRUE(texts.IsValid(i));
      EXPECT_EQ(texts.GetString(i), "");
      continue;
    }
    // The source row of each result is found by its x value, which works only while the values of
    // x in a case are distinct. A placeholder holds the first value, so it is found at position 0
    // and must carry the text of row 0.
    const auto at = std::find(c.x.begin(), c.x.end(), c.restored[static_cast<std::size_t>(i)]);
    EXPECT_EQ(texts.GetString(i), source.GetString(at - c.x.begin()));
  }
}

// In RunsOfDeletions the live offsets of [0, 7) are 0, 3 and 6, which take 1, 2 and 3, and the
// other four repeat 1. In the last case offsets 0 and 2 are live but there is one row, so the take
// fails.
const BlanksCase kBlanksCases[] = {
    {"NothingDeletedInTheRange", {1, 2, 3}, 10, 13, {9, 13}, {1, 2, 3}},
    {"FirstOffsetDeleted", {1, 2}, 0, 3, {0}, {1, 1, 2}},
    {"LastOffsetDeleted", {1, 2}, 0, 3, {2}, {1, 2, 1}},
    {"AllButOneDeleted", {7}, 5, 9, {5, 6, 8}, {7, 7, 7, 7}},
    {"RunsOfDeletions", {1, 2, 3}, 0, 7, {1, 2, 4, 5}, {1, 1, 1, 2, 1, 1, 3}},
    {"AnEmptyBatchOverDeletedRows", {}, 0, 2, {0, 1}, {0, 0}},
    {"FewerRowsThanLiveOffsets", {1}, 0, 3, {1}, {}, ErrorKind::Arrow, "Failed to add blanks: "},
};

INSTANTIATE_TEST_SUITE_P(Cases, AddBlanksCaseTest, ::testing::ValuesIn(kBlanksCases),
                         [](const auto& info) { return std::string(info.param.name); });

/// Remembers what it is given; answers what it holds.
class MemoryResultStore final : public NewColumnResultStore {
 public:
  Result<std::optional<RecordBatchPtr>> lookup_batch(const BatchPosition& p) override {
    lookups.push_back(p);
    auto it = batches.find({p.fragment_id, p.batch_index});
    // A batch that is not held is a success with an empty optional, not an error; the caller then
    // has to compute it.
    if (it == batches.end()) return std::optional<RecordBatchPtr>();
    return std::optional<RecordBatchPtr>(it->second);
  }
  Result<void> save_batch(const BatchPosition& p, RecordBatchPtr batch) override {
    batches[{p.fragment_id, p.batch_index}] = std::move(batch);
    return {};
  }
  Result<std::optional<Fragment>> lookup_fragment(std::uint32_t id) override {
    auto it = fragments.find(id);
    if (it == fragments.end()) return std::optional<Fragment>();
    return std::optional<Fragment>(it->second);
  }
  Result<void> save_fragment(Fragment f) override {
    // The id is read for the key before the assignment moves the fragment into the map.
    fragments[static_cast<std::uint32_t>(f.id)] = std::move(f);
    return {};
  }

  std::vector<BatchPosition> lookups;
  // The key is the fragment id and the index of the batch within that fragment.
  std::map<std::pair<std::uint32_t, std::size_t>, RecordBatchPtr> batches;
  std::map<std::uint32_t, Fragment> fragments;
};

TEST(AddColumnsImplTest, AResultStoreSparesWhatItHolds) {
  DatasetMaker maker;
  maker.commit({maker.fragment(0, {2, 2}), maker.fragment(1, {3})});
  const Dataset ds = maker.open();
  int calls = 0;
  const BatchUdf function = [&](const RecordBatchPtr& batch) -> Result<RecordBatchPtr> {
    ++calls;
    std::vector<std::int64_t> x(static_cast<std::size_t>(batch->num_rows()), 7);
    return testing::int64_batch("x", x);
  };
  auto store = std::make_shared<MemoryResultStore>();
  // The held batch has two rows, like the second batch of fragment 0 for which it stands.
  store->batches[{0, 1}] = testing::int64_batch("x", {5, 5});
  ASSERT_OK_AND_ASSIGN(auto first, ds.add_columns_impl(std::vector<std::string>{"a"}, std::nullopt,
                                                       function, store));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(calls, 2);  // fragment 0 batch 0, fragment 1 batch 0
  // All three batches are looked up, the held one included, and the function runs for the two that
  // were not found.
  EXPECT_EQ(store->lookups.size(), 3u);
  EXPECT_EQ(store->fragments.size(), 2u);
  // Run again: every fragment is finished already, nothing is read or written.
  ASSERT_OK_AND_ASSIGN(auto second, ds.add_columns_impl(std::vector<std::string>{"a"}, std::nullopt,
                                                        function, store));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(second, first);
}

TEST(AddColumnsImplTest, TheFirstFailureStopsTheWork) {
  DatasetMaker maker;
  maker.commit({maker.fragment(0, {2}), maker.fragment(1, {2})});
  int calls = 0;
  // Fragment 1 has a batch of its own, so a count of one shows that the error from fragment 0
  // ended the run before it was reached.
  const BatchUdf failing = [&](const RecordBatchPtr&) -> Result<RecordBatchPtr> {
    ++calls;
    return std::unexpected(vrell_core::Error::invalid_input("no"));
  };
  EXPECT_ERROR_CODE(maker.open().add_columns_impl(std::nullopt, std::nullopt, failing, nullptr),
                    ErrorKind::InvalidInput);
  EXPECT_EQ(calls, 1);
  // With no fragments in the dataset neither the failing function nor the check of column names
  // has anything to run on.
  maker.commit({});
  ASSERT_OK_AND_ASSIGN(auto none, maker.open().add_columns_impl(std::vector<std::string>{"nope"},
                                                                std::nullopt, failing, nullptr));
  EXPECT_TRUE(none.empty());  // unknown columns show only when a fragment is opened
}

// The store holds the finished fragments for an add that resumes from it, so a commit that fails
// keeps their files, and the resumed add commits them without computing or writing anything.
TEST(AddColumnsImplTest, AFailedCommitKeepsTheFilesTheResultStoreHoldsForTheResumedAdd) {
  DatasetMaker maker;
  maker.commit({maker.fragment(0, {2}), maker.fragment(1, {3})});
  Dataset ds = maker.open();
  int calls = 0;
  auto store = std::make_shared<MemoryResultStore>();
  // Each call builds a new transform, but all of them share one store and one counter, which is
  // how the second add finds what the first one left.
  const auto add = [&] {
    NewColumnTransform::BatchFunction f;
    f.output_schema = arrow::schema({arrow::field("x", arrow::int64())});
    f.result_store = store;
    f.function = [&](const RecordBatchPtr& batch) -> Result<RecordBatchPtr> {
      ++calls;
      return testing::int64_batch("x", std::vector<std::int64_t>(batch->num_rows(), 7));
    };
    return NewColumnTransform{std::move(f)};
  };
  const auto handler = ds.commit_handler;
  // The fragments are computed and saved as usual, and only then does the commit fail with a
  // conflict.
  ds.commit_handler = std::make_shared<const testing::LosesEveryRace>();
  EXPECT_ERROR_CODE(ds.add_columns(add(), std::vector<std::string>{"a"}),
                    ErrorKind::CommitConflict);
  ASSERT_EQ(store->fragments.size(), 2u);
  for (const auto& [id, f] : store->fragments) {
    // The last file of a stored fragment is the one the add wrote; head fails if the failed commit
    // has removed it.
    EXPECT_OK(ds.object_store->inner->head(ds.data_dir().known_child(f.files.back().path)));
  }
  // With the first handler back in place the resumed commit can succeed. The counter restarts so
  // that it covers the resumed add alone.
  ds.commit_handler = handler;
  calls = 0;
  ASSERT_OK(ds.add_columns(add(), std::vector<std::string>{"a"}));
  EXPECT_EQ(calls, 0);
  // The committed fragments equal the stored ones, data file paths included, so the new version
  // refers to the files written by the failed attempt.
  EXPECT_EQ(*ds.manifest->fragments,
            (std::vector<Fragment>{store->fragments.at(0), store->fragments.at(1)}));
}

}  // namespace
}  // namespace vrell::dataset::updater
