// What a data file gives back: a null where the pages store none is refused before anything is
// written; null and empty strings follow the format's rule; batches that bring dictionaries of
// their own read back their own values; page statistics count what the file gives back.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/testing/assert.hpp"
#include "vrell_file/reader.hpp"
#include "vrell_file/tests/memory_io.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_io/tests/page_fixtures.hpp"

namespace vrell_file {
namespace {

using reader::FileReader;
using vrell_core::error::ErrorKind;
using vrell_file::testing::MemoryReader;
using vrell_file::testing::MemoryWriter;
using vrell_io::testing::cells;
using vrell_io::testing::i32;
using vrell_io::testing::i64;
using vrell_io::testing::strs;
using writer::FileWriter;
using ArrayPtr = std::shared_ptr<arrow::Array>;
using BatchPtr = std::shared_ptr<arrow::RecordBatch>;
using Schema = vrell_core::datatypes::schema::Schema;

/// `array` with the given validity and its data kept, so that a null slot may span bytes.
ArrayPtr with_validity(const ArrayPtr& array, const std::vector<bool>& valid) {
  // Copies the array's description but shares its buffers. Replacing the bitmap below therefore
  // leaves the input array untouched, while offsets and values stay as they were.
  auto data = array->data()->Copy();
  // The bitmap starts zeroed, meaning all null, and the loop sets the valid bits. `valid` needs
  // one entry per row, and the array must not be a slice, since bits are counted from 0.
  auto bitmap = arrow::AllocateEmptyBitmap(array->length()).ValueOrDie();
  std::int64_t nulls = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if (valid[i]) {
      arrow::bit_util::SetBit(bitmap->mutable_data(), static_cast<std::int64_t>(i));
    } else {
      ++nulls;
    }
  }
  data->buffers[0] = std::move(bitmap);
  // The copy carries the old null count, which must be replaced along with the bitmap or the two
  // would disagree.
  data->null_count = nulls;
  return arrow::MakeArray(data);
}

ArrayPtr f64(std::vector<double> values) {
  arrow::DoubleBuilder b;
  EXPECT_TRUE(b.AppendValues(values).ok());
  return b.Finish().ValueOrDie();
}

// Cuts the flat items into rows of `size`, so their number must be a multiple of it: eight items
// with size 4 make two rows.
ArrayPtr vectors(std::vector<float> items, int size) {
  arrow::FloatBuilder b;
  EXPECT_TRUE(b.AppendValues(items).ok());
  return arrow::FixedSizeListArray::FromArrays(b.Finish().ValueOrDie(), size).ValueOrDie();
}

// Takes one more offset than there are rows: {0, 1, 1, 3} gives three lists holding item 0,
// nothing, and items 1 and 2. Items beyond the last offset stay in the child array without
// belonging to a row.
ArrayPtr int_lists(const ArrayPtr& items, std::vector<std::int32_t> offsets) {
  return arrow::ListArray::FromArrays(*i32(std::vector<std::optional<std::int32_t>>(
                                          offsets.begin(), offsets.end())),
                                      *items)
      .ValueOrDie();
}

// The struct itself has no nulls; a null can come from the member alone. The member's nullability
// becomes part of the type, which has to agree with the field the file was opened with.
ArrayPtr struct_of(const ArrayPtr& member, bool nullable_member = true) {
  return arrow::StructArray::Make({member}, {arrow::field("a", member->type(), nullable_member)})
      .ValueOrDie();
}

std::shared_ptr<arrow::DataType> letters_type() {
  return arrow::dictionary(arrow::int8(), arrow::utf8());
}

// A null in `keys` makes a null row. The dictionary is the batch's own and may differ from the one
// the file's column was given.
ArrayPtr letters(const std::vector<std::optional<std::string>>& dictionary,
                 const std::vector<std::optional<std::int8_t>>& keys) {
  auto k = vrell_io::testing::array_of<arrow::Int8Builder>(keys);
  return arrow::DictionaryArray::FromArrays(letters_type(), k, strs(dictionary)).ValueOrDie();
}

/// A writer over memory for one column "v"; the dictionary, when given, is the column's.
struct OneColumnFile {
  explicit OneColumnFile(std::shared_ptr<arrow::Field> field, ArrayPtr dictionary = nullptr)
      : schema(arrow::schema({std::move(field)})) {
    auto engine = Schema::from_arrow(*schema).value();
    // The Arrow schema carries the dictionary's type but not its values, so they are set on the
    // field before the writer takes the schema.
    if (dictionary) engine.fields[0].set_dictionary_values(std::move(dictionary));
    auto sink = std::make_unique<MemoryWriter>();
    // Taken before the sink moves into the writer, which owns it from then on. The pointer is good
    // for as long as `writer` holds that sink.
    memory = sink.get();
    auto made = FileWriter::with_object_writer(std::move(sink), std::move(engine));
    EXPECT_TRUE(made.has_value()) << platform::testing::describe_result(made);
    writer.emplace(std::move(*made));
  }

