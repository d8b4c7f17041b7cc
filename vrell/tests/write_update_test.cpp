// Update: the builder's planning and its errors, the row-id capture stream, and the job run
// through the dataset scanner (new fragments, deletion files, the committed `Update`).

#include "vrell/dataset/write_update.hpp"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/dataset/write_rowids.hpp"
#include "vrell/io/commit.hpp"
#include "vrell/tests/write_fixtures.hpp"
#include "vrell_core/row_id.hpp"

namespace vrell::dataset {
namespace {

namespace query = platform::query;
using testing::RecordBatchPtr;
using vrell_core::error::ErrorKind;
using write::update::UpdateBuilder;
using write::update::UpdateJob;

/// a: int64 (not null), b: utf8, c: float64, v: 3 float32s, s: struct {x: int64}.
std::shared_ptr<arrow::Schema> table_schema() {
  // The column b is int64 like a, so the tests can store either in the other without a cast, while
  // c is float32 and an integer set there has to be converted. Only a refuses nulls.
  return arrow::schema(
      {arrow::field("a", arrow::int64(), false), arrow::field("b", arrow::int64()),
       arrow::field("c", arrow::float32()),
       arrow::field("v", arrow::fixed_size_list(arrow::field("item", arrow::float32()), 3)),
       arrow::field("s", arrow::struct_({arrow::field("x", arrow::int64())}))});
}

/// Rows first .. first + n - 1: a = i, b = 10 * i, c = i / 2, v = [i, i, i], s.x = i.
RecordBatchPtr table_batch(std::int64_t first, std::int64_t n) {
  arrow::Int64Builder a, b, x;
  arrow::FloatBuilder c, floats;
  for (std::int64_t i = first; i < first + n; ++i) {
    // Appends stop at the first failure, which is then reported for that row.
    EXPECT_TRUE(a.Append(i).ok() && b.Append(10 * i).ok() && x.Append(i).ok());
    EXPECT_TRUE(c.Append(static_cast<float>(i) / 2).ok());
    // A fixed-size list is stored as one flat array, so each row adds exactly three floats; row 4
    // adds 4, 4, 4. Any other number would shift the lists of the rows after it.
    for (int d = 0; d < 3; ++d) EXPECT_TRUE(floats.Append(static_cast<float>(i)).ok());
  }
  auto v = arrow::FixedSizeListArray::FromArrays(floats.Finish().ValueOrDie(), 3).ValueOrDie();
  auto s = arrow::StructArray::Make({x.Finish().ValueOrDie()}, {arrow::field("x", arrow::int64())})
               .ValueOrDie();
  return arrow::RecordBatch::Make(
      table_schema(), n,
      {a.Finish().ValueOrDie(), b.Finish().ValueOrDie(), c.Finish().ValueOrDie(), v, s});
}

// Reads both kinds of float column. A plain column gives one number for each row, while a list
// column gives its flat values, so a single row of v gives three.
std::vector<float> floats_of(const RecordBatchPtr& batch, const std::string& name) {
  std::vector<float> out;
  const auto array = batch->GetColumnByName(name);
  const auto& values = array->type_id() == arrow::Type::FIXED_SIZE_LIST
                           ? static_cast<const arrow::FloatArray&>(
                                 *static_cast<const arrow::FixedSizeListArray&>(*array).values())
                           : static_cast<const arrow::FloatArray&>(*array);
  for (std::int64_t i = 0; i < values.length(); ++i) out.push_back(values.Value(i));
  return out;
}

class UpdateTest : public ::testing::Test {
 protected:
  /// Rows 0..19 in two fragments of 10.
  void SetUp() override {
    write::WriteParams params;
    // Cuts the 20 rows into fragment 0 with a = 0..9 and fragment 1 with a = 10..19. The fragment
    // ids and counts expected below follow from this.
    params.max_rows_per_file = 10;
    auto ds = Dataset::write(testing::reader_of({table_batch(0, 20)}, table_schema()),
                             (dir_.path() / "t").string(), params);
    // A fatal failure in SetUp keeps the test body from running, so the tests need not check
    // dataset_ for null.
    ASSERT_TRUE(ds.has_value()) << platform::testing::describe_result(ds);
    dataset_ = std::make_shared<const Dataset>(std::move(*ds));
  }

