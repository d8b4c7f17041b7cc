// Merge-insert: the builder's rules and errors, and the merge over a table of rule cases, run end
// to end through the dataset scanner's target scan and the full-table join. The error cases feed
// the join the target's rows from a memory node.

#include "vrell/dataset/write_merge_insert.hpp"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "platform/query/memory_exec.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/dataset/write_merger.hpp"
#include "vrell/io/commit.hpp"
#include "vrell/tests/write_fixtures.hpp"
#include "vrell_core/row_id.hpp"

namespace vrell::dataset {
namespace {

namespace query = platform::query;
using namespace write::merge_insert;  // NOLINT: the types under test
using testing::RecordBatchPtr;
using vrell_core::error::ErrorKind;
using Row = std::pair<std::optional<std::int64_t>, std::int64_t>;  ///< (id, value)

/// note: utf8 (always null here), id: int64 (nullable; the key), value: int64. The key does not
/// lead the schema and the column before it is null, so presence must be decided by the key.
std::shared_ptr<arrow::Schema> table_schema() {
  // Field positions matter: 0 is note, 1 is id and 2 is value, and RefusesBeforeWriting permutes
  // them by index. Only value is declared non-nullable, which that test flips to provoke a schema
  // mismatch.
  return arrow::schema({arrow::field("note", arrow::utf8()), arrow::field("id", arrow::int64()),
                        arrow::field("value", arrow::int64(), false)});
}

// An empty list yields a zero-row batch that still carries the full schema; the empty-source cases
// depend on that. The checks are EXPECT rather than ASSERT because an ASSERT can't return from a
// function with a result.
RecordBatchPtr rows_batch(const std::vector<Row>& rows) {
  arrow::StringBuilder note;
  arrow::Int64Builder id, value;
  for (const auto& [i, v] : rows) {
    EXPECT_TRUE(note.AppendNull().ok());
    EXPECT_TRUE((i ? id.Append(*i) : id.AppendNull()).ok());
    EXPECT_TRUE(value.Append(v).ok());
  }
  return arrow::RecordBatch::Make(
      table_schema(), static_cast<std::int64_t>(rows.size()),
      {note.Finish().ValueOrDie(), id.Finish().ValueOrDie(), value.Finish().ValueOrDie()});
}

// Flattens the batches and sorts by id, then value, so a comparison doesn't depend on which
// fragment or batch a row came from. Duplicate rows survive, and a null id sorts ahead of any
// number: (null, 1) comes before (5, 2). Both columns must be int64, as the casts are unchecked.
std::vector<Row> rows_of(const std::vector<RecordBatchPtr>& batches) {
  std::vector<Row> out;
  for (const auto& b : batches) {
    const auto& id = static_cast<const arrow::Int64Array&>(*b->GetColumnByName("id"));
    const auto& value = static_cast<const arrow::Int64Array&>(*b->GetColumnByName("value"));
    for (std::int64_t i = 0; i < b->num_rows(); ++i) {
      out.emplace_back(id.IsValid(i) ? std::optional(id.Value(i)) : std::nullopt, value.Value(i));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

/// Ids 0..9 (value 10 * id) in fragments of six and four rows. (A null in an integer column
/// reads back from a data file as 0, so null target keys are shown on a joined batch, below.)
std::vector<Row> target_rows() {
  std::vector<Row> rows;
  for (std::int64_t i = 0; i < 10; ++i) rows.emplace_back(i, 10 * i);
  return rows;
}

// Writes a fresh target into a temporary directory for each test, then offers two ways in: merge()
// runs a whole job from source rows to commit, while joined() stops at the joined stream so a test
// can pass it to execute_joined itself.
class MergeInsertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write::WriteParams params;
    // Ten rows at no more than six per file put ids 0 to 5 in fragment 0 and ids 6 to 9 in
    // fragment 1. The fragment counts and fragment ids expected by the tests below follow from
    // this split.
    params.max_rows_per_file = 6;
    auto rows = target_rows();
    auto ds = Dataset::write(testing::reader_of({rows_batch(rows)}, table_schema()),
                             (dir_.path() / "t").string(), params);
    ASSERT_TRUE(ds.has_value()) << platform::testing::describe_result(ds);
    dataset_ = std::make_shared<const Dataset>(std::move(*ds));
  }

  /// The target's rows with "_rowid", as one batch.
  RecordBatchPtr target_with_ids() const {
    // Reads the fragments directly with row ids switched on, because the merge needs "_rowid" to
    // say which target rows to delete. The batches are then combined so that the memory node has a
    // single one to serve.
    std::vector<RecordBatchPtr> batches;
    for (const auto& fragment : dataset_->get_fragments()) {
      auto reader = fragment.open(dataset_->manifest->schema, /*with_row_id=*/true);
      for (std::uint32_t b = 0; b < reader->num_batches(); ++b) {
        batches.push_back(*reader->read_batch(b, vrell_io::ReadBatchParams::full()));
      }
    }
    auto table = arrow::Table::FromRecordBatches(batches).ValueOrDie();
    return table->CombineChunksToBatch().ValueOrDie();
  }

  /// The target's rows with row ids, joined with `source` by the job's full-table join.
  query::BoxedStream joined(const MergeInsertJob& job, const RecordBatchPtr& source) const {
    const auto target = target_with_ids();
    auto stream = job.create_full_table_joined_stream(
        query::memory_stream(source->schema(), std::vector<RecordBatchPtr>{source}),
        query::MemoryExec::make(target->schema(), {{target}}));
    EXPECT_TRUE(stream.has_value()) << platform::testing::describe_result(stream);
    return std::move(*stream);
  }

  Result<std::shared_ptr<Dataset>> merge(const MergeInsertBuilder& builder,
                                         const std::vector<Row>& source) const {
    // A refusal by the builder comes back through the same Result as a failure to execute, so
    // callers check one value for both.
    VRELL_ASSIGN_OR_RETURN(MergeInsertJob job, builder.try_build());
    // execute is called on an rvalue and consumes the job, so each merge builds its own from the
    // builder, which stays usable.
    return std::move(job).execute(
        query::memory_stream(table_schema(), std::vector<RecordBatchPtr>{rows_batch(source)}));
  }

  // Reads back the transaction file named in the committed manifest, which shows how the merge
  // changed the fragments, something the rows alone can't show. If the operation isn't an Update,
  // the expectation fails and an empty Update is returned so that the caller can go on.
  transaction::operation::Update update_of(const Dataset& ds) const {
    auto t = io::commit::read_transaction_file(*ds.object_store, ds.base,
                                               *ds.manifest->transaction_file);
    const auto* update = t ? t->operation.as<transaction::operation::Update>() : nullptr;
    EXPECT_TRUE(update != nullptr);
    return update ? *update : transaction::operation::Update{};
  }

  platform::testing::TempDir dir_;
  std::shared_ptr<const Dataset> dataset_;
};

/// Target rows without those ids, plus `added`.
std::vector<Row> expect(std::vector<std::optional<std::int64_t>> gone, std::vector<Row> added) {
  // An updated row is written as its id in `gone` plus its new form in `added`. For Upsert, ids 3
  // and 4 leave the ten target rows and three rows are added, which gives eleven. An id in `gone`
  // that the target lacks has no effect.
  std::vector<Row> out;
  for (const auto& row : target_rows()) {
    if (std::find(gone.begin(), gone.end(), row.first) == gone.end()) out.push_back(row);
  }
  out.insert(out.end(), added.begin(), added.end());
  // Must be the same ordering as in rows_of, since the two vectors are compared element by
  // element.
  std::sort(out.begin(), out.end());
  return out;
}

// One merge configuration with its expected result. A literal `rows` list has to be given in
// sorted order, because it is compared with the sorted output of rows_of. The defaults describe
// the common case: no fragment is emptied, and the written rows land in one new fragment.
struct RuleCase {
  const char* name;
  const char* matched;  ///< "all", "leave" or an update-if condition
  bool insert;
  const char* by_source;  ///< "keep", "delete" or a delete-if condition
  std::vector<Row> source;
  std::vector<Row> rows;  ///< the rows after the merge
  std::size_t removed_fragments = 0;
  std::size_t new_fragments = 1;
  const char* deleted = nullptr;  ///< rows deleted from the target before the merge
};

// MergeInsertTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class MergeRuleTest : public MergeInsertTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(MergeRuleTest, GivesTheMergedRows) {
  const auto& c = GetParam();
  // The deletion is made on a mutable copy, as dataset_ points to a const Dataset. dataset_ is
  // then replaced, so the merge starts from the version with the deletions and the version check
  // below counts from there.
  if (c.deleted != nullptr) {
    auto with_deletions = std::make_shared<Dataset>(*dataset_);
    ASSERT_OK(with_deletions->delete_rows(c.deleted));
    dataset_ = with_deletions;
  }
  ASSERT_OK_AND_ASSIGN(auto builder, MergeInsertBuilder::try_new(dataset_, {"id"}));
  const std::string matched = c.matched;
  // For "leave" nothing is called, so the case also covers the builder's default for matched rows;
  // "keep" does the same for target rows without a source row.
  if (matched == "all") {
    builder.when_matched(WhenMatched::update_all());
  } else if (matched != "leave") {
    // The condition is parsed against the dataset's schema and sees both sides of a pair, so its
    // columns are named with a source. or target. prefix.
    ASSERT_OK_AND_ASSIGN(auto rule, WhenMatched::update_if(*dataset_, c.matched));
    builder.when_matched(rule);
  }
  builder.when_not_matched(c.insert);
  const std::string by_source = c.by_source;
  if (by_source == "delete") {
    builder.when_not_matched_by_source(WhenNotMatchedBySource::delete_());
  } else if (by_source != "keep") {
    // This condition judges target rows alone and names their columns bare, as in "id >= 8".
    ASSERT_OK_AND_ASSIGN(auto rule, WhenNotMatchedBySource::delete_if(*dataset_, c.by_source));
    builder.when_not_matched_by_source(rule);
  }
  ASSERT_OK_AND_ASSIGN(auto merged, merge(builder, c.source));
  // A merge commits exactly one version, even in EmptySourceWithDefaults, where no row changes and
  // no fragment is added or removed.
  EXPECT_EQ(merged->manifest->version, dataset_->manifest->version + 1);
  EXPECT_EQ(rows_of(testing::read_dataset(*merged)), c.rows);
  // A fragment counts as removed when none of its rows remain. In DeleteIfLiteralTrue the source
  // matches id 3, which keeps fragment 0 alive with that one row, while fragment 1 loses all four
  // of its rows: one removed, none new.
  const auto update = update_of(*merged);
  EXPECT_EQ(update.removed_fragment_ids.size(), c.removed_fragments);
  EXPECT_EQ(update.new_fragments.size(), c.new_fragments);
}

// In UpdateIfNewer, 5 > 30 is false, so id 3 keeps 30, while 1004 > 40 replaces id 4. In
// DuplicateSourceKeys both source rows match the one target row, which is deleted once while both
// are written: 10 - 1 + 2 = 11 rows. In UpsertAfterDeletes id 1 is no longer there to match, so
// its source row is inserted; id 7 is listed as gone purely because of the earlier deletion. In
// InsertOnlyAfterDeletes id 3 still matches and keeps its 30.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRuleTest,
    ::testing::Values(
        RuleCase{"Upsert",
                 "all",
                 true,
                 "keep",
                 {{3, 1003}, {4, 1004}, {20, 1020}},
                 expect({3, 4}, {{3, 1003}, {4, 1004}, {20, 1020}})},
        RuleCase{
            "InsertOnly", "leave", true, "keep", {{3, 1003}, {20, 1020}}, expect({}, {{20, 1020}})},
        RuleCase{
            "UpdateOnly", "all", false, "keep", {{3, 1003}, {20, 1020}}, expect({3}, {{3, 1003}})},
        RuleCase{"DeleteBySource",
                 "all",
                 true,
                 "delete",
                 {{3, 1003}, {20, 1020}},
                 {{3, 1003}, {20, 1020}},
                 2},
        RuleCase{"EmptySourceDeletesEveryRow", "leave", true, "delete", {}, {}, 2, 0},
        RuleCase{"EmptySourceWithDefaults", "leave", true, "keep", {}, expect({}, {}), 0, 0},
        RuleCase{
            "DeleteIfBySource", "leave", false, "id >= 8", {{3, 1003}}, expect({8, 9}, {}), 0, 0},
        RuleCase{"DeleteIfLiteralTrue", "leave", false, "true", {{3, 1003}}, {{3, 30}}, 1, 0},
        RuleCase{"UpdateIfNewer",
                 "source.value > target.value",
                 false,
                 "keep",
                 {{3, 5}, {4, 1004}},
                 expect({4}, {{4, 1004}})},
        RuleCase{"UpdateIfLiteralFalse",
                 "false",
                 true,
                 "keep",
                 {{3, 1003}, {20, 1020}},
                 expect({}, {{20, 1020}})},
        RuleCase{
            "UpdateIfLiteralTrue", "true", false, "keep", {{3, 1003}}, expect({3}, {{3, 1003}})},
        RuleCase{"DuplicateSourceKeys",
                 "all",
                 true,
                 "keep",
                 {{3, 1003}, {3, 2003}},
                 expect({3}, {{3, 1003}, {3, 2003}})},
        // Unmatched and not inserted; an inserted one is refused below.
        RuleCase{"NullSourceKeyOfAnUpdateOnlyMerge",
                 "all",
                 false,
                 "keep",
                 {{std::nullopt, 7}, {5, 1005}},
                 expect({5}, {{5, 1005}})},
        // Deleted target rows (one in each fragment) neither match nor come back.
        RuleCase{"UpsertAfterDeletes",
                 "all",
                 true,
                 "keep",
                 {{1, 1001}, {3, 1003}, {20, 1020}},
                 expect({1, 3, 7}, {{1, 1001}, {3, 1003}, {20, 1020}}),
                 0,
                 1,
                 "id = 1 OR id = 7"},
        RuleCase{"InsertOnlyAfterDeletes",
                 "leave",
                 true,
                 "keep",
                 {{1, 1001}, {3, 1003}},
                 expect({1, 7}, {{1, 1001}}),
                 0,
                 1,
                 "id = 1 OR id = 7"},
        RuleCase{"DeleteBySourceAfterDeletes",
                 "all",
                 true,
                 "delete",
                 {{3, 1003}, {20, 1020}},
                 {{3, 1003}, {20, 1020}},
                 2,
                 1,
                 "id = 1 OR id = 7"}),
    [](const auto& info) { return std::string(info.param.name); });

// The source's ids 0 to 6 cover all six rows of fragment 0 but just id 6 of fragment 1. The first
// fragment is dropped outright; the second stays under its id and gains a deletion file that hides
// the replaced row, so ids 7 to 9 need no rewriting.
TEST_F(MergeInsertTest, AFullyReplacedFragmentIsRemovedAndAPartialOneUpdated) {
  ASSERT_OK_AND_ASSIGN(auto builder, MergeInsertBuilder::try_new(dataset_, {"id"}));
  builder.when_matched(WhenMatched::update_all());
  std::vector<Row> source;
  for (std::int64_t i = 0; i < 7; ++i) source.emplace_back(i, 100 + i);
  ASSERT_OK_AND_ASSIGN(auto merged, merge(builder, source));
  const auto update = update_of(*merged);
  EXPECT_EQ(update.removed_fragment_ids, (std::vector<std::uint64_t>{0}));
  ASSERT_EQ(update.updated_fragments.size(), 1u);
  EXPECT_EQ(update.updated_fragments[0].id, 1u);
  EXPECT_TRUE(update.updated_fragments[0].deletion_file.has_value());
}

// A pair matches only on every key, whatever order the keys are named in: (4, 999) shares an id
// with a target row but not its value, so it is new and the target row stays.
class MergeKeyOrderTest : public MergeInsertTest,
                          public ::testing::WithParamInterface<std::vector<std::string>> {};

// (3, 30) equals a target row on both keys, so it is replaced by an identical row. (4, 999) and
// (20, 1020) are inserted next to the surviving (4, 40), which makes 10 - 1 + 3 = 12 rows under
// either key order.
TEST_P(MergeKeyOrderTest, SeveralKeysMatchOnAllOfThem) {
  ASSERT_OK_AND_ASSIGN(auto builder, MergeInsertBuilder::try_new(dataset_, GetParam()));
  builder.when_matched(WhenMatched::update_all());
  ASSERT_OK_AND_ASSIGN(auto merged, merge(builder, {{3, 30}, {4, 999}, {20, 1020}}));
  EXPECT_EQ(rows_of(testing::read_dataset(*merged)),
            expect({3}, {{3, 30}, {4, 999}, {20, 1020}}));
}

// The suffix is built from the first key, giving idFirst and valueFirst.
INSTANTIATE_TEST_SUITE_P(Orders, MergeKeyOrderTest,
                         ::testing::Values(std::vector<std::string>{"id", "value"},
                                           std::vector<std::string>{"value", "id"}),
                         [](const auto& info) { return info.param.front() + "First"; });

// Each written row keeps its own values when the source comes in several batches.
TEST_F(MergeInsertTest, ASourceOfSeveralBatchesWritesEachRowsValues) {
  ASSERT_OK_AND_ASSIGN(auto builder, MergeInsertBuilder::try_new(dataset_, {"id"}));
  builder.when_matched(WhenMatched::update_all());
  ASSERT_OK_AND_ASSIGN(MergeInsertJob job, builder.try_build());
  // The batches mix inserts (20, 21) with updates from both fragments (3 and 1, then 8), and an
  // empty batch sits between them. Since each value is 1000 plus its id, a row that took its value
  // from another position or batch would show up in the comparison.
  const std::vector<RecordBatchPtr> source{rows_batch({{20, 1020}, {3, 1003}}), rows_batch({}),
                                           rows_batch({{8, 1008}, {21, 1021}, {1, 1001}})};
  ASSERT_OK_AND_ASSIGN(auto merged,
                       std::move(job).execute(query::memory_stream(table_schema(), source)));
  EXPECT_EQ(rows_of(testing::read_dataset(*merged)),
            expect({1, 3, 8}, {{1, 1001}, {3, 1003}, {8, 1008}, {20, 1020}, {21, 1021}}));
}

// Covers two kinds of refusal during execution: a source schema that differs from the dataset's,
// and a rule whose condition isn't boolean. The checks at the end confirm that neither left a new
// version behind.
TEST_F(MergeInsertTest, RefusesBeforeWriting) {
  ASSERT_OK_AND_ASSIGN(auto builder, MergeInsertBuilder::try_new(dataset_, {"id"}));
  builder.when_matched(WhenMatched::update_all());
  const auto reordered =
      arrow::schema({table_schema()->field(1), table_schema()->field(0), table_schema()->field(2)});
  // Names and types agree with the table in both schemas; the first differs in field order alone,
  // the second in value being nullable. Either difference is enough for SchemaMismatch.
  for (const auto& source :
       {reordered, arrow::schema({table_schema()->field(0), table_schema()->field(1),
                                  arrow::field("value", arrow::int64())})}) {
    // Built anew on every pass because execute_joined consumes the job.
    ASSERT_OK_AND_ASSIGN(auto job, builder.try_build());
    // The stream itself is joined from a batch with the correct schema, so the refusal can come
    // just from the schema passed as an argument.
    auto stream = joined(job, rows_batch({}));
    EXPECT_ERROR_CODE(std::move(job).execute_joined(std::move(stream), source),
                      ErrorKind::SchemaMismatch);
  }
  // Both conditions parse, so update_if and delete_if accept them. Their int64 result is reported
  // once the job runs, and the text must name the rule's expression and its type.
  struct {
    bool update;
    const char* condition;
    const char* text;
  } const conditions[] = {
      {true, "source.value + 1",
       "received a 'when matched update if' expression (source.value + Int64(1)) which has "
       "data type int64"},
      {false, "value", "received expression (value) which has data type int64"},
  };
  for (const auto& c : conditions) {
    ASSERT_OK_AND_ASSIGN(auto b, MergeInsertBuilder::try_new(dataset_, {"id"}));
    if (c.update) {
      ASSERT_OK_AND_ASSIGN(auto rule, WhenMatched::update_if(*dataset_, c.condition));
      b.when_matched(rule);
    } else {
      ASSERT_OK_AND_ASSIGN(auto rule, WhenNotMatchedBySource::delete_if(*dataset_, c.condition));
      b.when_not_matched_by_source(rule);
    }
    ASSERT_OK_AND_ASSIGN(auto job, b.try_build());
    // Id 1 matches and the other nine target rows have no source row, so both the update rule and
    // the delete rule have rows to judge.
    auto stream = joined(job, rows_batch({{1, 1}}));
    auto r = std::move(job).execute_joined(std::move(stream), table_schema());
    EXPECT_ERROR_CODE(r, ErrorKind::InvalidInput);
    EXPECT_ERROR_CONTAINS(r, c.text);
  }
  // Two batches are expected, in line with the two files written in SetUp, and the newest version
  // must still be the one dataset_ was loaded with.
  EXPECT_EQ(testing::read_dataset(*dataset_).size(), 2u);
  EXPECT_EQ(*dataset_->latest_version_id(), dataset_->manifest->version);
}

// A null key matches nothing, so an upsert inserts its row; an integer column stores no nulls,
// so the write refuses it rather than dropping the row.
TEST_F(MergeInsertTest, AnInsertedNullIntegerKeyIsRefusedNotDropped) {
  // Inserting is on by default, which is what sends the null-key row to the writer. The
  // NullSourceKeyOfAnUpdateOnlyMerge case has the same source with inserting off, and there the
  // row is left out and the merge succeeds.
  ASSERT_OK_AND_ASSIGN(auto builder, MergeInsertBuilder::try_new(dataset_, {"id"}));
  builder.when_matched(WhenMatched::update_all());
  auto merged = merge(builder, {{std::nullopt, 7}, {5, 1005}});
  EXPECT_ERROR_CODE(merged, ErrorKind::InvalidInput);
  EXPECT_ERROR_CONTAINS(merged, "is null, and this column's encoding stores no nulls");
  // The valid update of id 5 must not be committed on its own: one refused row fails the whole
  // merge and the version stays put.
  EXPECT_EQ(*dataset_->latest_version_id(), dataset_->manifest->version);
}

// The builder takes a key without looking it up in the schema, so an unknown name gets past
// try_new and try_build and first fails here, as an IO error from creating the joined stream
// rather than from reading it.
TEST_F(MergeInsertTest, AKeyNoSideHasFailsToPlanTheJoin) {
  ASSERT_OK_AND_ASSIGN(auto builder, MergeInsertBuilder::try_new(dataset_, {"nope"}));
  ASSERT_OK_AND_ASSIGN(auto job, builder.try_build());
  const auto target = target_with_ids();
  auto stream = job.create_full_table_joined_stream(
      query::memory_stream(table_schema(), std::vector<RecordBatchPtr>{}),
      query::MemoryExec::make(target->schema(), {{target}}));
  EXPECT_ERROR_CODE(stream, ErrorKind::IO);
  EXPECT_ERROR_CONTAINS(stream, "No join key column left.nope");
}

// Walks one builder through successive settings, so the order of the calls matters: each check
// depends on the rules left by the lines before it.
TEST_F(MergeInsertTest, BuilderRules) {
  EXPECT_ERROR_CONTAINS(MergeInsertBuilder::try_new(dataset_, {}),
                        "A merge insert operation must specify at least one on key");
  // "nope" is no column of the table. It is accepted because the builder demands at least one key
  // but doesn't check that it exists.
  ASSERT_OK_AND_ASSIGN(auto builder, MergeInsertBuilder::try_new(dataset_, {"nope"}));
  EXPECT_TRUE(builder.params().insert_unmatched);
  EXPECT_TRUE(builder.try_build().has_value());
  // With inserting off and the other two rules at their defaults, which leave matched rows alone
  // and keep unmatched target rows, the merge could change nothing, so try_build refuses it.
  // Turning on any one rule is enough, as the next step shows with the delete rule.
  builder.when_not_matched(false);
  EXPECT_ERROR_CONTAINS(builder.try_build(),
                        "The merge insert job is not configured to change the data in any way");
  builder.when_not_matched_by_source(WhenNotMatchedBySource::delete_());
  EXPECT_TRUE(builder.try_build().has_value());
  // The setters return the builder for chaining, and a later call replaces the earlier rule rather
  // than adding to it.
  builder.when_matched(WhenMatched::update_all()).when_matched(WhenMatched::leave_unchanged());
  EXPECT_EQ(builder.params().when_matched.kind, WhenMatched::Kind::LeaveUnchanged);
  // A condition that can't be parsed is refused when the rule is made, before any builder or job
  // sees it. The same goes for a target. prefix in delete_if, which knows the dataset's columns by
  // their bare names.
  EXPECT_ERROR_CODE(WhenMatched::update_if(*dataset_, "source.value >"), ErrorKind::InvalidInput);
  EXPECT_ERROR_CODE(WhenNotMatchedBySource::delete_if(*dataset_, "target.value > 1"),
                    ErrorKind::InvalidInput);
}

// Drives the Merger with a hand-made joined batch, because a null can't be stored in the target's
// integer id column and so can't reach the merge through a written dataset.
TEST(Merger, NullKeysMatchNothingAndNullTargetKeysAreNeverDeletedAsUnmatched) {
  // Joined rows: a source row with a null key, a target row with a null key (row id 7), a
  // target-only row (row id 8) and a source-only row. Both source rows are unmatched.
  auto schema = table_schema();
  arrow::FieldVector fields = schema->fields();
  // The joined layout is the source's three columns, the target's three and the row id, seven in
  // all. The target's copies are made nullable because a source-only row has nulls there, even in
  // value.
  for (const auto& f : schema->fields()) fields.push_back(f->WithNullable(true));
  fields.push_back(vrell_core::row_id_field());
  auto ids = [](std::vector<std::optional<std::int64_t>> v) {
    arrow::Int64Builder b;
    for (auto x : v) EXPECT_TRUE((x ? b.Append(*x) : b.AppendNull()).ok());
    return b.Finish().ValueOrDie();
  };
  auto notes = arrow::MakeArrayOfNull(arrow::utf8(), 4).ValueOrDie();
  arrow::UInt64Builder row_ids;
  // A null row id marks a row without a target side, here the first and the last.
  EXPECT_TRUE(row_ids.AppendNull().ok() && row_ids.Append(7).ok() && row_ids.Append(8).ok() &&
              row_ids.AppendNull().ok());
  // Read across the columns, the rows are: source (null, 1); target (null, 9) with row id 7;
  // target (4, 8) with row id 8; source (5, 2). The first two have null keys on both sides and
  // differ just in their values and row id, yet the first must be inserted and the second left
  // alone.
  const auto batch = arrow::RecordBatch::Make(
      arrow::schema(fields), 4,
      {notes, ids({std::nullopt, std::nullopt, std::nullopt, 5}),
       ids({1, std::nullopt, std::nullopt, 2}), notes,
       ids({std::nullopt, std::nullopt, 4, std::nullopt}), ids({std::nullopt, 9, 8, std::nullopt}),
       row_ids.Finish().ValueOrDie()});
  // insert_unmatched isn't set, so the two rows expected in the output rely on its default.
  MergeInsertParams params;
  params.on_columns = {"id"};
  params.when_matched = WhenMatched::update_all();
  params.when_not_matched_by_source = WhenNotMatchedBySource::delete_();
  ASSERT_OK_AND_ASSIGN(auto merger, Merger::try_new(params, schema));
  auto out = merger.execute_batch(batch);
  ASSERT_TRUE(out.has_value()) << out.error().to_string();
  ASSERT_EQ(out->size(), 1u);  // nothing matched; the inserted rows
  EXPECT_EQ(rows_of(*out), (std::vector<Row>{{std::nullopt, 1}, {5, 2}}));
  // The output has the table's own schema: the target's columns and the row id are gone, ready for
  // writing.
  EXPECT_TRUE((*out)[0]->schema()->Equals(*schema));
  // Deletions don't appear in the returned batches; the merger collects their row ids, which are
  // read after the batch has run. Row 8 has a key the source lacks and is deleted, while row 7 is
  // spared because its key is null.
  EXPECT_EQ(merger.deleted_rows()->ids.cardinality(), 1u);
  EXPECT_TRUE(merger.deleted_rows()->ids.contains(std::uint64_t{8}));
}

/// A merge-insert into a dataset with a dictionary column, by a source whose dictionary is its
/// own: the source's values as the merged dataset reads them back, or the refusal of a value the
/// dataset's dictionary lacks.
struct DictionarySourceCase {
  const char* name;
  std::vector<std::string> dictionary;  ///< the source's, rows id 2 and 3 taking keys 0 and 1
  std::vector<std::string> read_back;   ///< k of ids 1, 2, 3; empty when refused
};

// The dataset's dictionary is fixed by its first write, while a source may number the same values
// differently, so copying its keys unchanged could turn one value into another.
class MergeInsertDictionaries : public ::testing::TestWithParam<DictionarySourceCase> {};

TEST_P(MergeInsertDictionaries, SourceKeysReadBackTheirValues) {
  const auto& c = GetParam();
  const auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  const auto schema =
      arrow::schema({arrow::field("id", arrow::int64(), false), arrow::field("k", type)});
  // Row i gets key i, so `values` needs at least as many entries as `ids`, and the i-th id is
  // paired with the i-th value.
  const auto batch = [&](std::vector<std::int64_t> ids, const std::vector<std::string>& values) {
    arrow::Int64Builder id;
    EXPECT_TRUE(id.AppendValues(ids).ok());
    arrow::StringBuilder dict;
    EXPECT_TRUE(dict.AppendValues(values).ok());
    arrow::Int32Builder keys;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_TRUE(keys.Append(static_cast<std::int32_t>(i)).ok());
    }
    auto k = arrow::DictionaryArray::FromArrays(type, keys.Finish().ValueOrDie(),
                                                dict.Finish().ValueOrDie())
                 .ValueOrDie();
    return arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(ids.size()),
                                    {id.Finish().ValueOrDie(), k});
  };
  platform::testing::TempDir dir;
  // The target starts as (1, "a") and (2, "b"); the source below updates id 2 and inserts id 3.
  ASSERT_OK_AND_ASSIGN(auto created, Dataset::write(testing::reader_of({batch({1, 2}, {"a", "b"})},
                                                                      schema),
                                                    (dir.path() / "t").string(), {}));
  const auto target = std::make_shared<const Dataset>(std::move(created));
  ASSERT_OK_AND_ASSIGN(auto builder, MergeInsertBuilder::try_new(target, {"id"}));
  builder.when_matched(WhenMatched::update_all()).when_not_matched(true);
  ASSERT_OK_AND_ASSIGN(MergeInsertJob job, builder.try_build());
  auto merged = std::move(job).execute(query::memory_stream(
      schema, std::vector<RecordBatchPtr>{batch({2, 3}, c.dictionary)}));
  // An empty read_back stands for a refusal, which must be an InvalidInput error; there is then no
  // dataset to read.
  if (c.read_back.empty()) {
    ASSERT_FALSE(merged.has_value()) << "the foreign keys were written";
    EXPECT_EQ(merged.error().kind(), ErrorKind::InvalidInput) << merged.error().to_string();
    return;
  }
  ASSERT_TRUE(merged.has_value()) << platform::testing::describe_result(merged);
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (const auto& b : testing::read_dataset(**merged)) {
    const auto& ids = static_cast<const arrow::Int64Array&>(*b->GetColumnByName("id"));
    const auto& k = static_cast<const arrow::DictionaryArray&>(*b->GetColumnByName("k"));
    const auto& values = static_cast<const arrow::StringArray&>(*k.dictionary());
    for (std::int64_t i = 0; i < b->num_rows(); ++i) {
      // The key is looked up in the dictionary of the batch it came from, so the test compares
      // strings and doesn't care how the keys are numbered.
      rows.emplace_back(ids.Value(i), values.GetString(k.GetValueIndex(i)));
    }
  }
  std::sort(rows.begin(), rows.end());
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Ids have to be exactly 1, 2 and 3, which makes read_back[i] the value expected for id i + 1.
    EXPECT_EQ(rows[i].first, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(rows[i].second, c.read_back[i]) << "id " << rows[i].first;
  }
}