  // Uses the schema the file was opened with, not one made from the column, so the column's type
  // must match that field.
  BatchPtr batch(const ArrayPtr& column) const {
    return arrow::RecordBatch::Make(schema, column->length(), {column});
  }
  // Puts each column in a record batch of its own but passes them in one call, so several columns
  // here still make one batch in the file.
  vrell_core::Result<void> write(std::vector<ArrayPtr> columns) {
    std::vector<BatchPtr> batches;
    for (const auto& c : columns) batches.push_back(batch(c));
    return writer->write(batches);
  }
  /// Finishes the file and reads it back whole, with the page statistics of `stats_field` (null
  /// for a type without statistics).
  std::pair<ArrayPtr, BatchPtr> finish_and_read(std::int32_t stats_field = 0) {
    // The footer is written by finish(), so the file can be opened only after it. No further write
    // may follow on this object.
    EXPECT_OK(writer->finish());
    auto opened = FileReader::try_new_self_described_from_reader(
        std::make_shared<MemoryReader>(memory->bytes), nullptr);
    EXPECT_TRUE(opened.has_value()) << platform::testing::describe_result(opened);
    // Failures from here on return an empty pair; callers check the column for null before they
    // use it.
    if (!opened) return {};
    auto all = opened->read_range(0, opened->len(), opened->schema());
    EXPECT_TRUE(all.has_value()) << platform::testing::describe_result(all);
    const std::vector<std::int32_t> ids{stats_field};
    auto stats = opened->read_page_stats(ids);
    EXPECT_TRUE(stats.has_value()) << platform::testing::describe_result(stats);
    if (!all || !stats) return {};
    // Missing statistics and a batch with no columns both count as none, and the column is still
    // returned.
    if (!stats->has_value() || (**stats)->num_columns() == 0) return {(*all)->column(0), nullptr};
    return {(*all)->column(0), **stats};
  }