  /// The job run end to end: the dataset scanner's filtered scan with row ids, then the update.
  Result<std::shared_ptr<Dataset>> run(UpdateBuilder builder) const {
    // An error from planning is returned as it is, so execute() runs only for a job that was
    // built. Both calls use up the object they are made on.
    VRELL_ASSIGN_OR_RETURN(UpdateJob job, std::move(builder).build());
    return std::move(job).execute();
  }

  transaction::operation::Update update_of(const Dataset& ds) const {
    auto t = io::commit::read_transaction_file(*ds.object_store, ds.base,
                                               *ds.manifest->transaction_file);
    EXPECT_TRUE(t.has_value());
    // Null if the version was committed by another kind of operation; that is recorded as a
    // failure and an empty Update is returned.
    const auto* update = t->operation.as<transaction::operation::Update>();
    EXPECT_TRUE(update != nullptr);
    return update ? *update : transaction::operation::Update{};
  }

  // Updated rows move to a new fragment and come back after the untouched ones, so tests of
  // partial updates compare values without regard to order.
  std::vector<std::int64_t> sorted_values(const Dataset& ds, const std::string& column) const {
    auto values = testing::dataset_values(ds, column);
    std::sort(values.begin(), values.end());
    return values;
  }

  platform::testing::TempDir dir_;
  // The version an update starts from. It is const and an update returns a new handle, so it can
  // still be compared with the result afterwards.
  std::shared_ptr<const Dataset> dataset_;
};

TEST_F(UpdateTest, WithoutConditionRewritesEveryRowAndRemovesEveryFragment) {
  // Without update_where each row matches.
  ASSERT_OK_AND_ASSIGN(auto builder, UpdateBuilder(dataset_).set("b", "a + 1"));
  ASSERT_OK_AND_ASSIGN(auto updated, run(std::move(builder)));
  EXPECT_EQ(updated->manifest->version, dataset_->manifest->version + 1);
  const auto update = update_of(*updated);
  auto removed = update.removed_fragment_ids;
  // The ids are sorted first, so the test does not depend on the order in which the job lists
  // them.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::uint64_t>{0, 1}));
  // A fragment that loses all its rows is removed outright and does not get a deletion file.
  EXPECT_TRUE(update.updated_fragments.empty());
  // One fragment for 20 rows: the limit of ten rows per file used in SetUp does not carry over to
  // the update.
  ASSERT_EQ(update.new_fragments.size(), 1u);
  EXPECT_EQ(testing::dataset_values(*updated, "a"), testing::numbered(20));
  EXPECT_EQ(testing::dataset_values(*updated, "b"), testing::numbered(20, 1));
  // Updated rows live in the new fragment, under new row ids.
  ASSERT_EQ(updated->manifest->fragments->size(), 1u);
  // Ids are not used again: 0 and 1 are gone, yet the new fragment gets 2.
  EXPECT_EQ((*updated->manifest->fragments)[0].id, 2u);
}

TEST_F(UpdateTest, NoMatchStillCommitsAnEmptyUpdate) {
  ASSERT_OK_AND_ASSIGN(auto builder,
                       UpdateBuilder(dataset_).update_where("a > 100")->set("b", "0"));
  ASSERT_OK_AND_ASSIGN(auto updated, run(std::move(builder)));
  EXPECT_EQ(updated->manifest->version, dataset_->manifest->version + 1);
  // Equal to a default Update: nothing removed, changed or added, though the version still went up
  // by one.
  EXPECT_EQ(update_of(*updated), transaction::operation::Update{});
  EXPECT_EQ(testing::dataset_values(*updated, "b"), testing::dataset_values(*dataset_, "b"));
}

TEST_F(UpdateTest, PartialFragmentGainsADeletionFile) {
  // Matches a = 12, 13 and 14, all in fragment 1, so fragment 0 must stay as it was.
  ASSERT_OK_AND_ASSIGN(auto builder,
                       UpdateBuilder(dataset_).update_where("a >= 12 AND a < 15")->set("b", "-a"));
  ASSERT_OK_AND_ASSIGN(auto updated, run(std::move(builder)));
  const auto update = update_of(*updated);
  EXPECT_TRUE(update.removed_fragment_ids.empty());
  ASSERT_EQ(update.updated_fragments.size(), 1u);
  EXPECT_EQ(update.updated_fragments[0].id, 1u);
  EXPECT_TRUE(update.updated_fragments[0].deletion_file.has_value());
  // The same data files as before: the three old rows are hidden by the deletion file and not
  // rewritten.
  EXPECT_EQ(update.updated_fragments[0].files, (*dataset_->manifest->fragments)[1].files);
  ASSERT_EQ(update.new_fragments.size(), 1u);
  EXPECT_EQ(update.new_fragments[0].physical_rows, 3u);
  // The untouched fragment keeps its files and gets no deletion file.
  EXPECT_EQ((*updated->manifest->fragments)[0], (*dataset_->manifest->fragments)[0]);
  std::vector<std::int64_t> expected;
  // For a = 12 the value is -12, while its untouched neighbour a = 11 keeps 110.
  for (std::int64_t i = 0; i < 20; ++i) expected.push_back(i >= 12 && i < 15 ? -i : 10 * i);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_values(*updated, "b"), expected);
  EXPECT_EQ(sorted_values(*updated, "a"), testing::numbered(20));
}

TEST_F(UpdateTest, RowsDeletedBeforeStayDeleted) {
  // A copy that can be changed, because delete_rows is called on the handle itself and dataset_ is
  // const.
  auto with_deletions = std::make_shared<Dataset>(*dataset_);
  // Removes a = 0, 1, 2 and 15, which touches both fragments and leaves 16 rows.
  ASSERT_OK(with_deletions->delete_rows("a < 3 OR a = 15"));
  dataset_ = with_deletions;
  // The condition also fits the deleted rows 2 and 15. If the scan or the new deletion files
  // ignored the earlier deletions, those rows would come back.
  ASSERT_OK_AND_ASSIGN(auto builder, UpdateBuilder(dataset_).update_where("a > 1")->set("b", "-a"));
  ASSERT_OK_AND_ASSIGN(auto updated, run(std::move(builder)));
  std::vector<std::int64_t> a, b;
  for (std::int64_t i = 3; i < 20; ++i) {
    if (i == 15) continue;
    a.push_back(i);
    b.push_back(-i);
  }
  std::sort(b.begin(), b.end());
  EXPECT_EQ(sorted_values(*updated, "a"), a);
  EXPECT_EQ(sorted_values(*updated, "b"), b);
  // The count must agree with the 16 rows read, as it may be worked out from the manifest and
  // deletion files without reading values.
  EXPECT_EQ(*updated->count_rows(), a.size());
}

TEST_F(UpdateTest, ValuesAreComputedFromTheRowsAsRead) {
  // A swap: a becomes 10 * i and b becomes i. If b were computed after a had been replaced, it
  // would get 10 * i back.
  ASSERT_OK_AND_ASSIGN(auto builder, UpdateBuilder(dataset_).set("a", "b")->set("b", "a"));
  ASSERT_OK_AND_ASSIGN(auto updated, run(std::move(builder)));
  std::vector<std::int64_t> tens;
  for (std::int64_t i = 0; i < 20; ++i) tens.push_back(10 * i);
  EXPECT_EQ(testing::dataset_values(*updated, "a"), tens);
  EXPECT_EQ(testing::dataset_values(*updated, "b"), testing::numbered(20));
}

TEST_F(UpdateTest, ValuesTakeTheColumnsTypes) {
  // The values are converted to the column's type: the integer 7 to float32 and the list to three
  // float32s. For b, which is set twice, the later value 2 wins.
  ASSERT_OK_AND_ASSIGN(auto builder, UpdateBuilder(dataset_)
                                         .update_where("a = 3")
                                         ->set("v", "[1.5, 2.5, 3.5]")
                                         ->set("c", "7")
                                         ->set("b", "1")
                                         ->set("b", "2"));
  ASSERT_OK_AND_ASSIGN(auto updated, run(std::move(builder)));
  const auto batches = testing::read_dataset(*updated);
  // The changed row is alone in its new fragment, which is read last, so the last batch holds just
  // that row.
  const auto& last = batches.back();
  ASSERT_EQ(last->num_rows(), 1);
  // The rewritten row must have the same types and nullability as the table, not those of the
  // expressions.
  EXPECT_TRUE(last->schema()->Equals(*table_schema()));
  EXPECT_EQ(floats_of(last, "v"), (std::vector<float>{1.5, 2.5, 3.5}));
  EXPECT_EQ(floats_of(last, "c"), (std::vector<float>{7}));
  EXPECT_EQ(static_cast<const arrow::Int64Array&>(*last->GetColumnByName("b")).Value(0), 2);
}

struct BuildErrorCase {
  const char* name;
  const char* column;  ///< none: only a condition
  const char* value;
  // Null when the case sets no condition.
  const char* filter;
  ErrorKind kind;
  const char* text;
};

class UpdateBuildErrorTest : public UpdateTest,
                             public ::testing::WithParamInterface<BuildErrorCase> {};

TEST_P(UpdateBuildErrorTest, FailsWithItsMessage) {
  const auto& c = GetParam();
  Result<UpdateBuilder> builder = UpdateBuilder(dataset_);
  // Each step runs only if the one before it succeeded, and the first error is handed on to job. A
  // case therefore need not say whether update_where, set or build is the call that fails.
  if (c.filter) builder = std::move(*builder).update_where(c.filter);
  if (builder && c.column) builder = std::move(*builder).set(c.column, c.value);
  Result<UpdateJob> job = builder ? std::move(*builder).build()
                                  : Result<UpdateJob>(std::unexpected(std::move(builder).error()));
  EXPECT_ERROR_CODE(job, c.kind);
  EXPECT_ERROR_CONTAINS(job, c.text);
}

// The two nested cases show the order of the checks: s.y does not exist and is reported as
// missing, while s.x exists and is refused only because it is nested.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateBuildErrorTest,
    ::testing::Values(
        BuildErrorCase{"NoUpdates", nullptr, nullptr, "a > 1", ErrorKind::InvalidInput,
                       "No updates provided"},
        BuildErrorCase{"MissingColumn", "zz", "1", nullptr, ErrorKind::InvalidInput,
                       "Column 'zz' does not exist in dataset schema: "},
        BuildErrorCase{"MissingNestedColumn", "s.y", "1", nullptr, ErrorKind::InvalidInput,
                       "Column 's.y' does not exist in dataset schema: "},
        BuildErrorCase{"NestedColumn", "s.x", "1", nullptr, ErrorKind::NotSupported,
                       "Nested column references are not yet supported. Referenced: s.x"},
        BuildErrorCase{"ListOfWrongLength", "v", "[1.0, 2.0]", nullptr, ErrorKind::Arrow,
                       "during planning"},
        BuildErrorCase{"ValueDoesNotParse", "b", "a +", nullptr, ErrorKind::InvalidInput, ""},
        BuildErrorCase{"FilterDoesNotParse", nullptr, nullptr, "a >", ErrorKind::InvalidInput, ""}),
    [](const auto& info) { return std::string(info.param.name); });

