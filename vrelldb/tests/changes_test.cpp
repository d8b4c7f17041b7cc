// Schema evolution, delete, update and merge-insert through the table.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <functional>

#include "vrelldb/table/native_table.hpp"
#include "vrelldb/tests/fixtures.hpp"

namespace vrelldb::table {
namespace {

using vrell::dataset::ColumnChange;
using vrell::dataset::NewColumnTransform;

// Each test starts from ids 0 to 19, in two fragments of ten, with source_id 0 for the first ten
// and 1 for the rest. Because the table starts at version 3, the tests read the version as a
// commit counter: 4 after one committed change, still 3 after a refused one.
class ChangesTest : public testing::DatabaseTest {
 protected:
  void SetUp() override { table_ = make_table("t", 2, 10); }  // version 3, 20 rows
  std::vector<std::string> column_names() {
    auto schema = table_->schema();
    EXPECT_TRUE(schema.has_value());
    return (*schema)->field_names();
  }
  // Success becomes "ok", so a test that searches for an error message also fails when the call
  // unexpectedly succeeds.
  std::string error_text(const Result<void>& r) { return r ? "ok" : r.error().to_string(); }
  std::optional<Table> table_;
};

TEST_F(ChangesTest, AddColumnsFromSql) {
  ASSERT_OK(table_->add_columns(
      NewColumnTransform{NewColumnTransform::Expressions{{{"doubled", "id * 2"}}}}, std::nullopt));
  EXPECT_EQ(table_->version(), 4U);
  EXPECT_EQ(column_names(), (std::vector<std::string>{"id", "source_id", "vector", "doubled"}));
  // The filter compares the stored column with the expression for each row; a null or wrong value
  // would drop the count below 20.
  EXPECT_EQ(table_->count_rows("doubled = id * 2"), 20U);
  // Adding a name that is already taken must be refused without a commit, so the version stays at
  // the 4 left by the first call.
  const auto clash = table_->add_columns(
      NewColumnTransform{NewColumnTransform::Expressions{{{"id", "id + 1"}}}}, std::nullopt);
  EXPECT_NE(error_text(clash).find("Column id already exists in the dataset"), std::string::npos);
  EXPECT_EQ(table_->version(), 4U);
}

struct AlterCase {
  std::string label;
  ColumnChange change;
  std::string expected;  // "ok" or a piece of the error text
};

// The leading :: matters: inside vrelldb, plain testing means vrelldb::testing, not GoogleTest.
class AlterTest : public ChangesTest, public ::testing::WithParamInterface<AlterCase> {};

TEST_P(AlterTest, AltersOrRefuses) {
  const auto result = table_->alter_columns({GetParam().change});
  const std::string text = error_text(result);
  if (GetParam().expected == "ok") {
    ASSERT_EQ(text, "ok");
    EXPECT_EQ(table_->version(), 4U);
    EXPECT_EQ(table_->count_rows(), 20U);
  } else {
    // A refused change must give the expected reason and also leave the version alone; either
    // check by itself could miss a partial failure.
    EXPECT_NE(text.find(GetParam().expected), std::string::npos) << text;
    EXPECT_EQ(table_->version(), 3U);
  }
}

// The initialisers of a change run path, new name, nullability, type, with nullopt leaving that
// property as it is. Narrowing to int32 succeeds on the stored values 0 and 1, while integer to
// text is refused as a cast. Nullability may only be loosened: id can become nullable, but vector,
// nullable from the start, cannot go back. The labels become test name suffixes, so they must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Changes, AlterTest,
    ::testing::Values(
        AlterCase{"Rename", {"source_id", "source"}, "ok"},
        AlterCase{"NarrowInt", {"source_id", std::nullopt, std::nullopt, ::arrow::int32()}, "ok"},
        AlterCase{"IntToText",
                  {"source_id", std::nullopt, std::nullopt, ::arrow::utf8()},
                  "Cannot cast column \"source_id\" from"},
        AlterCase{"MakeNullable", {"id", std::nullopt, true}, "ok"},
        AlterCase{"NullableToNonNullable",
                  {"vector", std::nullopt, false},
                  "Column \"vector\" is already nullable and thus cannot be made non-nullable"},
        AlterCase{"Missing", {"nope", "x"}, "Column \"nope\" does not exist in the dataset"}),
    [](const auto& info) { return info.param.label; });

TEST_F(ChangesTest, RenamedColumnsAreQueriedByTheirNewName) {
  ASSERT_OK(table_->alter_columns({ColumnChange{"source_id", "source"}}));
  EXPECT_EQ(column_names(), (std::vector<std::string>{"id", "source", "vector"}));
  // source_id is id / 10, so the value 1 belongs to ids 10 to 19.
  EXPECT_EQ(table_->count_rows("source = 1"), 10U);
}

TEST_F(ChangesTest, DropColumns) {
  // Both refusals run before the valid drop, so the single version check after them covers the two
  // together.
  EXPECT_NE(error_text(table_->drop_columns({"id", "source_id", "vector"}))
                .find("Cannot drop all columns from a dataset"),
            std::string::npos);
  EXPECT_NE(
      error_text(table_->drop_columns({"nope"})).find("Column nope does not exist in the dataset"),
      std::string::npos);
  EXPECT_EQ(table_->version(), 3U);
  ASSERT_OK(table_->drop_columns({"source_id"}));
  EXPECT_EQ(table_->version(), 4U);
  EXPECT_EQ(column_names(), (std::vector<std::string>{"id", "vector"}));
  EXPECT_EQ(table_->count_rows(), 20U);
}

struct DeleteCase {
  std::string label;
  std::string predicate;
  std::uint64_t remaining;
  std::size_t fragments;  // fragments left
};

class DeleteTest : public ChangesTest, public ::testing::WithParamInterface<DeleteCase> {};

// A delete commits a version even when no row matches, which is why every case expects version 4.
TEST_P(DeleteTest, DeletesAndCommitsOneVersion) {
  ASSERT_OK(table_->delete_rows(GetParam().predicate));
  EXPECT_EQ(table_->version(), 4U);
  EXPECT_EQ(table_->count_rows(), GetParam().remaining);
  const auto* native = table_->internal()->as_native();
  // The fragment count is not part of the public table interface, so it is read from the manifest
  // through the native table's consistency wrapper, with the guard held during the read.
  ASSERT_OK_AND_ASSIGN(auto guard, native->consistency().get());
  EXPECT_EQ(guard->manifest->fragments->size(), GetParam().fragments);
}

// " TRUE " checks that case and surrounding blanks do not matter, and it leaves no fragments at
// all. Deleting even ids keeps five rows in each fragment, so both remain; "id < 10" empties the
// first fragment, which then disappears from the manifest.
INSTANTIATE_TEST_SUITE_P(Predicates, DeleteTest,
                         ::testing::Values(DeleteCase{"True", " TRUE ", 0, 0},
                                           DeleteCase{"False", "false", 20, 2},
                                           DeleteCase{"NoMatch", "id > 100", 20, 2},
                                           DeleteCase{"Some", "id % 2 = 0", 10, 2},
                                           DeleteCase{"WholeFragment", "id < 10", 10, 1}),
                         [](const auto& info) { return info.param.label; });

TEST_F(ChangesTest, ABadDeleteChangesNothing) {
  // The first predicate is incomplete SQL and the second names an unknown column; both must
  // surface as engine errors before anything is committed.
  for (const std::string predicate : {"id >", "nope = 1"}) {
    const auto r = table_->delete_rows(predicate);
    ASSERT_FALSE(r.has_value()) << predicate;
    EXPECT_EQ(r.error().kind(), error::ErrorKind::Vrell);
  }
  EXPECT_EQ(table_->version(), 3U);
  EXPECT_EQ(table_->count_rows(), 20U);
}

TEST_F(ChangesTest, AnUpdateWithoutValuesIsRefused) {
  // The filter alone is not enough: with no column() call there is nothing to assign.
  const auto r = table_->update().only_if("id > 3").execute();
  EXPECT_NE(error_text(r).find("No updates provided"), std::string::npos) << error_text(r);
  EXPECT_EQ(table_->version(), 3U);
}

TEST_F(ChangesTest, AMergeThatChangesNothingIsRefused) {
  const auto batch = testing::vector_batch(0, 2, kDim);
  // Ids 0 and 1 exist in the table, but no matched, insert or delete rule is set, so the merge has
  // no action to take.
  const auto r = table_->merge_insert({"id"}).execute(arrow::reader_of(batch->schema(), {batch}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), error::ErrorKind::Vrell);
  EXPECT_EQ(table_->version(), 3U);
}

/// Rows first .. first + rows - 1 with source_id 99, so merged rows can be told from old ones.
std::shared_ptr<::arrow::RecordBatch> marked_batch(std::int64_t first, std::int64_t rows) {
  const auto batch = testing::vector_batch(first, rows, /*dim=*/8);
  ::arrow::Int64Builder marks;
  // The parentheses build a vector of `rows` copies of 99; braces would make a two-element list.
  // The fixture's source_id values are only 0 and 1, so 99 cannot be mistaken for an old row.
  EXPECT_TRUE(marks.AppendValues(std::vector<std::int64_t>(rows, 99)).ok());
  const auto field = batch->schema()->GetFieldIndex("source_id");
  // Reusing the existing field keeps the schema unchanged, so the batch still fits the table.
  return batch->SetColumn(field, batch->schema()->field(field), marks.Finish().ValueOrDie())
      .ValueOrDie();
}

struct WriteCase {
  std::string label;
  std::function<Result<void>(const Table&)> change;
  std::uint64_t rows;  // rows after the change
  std::string marked;  // a filter counting the changed rows
  std::uint64_t matched;
};

class WriteChangeTest : public ChangesTest, public ::testing::WithParamInterface<WriteCase> {};

// The total row count catches rows lost or added by mistake, while the marked count shows that the
// new values reached the intended rows.
TEST_P(WriteChangeTest, CommitsOneVersionWithTheChangedRows) {
  ASSERT_OK(GetParam().change(*table_));
  EXPECT_EQ(table_->version(), 4U);
  EXPECT_EQ(table_->count_rows(), GetParam().rows);
  EXPECT_EQ(table_->count_rows(GetParam().marked), GetParam().matched);
}

/// Ids 15..24 marked 99: five existing rows, five new.
Result<void> merge(const Table& t, bool update, bool insert, bool delete_by_source) {
  // Against ids 0 to 19, the batch matches 15 to 19 and brings 20 to 24 as new.
  const auto batch = marked_batch(15, 10);
  auto builder = t.merge_insert({"id"});
  // Each rule sets a field of the builder; the returned reference is the builder itself.
  if (update) (void)std::move(builder).when_matched_update_all(std::nullopt);
  if (insert) (void)std::move(builder).when_not_matched_insert_all();
  if (delete_by_source) (void)std::move(builder).when_not_matched_by_source_delete(std::nullopt);
  return std::move(builder).execute(arrow::reader_of(batch->schema(), {batch}));
}

// The merge counts follow from that overlap. An upsert adds five rows to 20 and marks all ten from
// the batch; insert-only leaves the five matched rows unmarked; update-only adds none. Deleting by
// source also removes ids 0 to 14, which the batch lacks, so only its ten rows remain.
INSTANTIATE_TEST_SUITE_P(
    Writes, WriteChangeTest,
    ::testing::Values(
        WriteCase{"UpdateWithFilter",
                  [](const Table& t) {
                    // Column values are SQL expressions given as text, so "99" is a number here
                    // and "id + 100" in the next case is computed per row.
                    return t.update().only_if("id >= 15").column("source_id", "99").execute();
                  },
                  20, "source_id = 99", 5},
        WriteCase{
            "UpdateEveryRow",
            [](const Table& t) { return t.update().column("source_id", "id + 100").execute(); }, 20,
            "source_id = id + 100", 20},
        WriteCase{"UpdateNoMatch",
                  [](const Table& t) {
                    // An update that matches no row still commits, so this case also expects
                    // version 4, with zero marked rows.
                    return t.update().only_if("id > 100").column("source_id", "99").execute();
                  },
                  20, "source_id = 99", 0},
        WriteCase{"MergeUpsert", [](const Table& t) { return merge(t, true, true, false); }, 25,
                  "source_id = 99", 10},
        WriteCase{"MergeInsertOnly", [](const Table& t) { return merge(t, false, true, false); },
                  25, "source_id = 99", 5},
        WriteCase{"MergeUpdateOnly", [](const Table& t) { return merge(t, true, false, false); },
                  20, "source_id = 99", 5},
        WriteCase{"MergeDeleteBySource", [](const Table& t) { return merge(t, true, true, true); },
                  10, "source_id = 99", 10}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace vrelldb::table