  std::shared_ptr<arrow::Schema> schema;
  MemoryWriter* memory = nullptr;
  // Optional because the writer is built in the constructor's body, once the schema and sink are
  // ready.
  std::optional<FileWriter> writer;
};

/// The null counts of one field's statistics column, one per file batch.
std::vector<std::int64_t> stats_null_counts(const BatchPtr& stats) {
  const auto& column = static_cast<const arrow::StructArray&>(*stats->column(0));
  const auto& counts =
      static_cast<const arrow::Int64Array&>(*column.GetFieldByName("null_count"));
  std::vector<std::int64_t> out;
  for (std::int64_t i = 0; i < counts.length(); ++i) out.push_back(counts.Value(i));
  return out;
}

// A null the pages cannot hold.

struct RefusedNull {
  const char* name;
  std::shared_ptr<arrow::Field> field;
  // Arrays are built by a function called inside the test body, so the case table holds recipes
  // and no Arrow data.
  std::function<ArrayPtr()> column;
  std::string message;
  // Set for dictionary columns, whose field needs values before the writer is made; otherwise the
  // file is opened without any.
  std::function<ArrayPtr()> dictionary = nullptr;
};

class RefusedNulls : public ::testing::TestWithParam<RefusedNull> {};

TEST_P(RefusedNulls, AreRefusedBeforeAnythingIsWritten) {
  const RefusedNull& c = GetParam();
  OneColumnFile file(c.field, c.dictionary ? c.dictionary() : nullptr);
  const ArrayPtr column = c.column();
  // Measured after the writer exists, so the comparison below covers just what the refused call
  // may have added.
  const std::size_t before = file.memory->bytes.size();
  auto refused = file.write({column});
  ASSERT_FALSE(refused.has_value()) << "the batch was written";
  EXPECT_ERROR_CODE(refused, ErrorKind::InvalidInput);
  EXPECT_EQ(refused.error().message(), c.message);
  // An unchanged size shows the null check runs ahead of the first page, even for nested columns.
  // If pages went out first, the writer could not go on as it does below.
  EXPECT_EQ(file.memory->bytes.size(), before);
  // Nothing was written, so the writer goes on.
  EXPECT_OK(file.write({column->Slice(0, 0)}));
  EXPECT_OK(file.writer->finish());
}

const char* const kNoNulls = "is null, and this column's encoding stores no nulls";

// `column` is a dotted path such as "v.a" when the null sits in a nested field, and `row` counts
// from 0.
std::string refusal(const char* column, int row, const char* why = kNoNulls) {
  return fmt::format("column {}: row {} {}", column, row, why);
}

// Nulls are placed at each level of nesting, because a check of the top column alone would miss
// those in list items and struct members. ListRow's null list spans no items and is refused all
// the same. Strings can store nulls, so the last two cases are refused for their non-nullable
// field, with a different reason in the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedNulls,
    ::testing::Values(
        RefusedNull{"Int64", arrow::field("v", arrow::int64()),
                    [] { return with_validity(i64({1, 2, 3, 4}), {true, true, true, false}); },
                    refusal("v", 3)},
        RefusedNull{"Float64", arrow::field("v", arrow::float64()),
                    [] { return with_validity(f64({0.5, 1.5}), {true, false}); },
                    refusal("v", 1)},
        RefusedNull{"Boolean", arrow::field("v", arrow::boolean()),
                    [] { return vrell_io::testing::bools({std::nullopt, true}); },
                    refusal("v", 0)},
        RefusedNull{"VectorRow", arrow::field("v", arrow::fixed_size_list(arrow::float32(), 4)),
                    [] {
                      return with_validity(vectors({1, 2, 3, 4, 5, 6, 7, 8}, 4), {true, false});
                    },
                    refusal("v", 1)},
        RefusedNull{"VectorItem", arrow::field("v", arrow::fixed_size_list(arrow::float32(), 2)),
                    [] {
                      // The null is item 4, and with two items per row it lies in row 4 / 2 = 2.
                      // The message names that row and the column "v", not the item.
                      auto items = with_validity(
                          vrell_io::testing::f32({1, 2, 3, 4, 5, 6}),
                          {true, true, true, true, false, true});
                      return arrow::FixedSizeListArray::FromArrays(items, 2).ValueOrDie();
                    },
                    refusal("v", 2)},
        RefusedNull{"ListRow", arrow::field("v", arrow::list(arrow::int32())),
                    [] { return with_validity(int_lists(i32({1}), {0, 1, 1, 1}),
                                              {true, false, true}); },
                    refusal("v", 1)},
        RefusedNull{"ListItem", arrow::field("v", arrow::list(arrow::int32())),
                    [] { return int_lists(i32({1, 2, std::nullopt}), {0, 1, 1, 3}); },
                    refusal("v.item", 2)},
        RefusedNull{"StructRow",
                    arrow::field("v", arrow::struct_({arrow::field("a", arrow::int32())})),
                    [] { return with_validity(struct_of(i32({0, 1})), {true, false}); },
                    refusal("v", 1)},
        RefusedNull{"StructMember",
                    arrow::field("v", arrow::struct_({arrow::field("a", arrow::int32())})),
                    [] { return struct_of(i32({0, 1, std::nullopt})); }, refusal("v.a", 2)},
        RefusedNull{"DictionaryKey", arrow::field("v", letters_type()),
                    [] { return letters({"a", "b"}, {0, std::nullopt}); }, refusal("v", 1),
                    [] { return strs({"a", "b"}); }},
        RefusedNull{"StringNotNullable", arrow::field("v", arrow::utf8(), /*nullable=*/false),
                    [] { return strs({"a", std::nullopt}); },
                    refusal("v", 1, "is null, and this column is not nullable")},
        RefusedNull{"StringMemberNotNullable",
                    arrow::field("v", arrow::struct_({arrow::field("a", arrow::utf8(), false)})),
                    [] { return struct_of(strs({std::nullopt}), /*nullable_member=*/false); },
                    refusal("v.a", 0, "is null, and this column is not nullable")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefusedNulls, AreNamedByTheirRowInTheFile) {
  OneColumnFile file(arrow::field("v", arrow::int64()));
  ASSERT_OK(file.write({i64({1, 2})}));
  // Rows 0 and 1 are already in the file. This call adds row 2 from its first batch and rows 3 and
  // 4 from its second, so the null is reported as row 4, not as row 1 of its batch.
  auto refused = file.write({i64({3}), i64({4, std::nullopt})});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), refusal("v", 4));
}