/// A stream of `_rowid` batches (plus a value column) with these ids.
query::BoxedStream ids_stream(std::vector<std::vector<std::uint64_t>> batches,
                              std::shared_ptr<arrow::DataType> type = arrow::uint64()) {
  auto schema = arrow::schema({arrow::field("x", arrow::int64()), arrow::field("_rowid", type)});
  std::vector<RecordBatchPtr> out;
  for (const auto& ids : batches) {
    arrow::UInt64Builder b;
    EXPECT_TRUE(b.AppendValues(ids).ok());
    auto id_array = b.Finish().ValueOrDie();
    // The ids are built as uint64 and cast only for the test that needs a column of the wrong
    // type.
    if (!type->Equals(*arrow::uint64())) {
      id_array = arrow::compute::Cast(*id_array, type).ValueOrDie();
    }
    // Repeats the ids in a second column, so that something is left in each batch once the row ids
    // are taken out.
    auto x = arrow::compute::Cast(*id_array, arrow::int64()).ValueOrDie();
    out.push_back(
        arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(ids.size()), {x, id_array}));
  }
  return query::memory_stream(schema, std::move(out));
}

struct CaptureCase {
  const char* name;
  std::vector<std::vector<std::uint64_t>> batches;
  // The ids recorded by the time the stream ends or fails; those accepted before an error stay in
  // the set.
  std::vector<std::uint64_t> captured;
  const char* error;  ///< null: the stream ends cleanly
};

