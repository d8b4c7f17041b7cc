/*
 * Checks the schema type from construction to comparison. The tests build small schemas from Arrow
 * fields with the `schema_of` fixture, change ids or dictionaries directly where a case needs it,
 * and then compare lookups, error kinds and exact message texts. Many start from `abcd()`, whose
 * nested shape makes pre-order differ from top-level order. The expected ids therefore depend on
 * that helper's field order, and changing it breaks literals across the file.
 */
#include "vrell_core/datatypes/schema.hpp"

#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell_arrow/tests/fixtures.hpp"
#include "vrell_core/tests/field_fixtures.hpp"

namespace vrell_core::datatypes::schema {
namespace {

using error::ErrorKind;
using testing::i32;
using testing::schema_of;
using testing::struct_field;

// a: struct<b, c>, d
Schema abcd(std::shared_ptr<const arrow::KeyValueMetadata> md = nullptr) {
  // Pre-order numbering gives a=0, b=1, c=2, d=3. The tests below rely on these ids as literals.
  return schema_of({struct_field("a", {i32("b"), i32("c")}), i32("d")}, std::move(md));
}

// Collects the names by pulling from the pre-order cursor until it returns a null pointer, which
// marks the end. A parent comes out before its children.
std::vector<std::string> names_pre_order(const Schema& s) {
  std::vector<std::string> names;
  auto it = s.fields_pre_order();
  while (const Field* f = it.next()) names.push_back(f->name);
  return names;
}

// Ids follow a depth-first walk, so `d` gets 3 although it is the second top-level field. A
// `parent_id` of -1 marks a top-level field, while 0 is a real parent, here `a`.
TEST(SchemaFromArrow, NumbersFieldsInPreOrder) {
  const Schema s = abcd(arrow::key_value_metadata({"k"}, {"v"}));
  EXPECT_EQ(s.field_ids(), (std::vector<std::int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(s.fields[0].parent_id, -1);
  EXPECT_EQ(s.fields[0].children[0].parent_id, 0);
  EXPECT_EQ(s.fields[0].children[1].parent_id, 0);
  EXPECT_EQ(s.fields[1].parent_id, -1);
  EXPECT_EQ(names_pre_order(s), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(s.metadata.at("k"), "v");
  EXPECT_EQ(*s.max_field_id(), 3);

  // The way back to Arrow keeps the nesting: only `a` and `d` are top-level names, and `b` and `c`
  // must not be flattened beside them. The schema metadata has to survive the trip as well.
  const auto back = s.to_arrow();
  EXPECT_EQ(back->field_names(), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(*back->metadata()->Get("k"), "v");
}

// One unsupported field fails the whole conversion, even though the int32 field before it is
// acceptable. The failure comes back as a value of kind `Schema`, not as an exception.
TEST(SchemaFromArrow, RefusesUnsupportedTypes) {
  auto r = Schema::from_arrow(
      *arrow::schema({i32("a"), arrow::field("m", arrow::map(arrow::utf8(), arrow::int32()))}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Schema);
}

// With no fields, the highest id is an empty optional rather than -1. Numbering and validation
// must both accept the empty schema, and its text has no lines at all.
TEST(Schema, EmptySchemaQueries) {
  Schema s;
  EXPECT_EQ(s.fields_pre_order().next(), nullptr);
  EXPECT_TRUE(s.field_ids().empty());
  EXPECT_FALSE(s.max_field_id().has_value());
  s.set_field_id();
  EXPECT_OK(s.validate());
  EXPECT_EQ(s.to_string(), "");
}

TEST(SchemaLookup, FollowsDottedPaths) {
  const Schema s = abcd();
  ASSERT_NE(s.field("a.b"), nullptr);
  EXPECT_EQ(s.field("a.b")->id, 1);
  // Two ways a path can fail: `x` is not a child of `a`, and `b` is a leaf, so nothing can be
  // found below it. Both give a null pointer, as does the empty path.
  EXPECT_EQ(s.field("a.x"), nullptr);
  EXPECT_EQ(s.field("a.b.c"), nullptr);
  ASSERT_NE(s.field("a"), nullptr);
  EXPECT_EQ(s.field("a")->children.size(), 2u);
  EXPECT_EQ(s.field(""), nullptr);
  EXPECT_EQ(*s.field_id("d"), 3);
  // `field` reports a miss with a null pointer, but `field_id` reports it as an error. The message
  // is a fixed text that does not name the requested path.
  auto missing = s.field_id("zz.q");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Schema);
  EXPECT_EQ(missing.error().message(), "Vector column not in schema");
}

TEST(SchemaLookup, AncestryAndIdsReachEveryLevel) {
  const Schema s = abcd();
  // The chain runs from the top-level ancestor down to the field itself, so id 2 gives `a` and
  // then `c`. An id that no field carries yields an empty optional, not an empty chain.
  auto chain = s.field_ancestry_by_id(2);
  ASSERT_TRUE(chain.has_value());
  ASSERT_EQ(chain->size(), 2u);
  EXPECT_EQ((*chain)[0]->name, "a");
  EXPECT_EQ((*chain)[1]->name, "c");
  EXPECT_FALSE(s.field_ancestry_by_id(7).has_value());
  EXPECT_EQ(s.field_by_id(0)->name, "a");
  EXPECT_EQ(s.field_by_id(2)->name, "c");
  EXPECT_EQ(s.field_by_id(9), nullptr);
}

// Before renumbering the ids are a=0, b=-1, c=2, d=-7. The highest is 2, so the unassigned fields
// take the next numbers in pre-order: b becomes 3 and d becomes 4. Id 0 is valid and must not be
// mistaken for unassigned.
TEST(SchemaIds, NegativeIdsAreUnassignedAndZeroIsKept) {
  Schema s = abcd();
  s.fields[1].id = -7;
  s.fields[0].children[0].id = -1;
  s.set_field_id();
  EXPECT_EQ(s.fields[0].id, 0);
  EXPECT_EQ(s.fields[0].children[0].id, 3);
  EXPECT_EQ(s.fields[1].id, 4);
}

// Resetting touches ids only; `parent_id` still holds the old number. With fields present but none
// assigned, the highest id is -1 instead of an empty optional, and numbering starts again at 0.
TEST(SchemaIds, ResetClearsIdsAndKeepsParents) {
  Schema s = abcd();
  s.reset_id();
  auto it = s.fields_pre_order();
  while (const Field* f = it.next()) EXPECT_EQ(f->id, -1);
  EXPECT_EQ(s.fields[0].children[1].parent_id, 0);
  EXPECT_EQ(*s.max_field_id(), -1);
  s.set_field_id();
  EXPECT_EQ(s.field_ids(), (std::vector<std::int32_t>{0, 1, 2, 3}));
}

// A dot separates path steps in lookups, so a top-level name containing one would be ambiguous.
// Building such a schema succeeds here; it is `validate` that refuses it.
TEST(SchemaValidate, RefusesADottedTopLevelName) {
  const Schema s = schema_of({i32("x.y")});
  auto r = s.validate();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Schema);
  EXPECT_EQ(r.error().message(),
            "Top level field x.y cannot contain `.`. Maybe you meant to create a struct field?");
}

TEST(SchemaValidate, RefusesARepeatedName) {
  const Schema s = schema_of({i32("a"), i32("a")});
  auto r = s.validate();
  ASSERT_FALSE(r.has_value());
  // The message embeds the pretty debug text, so the exact layout of that rendering is part of
  // what this test fixes.
  EXPECT_EQ(r.error().message(), "Duplicate field name \"a\" in schema:\n " + s.debug(true));
  // `rfind(prefix, 0)` can match only at position 0, so a result of 0 means the text starts with
  // the prefix.
  EXPECT_EQ(
      s.debug(true).rfind("Schema {\n    fields: [\n        Field {\n            name: \"a\",", 0),
      0u)
      << s.debug(true);
}

// Ids must be unique across all levels, not just among siblings: a top-level field clashes here
// with a nested one. This message uses the one-line debug form, unlike the one for repeated names.
TEST(SchemaValidate, RefusesARepeatedId) {
  Schema s = abcd();
  s.fields[1].id = 1;  // d shares its id with a.b
  auto r = s.validate();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Duplicate field id 1 in schema " + s.debug(false));
  EXPECT_EQ(s.debug(false).rfind("Schema { fields: [Field { name: \"a\", id: 0, ", 0), 0u);
  EXPECT_NE(s.debug(false).find("], metadata: {} }"), std::string::npos);
}

// One row of the comparison table. The metadata comes last with a default, so rows that don't need
// it can leave it out. It applies to the actual schema only; the expected schema is built without
// any.
struct CompatCase {
  const char* name;
  arrow::FieldVector actual;
  arrow::FieldVector expected;
  CompareOptions options;
  std::string difference;  // empty: compatible
  std::shared_ptr<const arrow::KeyValueMetadata> actual_md = nullptr;
};

class SchemaCheckCompatible : public ::testing::TestWithParam<CompatCase> {};

// Runs one table row. An empty `difference` means the check must succeed, and the early return
// keeps the error assertions from running on a success. Otherwise both the kind and the whole
// message must match.
TEST_P(SchemaCheckCompatible, ExplainsTheMismatch) {
  const Schema actual = schema_of(GetParam().actual, GetParam().actual_md);
  const Schema expected = schema_of(GetParam().expected);
  auto r = actual.check_compatible(expected, GetParam().options);
  if (GetParam().difference.empty()) {
    EXPECT_OK(r);
    return;
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::SchemaMismatch);
  EXPECT_EQ(r.error().message(), GetParam().difference);
}

// Equal name sets in another order get their own message, while differing sets are listed as
// missing (only in expected) and unexpected (only in actual). The two metadata rows hold the same
// data and differ only in the option, which shows that metadata is ignored unless asked for. The
// closing lambda turns each row's `name` into the test's suffix, so names must be unique and made
// of characters gtest accepts.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchemaCheckCompatible,
    ::testing::Values(CompatCase{"equal", {i32("a"), i32("b")}, {i32("a"), i32("b")}, {}, ""},
                      CompatCase{"order",
                                 {i32("b"), i32("a")},
                                 {i32("a"), i32("b")},
                                 {},
                                 "fields in different order, expected: [a, b], actual: [b, a]"},
                      CompatCase{"names",
                                 {i32("a"), i32("c")},
                                 {i32("a"), i32("b")},
                                 {},
                                 "fields did not match, missing=[b], unexpected=[c]"},
                      CompatCase{"count",
                                 {i32("a")},
                                 {i32("a"), i32("b")},
                                 {},
                                 "fields did not match, missing=[b], unexpected=[]"},
                      CompatCase{"type",
                                 {i32("a")},
                                 {arrow::field("a", arrow::utf8())},
                                 {},
                                 "`a` should have type string but type was int32"},
                      CompatCase{"metadata_ignored",
                                 {i32("a")},
                                 {i32("a")},
                                 {},
                                 "",
                                 arrow::key_value_metadata({"k"}, {"v"})},
                      CompatCase{"metadata_compared",
                                 {i32("a")},
                                 {i32("a")},
                                 {.metadata = true},
                                 "schema metadata did not match expected schema metadata",
                                 arrow::key_value_metadata({"k"}, {"v"})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SchemaCheckCompatible, DictionariesDifferOnlyInLoadedValues) {
  Schema actual = schema_of({arrow::field("d", arrow::dictionary(arrow::int8(), arrow::utf8()))});
  actual.fields[0].dictionary = Dictionary{};
  // The copy is taken before any values are loaded, so the two schemas can then be given different
  // values separately.
  Schema expected = actual;
  // Records whose values are not loaded are no difference.
  EXPECT_OK(actual.check_compatible(expected, {.dictionary = true}));
  // Values loaded on one side only still count as compatible, even with dictionary comparison on.
  actual.fields[0].set_dictionary_values(vrell_arrow::testing::strings({"a", "b"}));
  EXPECT_OK(actual.check_compatible(expected, {.dictionary = true}));
  // Now both sides have values and they differ. The default options still accept this; only
  // `dictionary = true` turns it into an error.
  expected.fields[0].set_dictionary_values(vrell_arrow::testing::strings({"x", "y"}));
  EXPECT_OK(actual.check_compatible(expected, {}));
  auto r = actual.check_compatible(expected, {.dictionary = true});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "dictionary for `d` did not match expected dictionary");
  // The location belongs to `to_string()` alone. `message()` was just compared in full without it.
  EXPECT_NE(r.error().to_string().find(", location: "), std::string::npos);
}

// Each child is followed by a comma and a space, including the last, which is why `, ])` appears.
// Each top-level line ends in a newline, also the final one.
TEST(SchemaDisplay, OneLinePerTopLevelField) {
  EXPECT_EQ(abcd().to_string(),
            "Field(id=0, name=a, type=struct, children=[Field(id=1, name=b, type=int32), "
            "Field(id=2, name=c, type=int32), ])\nField(id=3, name=d, type=int32)\n");
}

TEST(SchemaSetDictionary, FillsByColumnNameAndStopsAtAMissingColumn) {
  Schema s =
      schema_of({arrow::field("d", arrow::dictionary(arrow::int32(), arrow::utf8())), i32("n")});
  auto values = vrell_arrow::testing::strings({"a", "b"});
  auto dict = *arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), arrow::utf8()),
                                                  vrell_arrow::testing::int32s({1, 0}), values);
  // The batch holds its columns in the opposite order to the schema, so matching by position would
  // pick the wrong column for `d`.
  auto full =
      vrell_arrow::testing::batch_of({{"n", vrell_arrow::testing::int32s({1, 2})}, {"d", dict}});
  ASSERT_OK(s.set_dictionary(*full));
  ASSERT_TRUE(s.fields[0].dictionary.has_value());
  EXPECT_TRUE(s.fields[0].dictionary->values->Equals(*values));

  // Fields are handled in schema order: `d` is filled before `m` fails. The call does not roll
  // back, so a caller that gets an error may hold a partly updated schema.
  Schema t =
      schema_of({arrow::field("d", arrow::dictionary(arrow::int32(), arrow::utf8())), i32("m")});
  auto r = t.set_dictionary(*full);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "column 'm' does not exist in the record batch");
  EXPECT_TRUE(t.fields[0].dictionary.has_value());
}

// The highest id is 3, so numbering continues in pre-order with e=4, f=5, g=6. The new child's
// `parent_id` must point to its parent's new id, 5.
TEST(SchemaExtend, NumbersNewFieldsAfterTheHighestId) {
  Schema s = abcd();
  ASSERT_OK(s.extend({i32("e"), struct_field("f", {i32("g")})}));
  EXPECT_EQ(s.field("e")->id, 4);
  EXPECT_EQ(s.field("f")->id, 5);
  EXPECT_EQ(s.field("f.g")->id, 6);
  EXPECT_EQ(s.field("f.g")->parent_id, 5);
}

// The refusal has kind `Internal`, not `Schema` as in validation, and its message lists the fields
// in Arrow's `name: type` form.
TEST(SchemaExtend, RefusesADuplicateName) {
  Schema s = abcd();
  auto r = s.extend({i32("d")});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(r.error().message(),
            "Attempt to add fields [[d: int32]] would lead to duplicate field names");
}

}  // namespace
}  // namespace vrell_core::datatypes::schema