// In OtherOrder, id 2 has key 0, meaning "b" in the source, but key 0 is "a" in the dataset. The
// expected {"a", "b", "a"} therefore holds only if keys are translated by value; copied keys would
// give {"a", "a", "b"}. ForeignValues has no counterpart to translate to and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeInsertDictionaries,
    ::testing::Values(DictionarySourceCase{"SameDictionary", {"a", "b"}, {"a", "a", "b"}},
                      DictionarySourceCase{"OtherOrder", {"b", "a"}, {"a", "b", "a"}},
                      DictionarySourceCase{"ForeignValues", {"x", "y"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CombinedSchema, TwoNonNullableStructsOfTheFields) {
  // This is the layout that lets an update condition say source.value and target.value: one struct
  // for each side, with the table's fields inside.
  const auto schema = combined_schema(*table_schema());
  ASSERT_EQ(schema->num_fields(), 2);
  EXPECT_EQ(schema->field(0)->name(), "source");
  EXPECT_EQ(schema->field(1)->name(), "target");
  for (const auto& f : schema->fields()) {
    EXPECT_FALSE(f->nullable());
    // Type equality covers the nullability of the inner fields too, so value stays non-nullable
    // within both structs.
    EXPECT_TRUE(f->type()->Equals(*arrow::struct_(table_schema()->fields())));
  }
}

}  // namespace
}  // namespace vrell::dataset