class RowIdCaptureTest : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(RowIdCaptureTest, RecordsIdsAndDropsTheColumn) {
  const auto& c = GetParam();
  // Shared with the stream, which fills it while batches are pulled. It is therefore read only
  // after collect has finished.
  auto set = std::make_shared<utils::RemovedRows>();
  ASSERT_OK_AND_ASSIGN(auto stream, utils::make_rowid_capture_stream(set, ids_stream(c.batches)));
  // The reported schema lacks the row ids before the first batch has been asked for.
  EXPECT_EQ(stream->schema()->num_fields(), 1);
  EXPECT_EQ(stream->schema()->field(0)->name(), "x");
  auto batches = query::collect(*stream);
  if (c.error) {
    ASSERT_FALSE(batches.has_value());
    EXPECT_EQ(batches.error().message(), c.error);
  } else {
    ASSERT_TRUE(batches.has_value());
    for (const auto& b : *batches) EXPECT_EQ(b->num_columns(), 1);
  }
  std::vector<std::uint64_t> captured;
  for (auto it = set->ids.begin(); it != set->ids.end(); ++it) captured.push_back(*it);
  EXPECT_EQ(captured, c.captured);
}

// A row id has the fragment in its upper 32 bits and the row's offset in the lower 32, so this is
// row 0 of fragment 1 and kFragment1 + 3 is its row 3.
constexpr std::uint64_t kFragment1 = std::uint64_t{1} << 32;