TEST(RefusedNulls, NullableColumnsWithoutNullsAreWritten) {
  OneColumnFile file(arrow::field("v", arrow::list(arrow::int32())));
  // A null item past the rows' items is not part of the column.
  auto items = i32({1, 2, std::nullopt});
  // Offsets {0, 1, 2} use items 0 and 1, so the null at index 2 must neither cause a refusal nor
  // reach the file.
  ASSERT_OK(file.write({int_lists(items, {0, 1, 2})}));
  auto [column, stats] = file.finish_and_read();
  ASSERT_TRUE(column != nullptr);
  EXPECT_TRUE(column->Equals(*int_lists(i32({1, 2}), {0, 1, 2}))) << column->ToString();
}

// Strings: the zero-length rule of nullable columns, and null slots that span bytes.

struct StringCase {
  // One string column as written and as expected back; the two differ where the format cannot tell
  // an empty string from a null.
  const char* name;
  std::shared_ptr<arrow::DataType> type;
  bool nullable;
  std::vector<std::optional<std::string>> values;
  std::vector<bool> valid;  ///< the written validity over `values` (empty: all valid)
  std::vector<std::optional<std::string>> read_back;
};

class NullAndEmptyStrings : public ::testing::TestWithParam<StringCase> {};

TEST_P(NullAndEmptyStrings, ReadBackByTheFormatsRuleAndStatisticsCountWhatIsRead) {
  const StringCase& c = GetParam();
  ArrayPtr column = cells(c.type, c.values);
  // Marks slots null without removing their bytes: "def" still spans three bytes under its null.
  // If those bytes were written as they stand, the slot would read back as a value.
  if (!c.valid.empty()) column = with_validity(column, c.valid);
  const ArrayPtr expected = cells(c.type, c.read_back);
  // Alone, and as the member of a struct.
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "struct member" : "column");
    // The member takes the case's nullability too, since the rule for empty strings must follow
    // the field that holds the strings and not just the top column.
    const auto written = nested ? struct_of(column, c.nullable) : column;
    OneColumnFile file(arrow::field("v", written->type(), c.nullable));
    ASSERT_OK(file.write({written}));
    // Field ids count the struct first, so its member is field 1, while a plain column is field 0.
    auto [read, stats] = file.finish_and_read(nested ? 1 : 0);
    ASSERT_TRUE(read != nullptr);
    const ArrayPtr values =
        nested ? static_cast<const arrow::StructArray&>(*read).field(0) : read;
    EXPECT_TRUE(values->Equals(*expected)) << values->ToString();
    ASSERT_TRUE(stats != nullptr);
    // The expected count comes from the values read back, not those written: {"", "a"} in a
    // nullable column has no null going in but counts one. The single write call makes a single
    // entry.
    EXPECT_EQ(stats_null_counts(stats), std::vector<std::int64_t>{expected->null_count()});
  }
}

