/*
 * Checks a single engine field: its conversion from Arrow and back, encoding, ids, printed forms,
 * comparison, dictionary values and extension name. A converted field starts with id -1 and gets
 * its ids from a separate numbering pass, which has to run before lookups by id mean anything.
 * Comparison comes in two forms that must agree, a yes or no answer and a text listing the
 * differences. Dictionary values are not filled by the conversion; tests load them afterwards from
 * arrays.
 */
#include "vrell_core/datatypes/field.hpp"

#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell_arrow/tests/fixtures.hpp"
#include "vrell_core/tests/field_fixtures.hpp"

namespace vrell_core::datatypes::field {
namespace {

using testing::field_of;
using testing::numbered;
using testing::struct_field;

// An Arrow type and the encoding expected for it, where nullopt means that the type gets none.
struct EncodingCase {
  const char* name;
  std::shared_ptr<arrow::DataType> type;
  std::optional<Encoding> encoding;
};

class EncodingFromArrow : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingFromArrow, FollowsTheType) {
  EXPECT_EQ(encoding_for(*GetParam().type), GetParam().encoding);
  // encoding_for answers for a map, but a Field cannot be made from one, so field_of would record
  // a failure here.
  if (GetParam().type->id() != arrow::Type::MAP) {
    EXPECT_EQ(field_of(arrow::field("x", GetParam().type)).encoding, GetParam().encoding);
  }
}

// Strings and binaries of variable width get VarBinary, while the fixed-width values listed here
// get Plain. A list is Plain although it is nested, but a struct has no encoding.
INSTANTIATE_TEST_SUITE_P(
    Types, EncodingFromArrow,
    ::testing::Values(
        EncodingCase{"bool", arrow::boolean(), Encoding::Plain},
        EncodingCase{"int64", arrow::int64(), Encoding::Plain},
        EncodingCase{"halffloat", arrow::float16(), Encoding::Plain},
        EncodingCase{"timestamp", arrow::timestamp(arrow::TimeUnit::SECOND), Encoding::Plain},
        EncodingCase{"duration", arrow::duration(arrow::TimeUnit::SECOND), Encoding::Plain},
        EncodingCase{"fixed_size_binary", arrow::fixed_size_binary(4), Encoding::Plain},
        EncodingCase{"decimal", arrow::decimal128(5, 1), Encoding::Plain},
        EncodingCase{"list", arrow::list(arrow::int32()), Encoding::Plain},
        EncodingCase{"vector", arrow::fixed_size_list(arrow::float32(), 4), Encoding::Plain},
        EncodingCase{"string", arrow::utf8(), Encoding::VarBinary},
        EncodingCase{"large_binary", arrow::large_binary(), Encoding::VarBinary},
        EncodingCase{"dictionary", arrow::dictionary(arrow::int8(), arrow::utf8()),
                     Encoding::Dictionary},
        EncodingCase{"null", arrow::null(), std::nullopt},
        EncodingCase{"struct", arrow::struct_({}), std::nullopt},
        EncodingCase{"map", arrow::map(arrow::utf8(), arrow::int32()), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The item of a fixed-size list and the value type of a dictionary are written in the logical type
// text, for example `fixed_size_list:float:4`, so those fields need no children. A plain list
// writes just `list` and has to keep its item as a child.
TEST(FieldFromArrow, BuildsChildrenForListsAndStructsOnly) {
  const Field list =
      field_of(arrow::field("l", arrow::list(arrow::field("element", arrow::int32()))));
  ASSERT_EQ(list.children.size(), 1u);
  EXPECT_EQ(list.children[0].name, "element");
  EXPECT_EQ(list.id, -1);
  EXPECT_EQ(list.parent_id, -1);
  EXPECT_FALSE(list.dictionary.has_value());
  EXPECT_TRUE(
      field_of(arrow::field("v", arrow::fixed_size_list(arrow::float32(), 4))).children.empty());
  EXPECT_TRUE(field_of(arrow::field("d", arrow::dictionary(arrow::int8(), arrow::utf8())))
                  .children.empty());
  // No children is a valid state for a struct: it converts back to an empty struct type, not to an
  // error.
  const Field empty_struct = field_of(arrow::field("s", arrow::struct_({})));
  EXPECT_TRUE(empty_struct.children.empty());
  EXPECT_TRUE(empty_struct.data_type()->Equals(arrow::struct_({})));
}

TEST(FieldFromArrow, RefusesTypesWithoutALogicalTypeAtAnyDepth) {
  // The map sits one level down, yet the whole conversion fails; the struct is not returned
  // without it.
  auto nested = struct_field("s", {arrow::field("m", arrow::map(arrow::utf8(), arrow::int32()))});
  auto result = Field::from_arrow(*nested);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), error::ErrorKind::Schema);
}

TEST(FieldToArrow, GivesBackNameTypeNullabilityAndMetadata) {
  // The sample sets what could get lost on the way: a list item with its own name that is not
  // nullable, and metadata on both the struct and a member.
  auto original = arrow::field(
      "s",
      arrow::struct_(
          {arrow::field("a", arrow::list(arrow::field("element", arrow::int32(), false))),
           arrow::field("b", arrow::utf8(), false, arrow::key_value_metadata({"x"}, {"y"}))}),
      false, arrow::key_value_metadata({"k"}, {"v"}));
  const auto back = field_of(original).to_arrow();
  EXPECT_TRUE(back->Equals(original, /*check_metadata=*/true)) << back->ToString(true);
  // The first field(0) is the member `a`, the second is the item of its list.
  EXPECT_EQ(back->type()->field(0)->type()->field(0)->name(), "element");
}

TEST(FieldTryDataType, ReportsWhatDoesNotConvert) {
  Field broken;
  broken.name = "l";
  // The type says list, but no item child is given, so there is nothing to build the Arrow list
  // from. try_data_type returns the error, while data_type hides it behind Arrow's null type. Code
  // that must tell a broken field from a real null column needs the first one.
  broken.logical_type = LogicalType("list");
  EXPECT_FALSE(broken.try_data_type().has_value());
  EXPECT_TRUE(broken.data_type()->Equals(arrow::null()));
  broken.logical_type = LogicalType("nonsense");
  EXPECT_FALSE(broken.try_data_type().has_value());
}

TEST(FieldDisplay, ListsChildrenEachFollowedByAComma) {
  // The separator follows the last child as well, so the text ends in `), ])`.
  const Field s = numbered(struct_field("s", {arrow::field("x", arrow::int32())}));
  EXPECT_EQ(s.to_string(),
            "Field(id=0, name=s, type=struct, children=[Field(id=1, name=x, type=int32), ])");
  Field d = numbered(arrow::field("d", arrow::dictionary(arrow::int8(), arrow::utf8())));
  d.set_dictionary_values(vrell_arrow::testing::strings({"a"}));
  // The comparison stops at `values: Some(`, because the printed array comes after it. The `false`
  // in the type text is the last part of the dictionary's logical type.
  EXPECT_EQ(d.to_string().rfind("Field(id=0, name=d, type=dict:string:int8:false, "
                                "dictionary=Dictionary { offset: 0, length: 0, values: Some(",
                                0),
            0u)
      << d.to_string();
}

TEST(FieldDebug, NamesTheNineMembersInOrder) {
  const Field f = numbered(arrow::field("a", arrow::int32(), false));
  EXPECT_EQ(
      f.debug(),
      "Field { name: \"a\", id: 0, parent_id: -1, logical_type: LogicalType(\"int32\"), "
      "metadata: {}, encoding: Some(Plain), nullable: false, children: [], dictionary: None }");
  // The indented form opens `Some(...)` over several lines, but keeps empty braces and brackets
  // and the logical type on one line.
  EXPECT_EQ(
      f.debug(true),
      "Field {\n    name: \"a\",\n    id: 0,\n    parent_id: -1,\n    logical_type: "
      "LogicalType(\"int32\"),\n    metadata: {},\n    encoding: Some(\n        Plain,\n    ),\n"
      "    nullable: false,\n    children: [],\n    dictionary: None,\n}");
}

TEST(FieldIds, SetIdNumbersUnassignedFieldsInPreOrder) {
  Field f = field_of(
      struct_field("s", {arrow::field("a", arrow::int32()), arrow::field("b", arrow::int32())}));
  // `b` gets its id by hand before numbering and must keep it.
  f.children[1].id = 3;
  std::int32_t counter = 5;
  // The counter is passed by reference and ends at the next free id. The struct takes 5 and `a`
  // takes 6, `b` uses none up, so it stops at 7. Parent ids are set for `b` too, although its own
  // id was left alone.
  f.set_id(-1, counter);
  EXPECT_EQ(f.id, 5);
  EXPECT_EQ(f.children[0].id, 6);
  EXPECT_EQ(f.children[1].id, 3);
  EXPECT_EQ(f.children[0].parent_id, 5);
  EXPECT_EQ(f.children[1].parent_id, 5);
  EXPECT_EQ(counter, 7);
}

// An id below -1 does not lower the result, so max_id() + 1 gives at least 0 as the next id. In
// the second check the struct is 4 and its member 5.
TEST(FieldIds, MaxIdIsNeverBelowMinusOne) {
  Field f = field_of(arrow::field("a", arrow::int32()));
  f.id = -5;
  EXPECT_EQ(f.max_id(), -1);
  EXPECT_EQ(numbered(struct_field("s", {arrow::field("a", arrow::int32())}), 4).max_id(), 5);
}

TEST(FieldIds, FieldByIdSearchesDescendantsOnly) {
  // Ids are s=0, t=1, x=2, y=3.
  Field f = numbered(struct_field("s", {struct_field("t", {arrow::field("x", arrow::int32())}),
                                        arrow::field("y", arrow::int32())}));
  // The field has id 0 itself, but the search covers only what lies below it, so a caller who may
  // mean the root must compare its id first.
  EXPECT_EQ(f.field_by_id(0), nullptr);
  ASSERT_NE(f.field_by_id(2), nullptr);
  EXPECT_EQ(f.field_by_id(2)->name, "x");
  // The pointer leads into the tree, not to a copy, so the new name shows up in `children`.
  f.mut_field_by_id(3)->name = "renamed";
  EXPECT_EQ(f.children[1].name, "renamed");
  EXPECT_EQ(f.child_mut("t")->id, 1);
  EXPECT_EQ(f.child_mut("zz"), nullptr);
}

TEST(FieldCompare, IgnoresEncodingAndParentIdAndIdsUnlessAsked) {
  // `b` differs from `a` in encoding, parent id and id at once. With default options the two are
  // still equal; asking for field ids makes 0 against 4 count.
  Field a = numbered(arrow::field("a", arrow::int32()));
  Field b = a;
  b.encoding = Encoding::RLE;
  b.parent_id = 9;
  b.id = 4;
  EXPECT_TRUE(a.compare_with_options(b, {}));
  EXPECT_FALSE(a.compare_with_options(b, {.field_ids = true}));
  EXPECT_TRUE(a.explain_differences(a, {}).empty());
  EXPECT_FALSE(a.explain_difference(a, {}).has_value());
}

/// A dictionary record: none, one whose values are not loaded, or one with these values.
enum class Record { kAbsent, kUnloaded, kLoaded };

// `equal` is the answer expected when dictionaries are compared; without that option the test
// expects equality in each row.
struct DictionaryCompareCase {
  const char* name;
  Record actual;
  std::vector<std::optional<std::string>> actual_values;
  Record expected;
  std::vector<std::optional<std::string>> expected_values;
  bool equal;
};

class FieldCompareDictionaries : public ::testing::TestWithParam<DictionaryCompareCase> {};

// `values` is used for kLoaded alone; in the other two states the list is ignored. An unloaded
// record has an offset and a length, but a null `values` pointer.
Field dictionary_field(Record record, const std::vector<std::optional<std::string>>& values) {
  Field f = numbered(arrow::field("d", arrow::dictionary(arrow::int8(), arrow::utf8())));
  if (record == Record::kUnloaded) f.dictionary = Dictionary{40, 2, nullptr};
  if (record == Record::kLoaded) f.set_dictionary_values(vrell_arrow::testing::strings(values));
  return f;
}

TEST_P(FieldCompareDictionaries, DifferOnlyInLoadedValues) {
  const auto& c = GetParam();
  const Field a = dictionary_field(c.actual, c.actual_values);
  const Field b = dictionary_field(c.expected, c.expected_values);
  EXPECT_TRUE(a.compare_with_options(b, {}));
  EXPECT_EQ(a.compare_with_options(b, {.dictionary = true}), c.equal);
  const auto text = a.explain_difference(b, {.dictionary = true});
  if (c.equal) {
    // The streamed `*text` is evaluated only when the check fails, which is just when there is a
    // text to read.
    EXPECT_FALSE(text.has_value()) << *text;
  } else {
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "dictionary for `d` did not match expected dictionary");
  }
}

// A difference is reported only when both sides have their values loaded. An absent or unloaded
// record says nothing about the contents, so it matches whatever the other side holds. Between
// loaded values the order counts: [a, b] differs from [b, a].
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldCompareDictionaries,
    ::testing::Values(
        DictionaryCompareCase{"BothAbsent", Record::kAbsent, {}, Record::kAbsent, {}, true},
        DictionaryCompareCase{"BothUnloaded", Record::kUnloaded, {}, Record::kUnloaded, {}, true},
        DictionaryCompareCase{"UnloadedAndLoaded", Record::kUnloaded, {}, Record::kLoaded,
                              {"a", "b"}, true},
        DictionaryCompareCase{"AbsentAndLoaded", Record::kAbsent, {}, Record::kLoaded,
                              {"a", "b"}, true},
        DictionaryCompareCase{"LoadedEqual", Record::kLoaded, {"a", "b"}, Record::kLoaded,
                              {"a", "b"}, true},
        DictionaryCompareCase{"LoadedOtherValues", Record::kLoaded, {"a", "b"}, Record::kLoaded,
                              {"x", "y"}, false},
        DictionaryCompareCase{"LoadedOtherOrder", Record::kLoaded, {"a", "b"}, Record::kLoaded,
                              {"b", "a"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// `text` is the whole expected explanation, compared letter for letter.
struct DiffCase {
  const char* name;
  std::shared_ptr<arrow::Field> actual;
  std::shared_ptr<arrow::Field> expected;
  CompareOptions options;
  std::string text;
};

class FieldExplain : public ::testing::TestWithParam<DiffCase> {};

TEST_P(FieldExplain, NamesEachDifference) {
  const Field actual = numbered(GetParam().actual);
  // Ids from 10 differ from those of `actual` in each row, so a row that does not ask for field
  // ids also proves that they go unmentioned.
  const Field expected = numbered(GetParam().expected, 10);
  const auto text = actual.explain_difference(expected, GetParam().options);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, GetParam().text);
  EXPECT_FALSE(actual.compare_with_options(expected, GetParam().options));
}

// In `order` both sides have the same names, and the order mismatch is reported alone, although
// `b` also differs in type. In `children` the names differ: `b` is missing from `actual` and `c`
// is unexpected there. Nested fields are named by a dotted path from the root, as in `t.s.x`.
// `several` shows that differences are joined by a comma and that the later ones use the actual
// name `a`, not the expected `b`.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldExplain,
    ::testing::Values(
        DiffCase{"name",
                 arrow::field("a", arrow::int32()),
                 arrow::field("b", arrow::int32()),
                 {},
                 "expected name 'b' but name was 'a'"},
        DiffCase{"id",
                 arrow::field("a", arrow::int32()),
                 arrow::field("a", arrow::int32()),
                 {.field_ids = true},
                 "`a` should have id 10 but id was 0"},
        DiffCase{"type",
                 arrow::field("a", arrow::int32()),
                 arrow::field("a", arrow::int64()),
                 {},
                 "`a` should have type int64 but type was int32"},
        DiffCase{"nullable",
                 arrow::field("a", arrow::int32(), false),
                 arrow::field("a", arrow::int32(), true),
                 {},
                 "`a` should have nullable=true but nullable=false"},
        DiffCase{"metadata",
                 arrow::field("a", arrow::int32(), true, arrow::key_value_metadata({"k"}, {"1"})),
                 arrow::field("a", arrow::int32()),
                 {.metadata = true},
                 "metadata for `a` did not match expected metadata"},
        DiffCase{"order",
                 struct_field("s", {arrow::field("a", arrow::int32()),
                                    arrow::field("b", arrow::int32())}),
                 struct_field("s", {arrow::field("b", arrow::int64()),
                                    arrow::field("a", arrow::int32())}),
                 {},
                 "`s` field order mismatch, expected [b, a] but was [a, b]"},
        DiffCase{"children",
                 struct_field("s", {arrow::field("a", arrow::int32()),
                                    arrow::field("c", arrow::int32())}),
                 struct_field("s", {arrow::field("a", arrow::int32()),
                                    arrow::field("b", arrow::int32())}),
                 {},
                 "`s` had mismatched children, missing=[b] unexpected=[c]"},
        DiffCase{"nested_path",
                 struct_field("t", {struct_field("s", {arrow::field("x", arrow::int32())})}),
                 struct_field("t", {struct_field("s", {arrow::field("x", arrow::utf8())})}),
                 {},
                 "`t.s.x` should have type string but type was int32"},
        DiffCase{"several",
                 arrow::field("a", arrow::int32(), false),
                 arrow::field("b", arrow::int64()),
                 {},
                 "expected name 'b' but name was 'a', `a` should have type int64 but type was "
                 "int32, `a` should have nullable=true but nullable=false"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FieldDictionary, FillsDictionariesThroughListsAndStructs) {
  Field f = numbered(
      struct_field("s", {arrow::field("d", arrow::dictionary(arrow::int32(), arrow::utf8())),
                         arrow::field("n", arrow::int32())}));
  auto values = vrell_arrow::testing::strings({"a", "b"});
  // Indices 0 and 1 point at "a" and "b", so this column has the dictionary type that the field
  // `d` declares.
  auto dict_array =
      *arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), arrow::utf8()),
                                          vrell_arrow::testing::int32s({0, 1}), values);
  // The struct array mirrors the children of the field, and set_dictionary takes the values for
  // `d` from the matching column. `n` is not a dictionary and gets no record.
  auto s = vrell_arrow::testing::struct_of(
      {{"d", dict_array}, {"n", vrell_arrow::testing::int32s({1, 2})}});
  f.set_dictionary(*s);
  ASSERT_TRUE(f.children[0].dictionary.has_value());
  EXPECT_TRUE(f.children[0].dictionary->values->Equals(*values));
  EXPECT_FALSE(f.children[1].dictionary.has_value());
}

TEST(FieldDictionary, SetValuesResetsOffsetAndLength) {
  Field d = numbered(arrow::field("d", arrow::dictionary(arrow::int32(), arrow::utf8())));
  // The old offset and length belong to a record whose values were never loaded. Setting new
  // values replaces the whole record, so neither 100 nor 7 may survive.
  d.dictionary = Dictionary{100, 7, nullptr};
  d.set_dictionary_values(vrell_arrow::testing::strings({"x"}));
  EXPECT_EQ(d.dictionary->offset, 0u);
  EXPECT_EQ(d.dictionary->length, 0u);
  EXPECT_NE(d.dictionary->values, nullptr);
}

// The name comes from the field's metadata under Arrow's key `ARROW:extension:name`; without that
// key there is no name, not an empty one.
TEST(FieldExtension, ReadsTheExtensionName) {
  EXPECT_EQ(field_of(arrow::field(
                         "b", arrow::fixed_size_binary(2), true,
                         arrow::key_value_metadata({"ARROW:extension:name"}, {"vrell.bfloat16"})))
                .extension_name(),
            "vrell.bfloat16");
  EXPECT_FALSE(field_of(arrow::field("b", arrow::int32())).extension_name().has_value());
}

}  // namespace
}  // namespace vrell_core::datatypes::field