// Ids must rise strictly, also from one batch to the next. In {4, 7, 6, 9} the ids 4 and 7 are
// recorded and 6 breaks the order at index 2 of that batch; 9 is then left out too. A repeated 3
// fails at index 0, and an empty batch does no harm.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowIdCaptureTest,
    ::testing::Values(
        CaptureCase{"AcrossBatchesAndFragments",
                    {{0, 1, 5}, {}, {kFragment1, kFragment1 + 3}},
                    {0, 1, 5, kFragment1, kFragment1 + 3},
                    nullptr},
        CaptureCase{"OutOfOrderInABatch",
                    {{0, 1}, {4, 7, 6, 9}},
                    {0, 1, 4, 7},
                    "Row ids did not arrive in sorted order: integers are ordered up to the 2th "
                    "element"},
        CaptureCase{"RepeatedAcrossBatches",
                    {{3}, {3}},
                    {3},
                    "Row ids did not arrive in sorted order: integers are ordered up to the 0th "
                    "element"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RowIdCapture, RefusesStreamsWithoutUInt64RowIds) {
  auto set = std::make_shared<utils::RemovedRows>();
  auto none = query::memory_stream(arrow::schema({arrow::field("x", arrow::int64())}),
                                   std::vector<RecordBatchPtr>{});
  // A missing column shows in the schema, so the stream is refused when it is made.
  auto missing = utils::make_rowid_capture_stream(set, std::move(none));
  EXPECT_ERROR_CODE(missing, ErrorKind::Internal);
  EXPECT_ERROR_CONTAINS(missing, "Received a batch without row ids");

  ASSERT_OK_AND_ASSIGN(auto stream,
                       utils::make_rowid_capture_stream(set, ids_stream({{1}}, arrow::int64())));
  auto item = stream->next();
  // A wrong type is reported only when the first batch is pulled: next() gives an item, and that
  // item is an error and not the end of the stream.
  ASSERT_TRUE(item.has_value() && !item->has_value());
  EXPECT_EQ(item->error().message(), "Row ids had an unexpected type: int64");
}

TEST(RemovedRows, SplitsByFragment) {
  utils::RowIdTreemap ids;
  // Rows 2 and 7 of fragment 0 and row 1 of fragment 3.
  for (std::uint64_t id : {std::uint64_t{2}, std::uint64_t{7}, kFragment1 * 3 + 1}) ids.add(id);
  const auto split = utils::split_by_fragment(ids);
  // Only fragments that have ids get an entry, so there is none for 1 and 2. Within an entry the
  // rows are offsets: the id 3 * 2^32 + 1 is found as 1.
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split.at(0).cardinality(), 2u);
  EXPECT_TRUE(split.at(0).contains(7));
  EXPECT_TRUE(split.at(3).contains(1));
}

}  // namespace
}  // namespace vrell::dataset
