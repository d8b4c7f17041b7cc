/*
 * Exercises operations that derive a new record batch from an existing one: adding, dropping and
 * replacing columns, merging, projecting, gathering rows and rebuilding from a struct. Most tests
 * build small batches, run one operation and read back names, values and schema metadata. Metadata
 * is set on chosen inputs to show whose entries survive. Failures are matched by text, since the
 * messages name the column or the rule at fault.
 */
#include "vrell_arrow/record_batch.hpp"

#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>

#include "vrell_arrow/tests/fixtures.hpp"

namespace vrell_arrow {
namespace {

using testing::batch_of;
using testing::int32s;
using testing::strings;
using testing::struct_of;

// Returns a copy, so the text outlives a status taken from a temporary result.
std::string message(const arrow::Status& status) { return status.message(); }

// Two columns of three rows plus one metadata entry; gtest builds a fresh batch for each test.
class RecordBatchExt : public ::testing::Test {
 protected:
  std::shared_ptr<arrow::RecordBatch> batch =
      batch_of({{"a", int32s({1, 2, 3})}, {"b", strings({"x", "y", "z"})}},
               arrow::key_value_metadata({"k"}, {"v"}));
};

TEST_F(RecordBatchExt, AppendsAColumnSharingTheOthers) {
  auto c = int32s({7, 8, 9});
  auto result = try_with_column(*batch, arrow::field("c", arrow::int32()), c);
  ASSERT_TRUE(result.ok()) << result.status().ToString();
  const auto& out = **result;
  ASSERT_EQ(out.num_columns(), 3);
  EXPECT_EQ(out.schema()->field(2)->name(), "c");
  // Equal buffer pointers show that the untouched column is shared, not copied.
  EXPECT_EQ(out.column(0)->data()->buffers[1], batch->column(0)->data()->buffers[1]);
  EXPECT_EQ(*out.schema()->metadata()->Get("k"), "v");
  // The source batch still has its two columns.
  EXPECT_EQ(batch->num_columns(), 2);
}

TEST_F(RecordBatchExt, RefusesADuplicateName) {
  auto appended = try_with_column(*batch, arrow::field("a", arrow::int32()), int32s({1, 2, 3}));
  ASSERT_FALSE(appended.ok());
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // rest of the message is the rendered schema.
  EXPECT_EQ(message(appended.status()).rfind("Can not append column a on schema: Schema {", 0), 0u)
      << appended.status().ToString();
  auto inserted =
      try_with_column_at(*batch, 0, arrow::field("b", arrow::int32()), int32s({1, 2, 3}));
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(message(inserted.status())
                .rfind("Failed to modify schema: Inserting column b would create a duplicate "
                       "column in schema: ",
                       0),
            0u);
}

TEST_F(RecordBatchExt, InsertsAtTheFrontOrAppendsAtTheEnd) {
  auto first = *try_with_column_at(*batch, 0, arrow::field("c", arrow::int32()), int32s({0, 0, 0}));
  EXPECT_EQ(first->schema()->field(0)->name(), "c");
  // Index 2 equals the field count and so appends; index 3 below lies beyond it and is refused.
  auto last = *try_with_column_at(*batch, 2, arrow::field("c", arrow::int32()), int32s({0, 0, 0}));
  EXPECT_EQ(last->schema()->field(2)->name(), "c");
  EXPECT_FALSE(
      try_with_column_at(*batch, 3, arrow::field("c", arrow::int32()), int32s({0, 0, 0})).ok());
}

TEST_F(RecordBatchExt, RefusesAColumnOfAnotherLength) {
  auto result = try_with_column(*batch, arrow::field("c", arrow::int32()), int32s({1}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(message(result.status()), "all columns in a record batch must have the same length");
}

TEST_F(RecordBatchExt, DropsEveryColumnOfAName) {
  // Plain Arrow batches may repeat a name. Both "a" columns must go, leaving only "b".
  auto twice = batch_of({{"a", int32s({1})}, {"b", int32s({2})}, {"a", int32s({3})}});
  auto dropped = *drop_column(*twice, "a");
  ASSERT_EQ(dropped->num_columns(), 1);
  EXPECT_EQ(dropped->schema()->field(0)->name(), "b");
  // An unknown name is not an error: the columns and the metadata come back as they were.
  auto unchanged = *drop_column(*batch, "zz");
  EXPECT_EQ(unchanged->num_columns(), 2);
  EXPECT_EQ(*unchanged->schema()->metadata()->Get("k"), "v");
}

TEST_F(RecordBatchExt, ReplacesTheFirstColumnOfAName) {
  auto twice = batch_of({{"a", int32s({1})}, {"a", int32s({2})}});
  // Only the first match changes; the second "a" keeps its value 2.
  auto replaced = *replace_column_by_name(*twice, "a", int32s({9}));
  EXPECT_EQ(static_cast<const arrow::Int32Array&>(*replaced->column(0)).Value(0), 9);
  EXPECT_EQ(static_cast<const arrow::Int32Array&>(*replaced->column(1)).Value(0), 2);
  // The very same schema object is reused, which is possible because a replacement must keep the
  // field's type.
  EXPECT_EQ(replaced->schema(), twice->schema());

  auto missing = replace_column_by_name(*batch, "zz", int32s({1, 2, 3}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(message(missing.status()), "Field zz does not exist");
  // Strings cannot replace an int32 column, even with the right row count.
  auto wrong_type = replace_column_by_name(*batch, "a", strings({"1", "2", "3"}));
  ASSERT_FALSE(wrong_type.ok());
  EXPECT_NE(message(wrong_type.status()).find("column types must match schema types"),
            std::string::npos);
}

TEST_F(RecordBatchExt, MergeRefusesDifferentRowCounts) {
  // Four rows against the fixture's three; the message gives the left count first.
  auto four = batch_of({{"c", int32s({1, 2, 3, 4})}});
  auto result = merge(*batch, *four);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.status().IsInvalid());
  EXPECT_EQ(message(result.status()),
            "Attempt to merge two RecordBatch with different sizes: 3 != 4");
}

TEST_F(RecordBatchExt, MergeKeepsTheLeftColumnAndMetadata) {
  // Both sides have a plain column "a", starting with 1 on the left and 7 on the right, so the
  // value read back tells which one was kept.
  auto right = batch_of({{"a", int32s({7, 8, 9})}, {"c", int32s({4, 5, 6})}},
                        arrow::key_value_metadata({"r"}, {"1"}));
  auto merged = *merge(*batch, *right);
  ASSERT_EQ(merged->num_columns(), 3);
  // The left columns come first, followed by the right ones whose names are new.
  EXPECT_EQ(merged->schema()->field_names(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(static_cast<const arrow::Int32Array&>(*merged->column(0)).Value(0), 1);
  EXPECT_EQ(*merged->schema()->metadata()->Get("k"), "v");
  EXPECT_FALSE(merged->schema()->metadata()->Contains("r"));
}

TEST(RecordBatchMerge, CombinesStructColumnsOfOneName) {
  // When both sides hold a struct of the same name, neither is dropped: {x} and {y} combine into
  // one "s" with x before y, and "t" follows.
  auto left = batch_of({{"s", struct_of({{"x", int32s({1, 2})}})}});
  auto right = batch_of({{"s", struct_of({{"y", strings({"p", "q"})}})}, {"t", int32s({5, 6})}});
  auto merged = *merge(*left, *right);
  ASSERT_EQ(merged->num_columns(), 2);
  const auto& s = merged->schema()->field(0);
  EXPECT_EQ(s->name(), "s");
  EXPECT_TRUE(s->nullable());
  EXPECT_EQ(s->metadata(), nullptr);
  ASSERT_EQ(s->type()->num_fields(), 2);
  EXPECT_EQ(s->type()->field(0)->name(), "x");
  EXPECT_EQ(s->type()->field(1)->name(), "y");
  EXPECT_EQ(merged->schema()->field(1)->name(), "t");
}

TEST(RecordBatchProject, ReordersAndProjectsIntoStructs) {
  auto batch = batch_of({{"a", int32s({1})},
                         {"s", struct_of({{"c", int32s({2})}, {"d", strings({"d"})}})},
                         {"b", int32s({3})}},
                        arrow::key_value_metadata({"k"}, {"v"}));
  // The target sets the order and the selection at both levels: "b" moves ahead of "s", while "a"
  // and the nested "c" disappear. Its own metadata is given only to show that the batch's metadata
  // is used instead.
  auto target =
      arrow::schema({arrow::field("b", arrow::int32()),
                     arrow::field("s", arrow::struct_({arrow::field("d", arrow::utf8())}))},
                    arrow::key_value_metadata({"target"}, {"ignored"}));
  auto projected = project_by_schema(*batch, *target);
  ASSERT_TRUE(projected.ok()) << projected.status().ToString();
  EXPECT_EQ((*projected)->schema()->field_names(), (std::vector<std::string>{"b", "s"}));
  EXPECT_EQ((*projected)->column(1)->type()->num_fields(), 1);
  EXPECT_EQ((*projected)->column(1)->type()->field(0)->name(), "d");
  EXPECT_EQ(*(*projected)->schema()->metadata()->Get("k"), "v");
  EXPECT_FALSE((*projected)->schema()->metadata()->Contains("target"));
}

TEST(RecordBatchProject, NamesTheMissingNestedField) {
  auto batch = batch_of({{"s", struct_of({{"c", int32s({2})}})}});
  // The outer "s" exists, so the lookup has to fail one level down; the message names just the
  // inner field.
  auto target =
      arrow::schema({arrow::field("s", arrow::struct_({arrow::field("zz", arrow::int32())}))});
  auto result = project_by_schema(*batch, *target);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(message(result.status()), "field zz does not exist in the RecordBatch");
}

TEST(RecordBatchProject, RefusesAnotherTypeWithoutConverting) {
  auto batch = batch_of({{"a", int32s({1})}});
  // The stored column is int32 and the target asks for int64. Projection selects columns and does
  // not cast them.
  auto result = project_by_schema(*batch, *arrow::schema({arrow::field("a", arrow::int64())}));
  ASSERT_FALSE(result.ok());
  EXPECT_NE(message(result.status()).find("Incorrect datatype for StructArray field"),
            std::string::npos);
}

TEST(RecordBatchProject, KeepsNullStructRows) {
  auto inner = struct_of({{"c", int32s({1, 2})}, {"d", int32s({3, 4})}});
  auto validity = arrow::AllocateBitmap(2).ValueOrDie();
  // Bit 0 is clear and bit 1 set, so row 0 is null and row 1 valid.
  validity->mutable_data()[0] = 0b10;
  // The shallow copy lets the validity be added without changing `inner`.
  auto data = inner->data()->Copy();
  data->buffers[0] = std::move(validity);
  data->null_count = 1;
  auto with_null = arrow::MakeArray(data);
  auto batch = batch_of({{"s", with_null}});
  auto target =
      arrow::schema({arrow::field("s", arrow::struct_({arrow::field("d", arrow::int32())}))});
  auto projected = *project_by_schema(*batch, *target);
  // The struct is rebuilt with fewer children, so its validity must be carried over. Otherwise row
  // 0 would turn into a valid struct holding d = 3.
  EXPECT_TRUE(projected->column(0)->IsNull(0));
  EXPECT_TRUE(projected->column(0)->IsValid(1));
}

TEST(RecordBatchTake, GathersRowsInIndexOrder) {
  auto batch = batch_of({{"a", int32s({10, 11, 12})}, {"b", strings({"x", "y", "z"})}});
  // Indices may repeat and need not be sorted: 2, 0, 2 picks 12, 10, 12.
  auto indices = std::static_pointer_cast<arrow::UInt32Array>(testing::uint32s({2, 0, 2}));
  auto taken = *take(*batch, *indices);
  ASSERT_EQ(taken->num_rows(), 3);
  const auto& a = static_cast<const arrow::Int32Array&>(*taken->column(0));
  EXPECT_EQ(a.Value(0), 12);
  EXPECT_EQ(a.Value(1), 10);
  EXPECT_EQ(a.Value(2), 12);
}

TEST(RecordBatchTake, RefusesAnIndexBeyondTheRows) {
  auto batch = batch_of({{"a", int32s({10, 11, 12})}});
  // Three rows have indices 0 to 2, so 3 is the first one out of range.
  auto indices = std::static_pointer_cast<arrow::UInt32Array>(testing::uint32s({3}));
  auto taken = take(*batch, *indices);
  ASSERT_FALSE(taken.ok());
  EXPECT_TRUE(taken.status().IsIndexError());
}

TEST(MakeRecordBatch, ChecksTheBatchRules) {
  // One non-nullable field serves all the calls: the first three break one rule each, and the last
  // satisfies them all.
  auto schema = arrow::schema({arrow::field("a", arrow::int32(), /*nullable=*/false)});
  EXPECT_EQ(message(make_record_batch(schema, {int32s({1, std::nullopt})}).status()),
            "Column 'a' is declared as non-nullable but contains null values");
  // Without columns there is nothing to take the row count from.
  EXPECT_EQ(message(make_record_batch(schema, {}).status()),
            "must either specify a row count or at least one column");
  EXPECT_EQ(message(make_record_batch(schema, {int32s({1}), int32s({1})}).status()),
            "number of columns(2) must match number of fields(1) in schema");
  EXPECT_TRUE(make_record_batch(schema, {int32s({1})}).ok());
}

TEST(NewFromStructArray, TakesTheStructsFieldsAndTheBatchMetadata) {
  // The batch contributes only its metadata; its column "a" does not appear in the result.
  auto batch = batch_of({{"a", int32s({1})}}, arrow::key_value_metadata({"k"}, {"v"}));
  auto s = struct_of({{"x", int32s({5})}, {"y", strings({"w"})}});
  auto rebuilt = *try_new_from_struct_array(*batch, *s);
  EXPECT_EQ(rebuilt->schema()->field_names(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(*rebuilt->schema()->metadata()->Get("k"), "v");
}

}  // namespace
}  // namespace vrell_arrow