// In a nullable column a zero length stands for null, so "" comes back as null. In a non-nullable
// column it stays "". The large and binary types repeat both rules with other offset widths or
// value types.
INSTANTIATE_TEST_SUITE_P(
    Cases, NullAndEmptyStrings,
    ::testing::Values(
        StringCase{"NullSpanningBytes", arrow::utf8(), true, {"abc", "def"}, {true, false},
                   {"abc", std::nullopt}},
        StringCase{"NullSpanningBytesLarge", arrow::large_utf8(), true, {"abc", "def", "g"},
                   {false, true, false}, {std::nullopt, "def", std::nullopt}},
        StringCase{"NullSpanningBytesBinary", arrow::binary(), true, {"abc", "def"},
                   {true, false}, {"abc", std::nullopt}},
        StringCase{"NullAmongValues", arrow::utf8(), true, {"a", std::nullopt, "c"}, {},
                   {"a", std::nullopt, "c"}},
        StringCase{"EmptyOfNullableReadsAsNull", arrow::utf8(), true, {"", "a"}, {},
                   {std::nullopt, "a"}},
        StringCase{"EmptyOfNotNullableStaysEmpty", arrow::utf8(), false, {"", "a", ""}, {},
                   {"", "a", ""}},
        StringCase{"EmptyOfNotNullableLargeBinary", arrow::large_binary(), false, {"", "x"}, {},
                   {"", "x"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Dictionaries: the file stores the column's dictionary once; a batch with another one is
// translated to it by value.

struct DictionaryCase {
  const char* name;
  std::vector<std::optional<std::string>> dictionary;  ///< the second batch's
  std::vector<std::optional<std::int8_t>> keys;
  std::vector<std::string> read_back;  ///< of both batches; empty when refused
  // Empty when the second batch is accepted; otherwise the exact error, and read_back is not
  // looked at.
  std::string message;
};

// Resolves keys to strings, so the result does not depend on the order of the dictionary. Rows
// must not be null, because validity is not checked.
std::vector<std::string> decoded(const ArrayPtr& column) {
  const auto& d = static_cast<const arrow::DictionaryArray&>(*column);
  const auto& values = static_cast<const arrow::StringArray&>(*d.dictionary());
  std::vector<std::string> out;
  for (std::int64_t i = 0; i < d.length(); ++i) {
    out.emplace_back(values.GetView(d.GetValueIndex(i)));
  }
  return out;
}

class BatchDictionaries : public ::testing::TestWithParam<DictionaryCase> {};

TEST_P(BatchDictionaries, ReadBackTheirOwnValues) {
  const DictionaryCase& c = GetParam();
  OneColumnFile file(arrow::field("v", letters_type()), strs({"a", "b"}));
  // The first batch uses the column's own dictionary and fills rows 0 and 1, so rows of the second
  // batch start at 2 in messages.
  ASSERT_OK(file.write({letters({"a", "b"}, {0, 1})}));
  auto second = file.write({letters(c.dictionary, c.keys)});
  // A refused case ends here, without finishing or reading the file.
  if (!c.message.empty()) {
    ASSERT_FALSE(second.has_value()) << "the foreign keys were written";
    EXPECT_ERROR_CODE(second, ErrorKind::InvalidInput);
    EXPECT_EQ(second.error().message(), c.message);
    return;
  }
  ASSERT_OK(second);
  auto [read, stats] = file.finish_and_read();
  ASSERT_TRUE(read != nullptr);
  EXPECT_EQ(decoded(read), c.read_back);
}

// Keys are mapped through their values. In Reordered, keys {0, 1, 1} over {"b", "a"} mean b, a, a,
// which are keys 1, 0, 0 in the column's dictionary; storing them unmapped would read back a, b,
// b. UnusedForeignValue passes because no key refers to "z": a value matters when a row uses it.
// Foreign fails at its first row, row 2 of the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchDictionaries,
    ::testing::Values(
        DictionaryCase{"SameDictionary", {"a", "b"}, {1, 0}, {"a", "b", "b", "a"}, ""},
        DictionaryCase{"Reordered", {"b", "a"}, {0, 1, 1}, {"a", "b", "b", "a", "a"}, ""},
        DictionaryCase{"Subset", {"b"}, {0, 0}, {"a", "b", "b", "b"}, ""},
        DictionaryCase{"UnusedForeignValue", {"z", "a"}, {1}, {"a", "b", "a"}, ""},
        DictionaryCase{"Foreign", {"x", "y"}, {0, 1}, {},
                       "column v: row 2 holds the dictionary value \"x\", which the column's "
                       "dictionary does not hold"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_file
