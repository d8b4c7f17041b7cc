/*
 * Tests the operations that derive one schema from another: projection by path, by id or by
 * schema, then exclusion, intersection and merge. Fields are matched by name, except in
 * project_by_ids, and the results keep the ids of the schema they were called on; only merge hands
 * out new ones. The tests differ mainly in whose field order the result follows and in which
 * mismatches are errors. A fixture supplies the same small nested schema to each test, and the
 * helpers reduce results to lists of names.
 */
#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell_core/datatypes/schema.hpp"
#include "vrell_core/tests/field_fixtures.hpp"

namespace vrell_core::datatypes::schema {
namespace {

using error::ErrorKind;
using testing::i32;
using testing::schema_of;
using testing::struct_field;

std::vector<std::string> top_names(const Schema& s) {
  std::vector<std::string> names;
  for (const auto& f : s.fields) names.push_back(f.name);
  return names;
}

// Lists direct children only, in stored order, so comparisons also check the order.
std::vector<std::string> child_names(const Field& f) {
  std::vector<std::string> names;
  for (const auto& c : f.children) names.push_back(c.name);
  return names;
}

// GoogleTest builds a new fixture, and so a new schema, for each test. Ids run depth first with
// the parent before its children, which lets a test tell a kept id from a renumbered one.
class SchemaOps : public ::testing::Test {
 protected:
  // a: struct<b, c> (ids 0, 1, 2), d (3), with metadata k = mine
  Schema s = schema_of({struct_field("a", {i32("b"), i32("c")}), i32("d")},
                       arrow::key_value_metadata({"k"}, {"mine"}));

  // Lets tests pass a braced list of paths. The span refers to the parameter, which lives until
  // the call returns.
  Result<Schema> project(std::vector<std::string_view> columns) const {
    return s.project(std::span<const std::string_view>(columns));
  }
};

TEST_F(SchemaOps, ProjectKeepsRequestOrderAndMergesRepeats) {
  ASSERT_OK_AND_ASSIGN(auto reordered, project({"d", "a"}));
  EXPECT_EQ(top_names(reordered), (std::vector<std::string>{"d", "a"}));
  ASSERT_OK_AND_ASSIGN(auto nested, project({"a.c", "a.b"}));
  // Both paths start at a, so they share one top-level field, whose children follow the request: c
  // before b.
  ASSERT_EQ(top_names(nested), std::vector<std::string>{"a"});
  EXPECT_EQ(child_names(nested.fields[0]), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(nested.fields[0].children[0].id, 2);
  ASSERT_OK_AND_ASSIGN(auto twice, project({"d", "d"}));
  EXPECT_EQ(top_names(twice), std::vector<std::string>{"d"});
  // A missing child of an existing column is not an error; a is kept without children. Only a
  // missing top-level column fails, as the next test shows.
  ASSERT_OK_AND_ASSIGN(auto no_child, project({"a.x"}));
  EXPECT_TRUE(no_child.fields[0].children.empty());
  ASSERT_OK_AND_ASSIGN(auto empty, project({}));
  EXPECT_TRUE(empty.fields.empty());
  EXPECT_EQ(empty.metadata.at("k"), "mine");
}

TEST_F(SchemaOps, ProjectNamesTheWholeMissingPath) {
  auto missing = project({"zz"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Schema);
  EXPECT_EQ(missing.error().message(), "Column zz does not exist");
  // Only zz is looked up at the top level, yet the message gives the full path as requested.
  EXPECT_EQ(project({"zz.q"}).error().message(), "Column zz.q does not exist");
  const std::vector<std::string> owned = {"d"};
  // The same call with owning strings instead of views, to cover that overload.
  EXPECT_OK(s.project(std::span<const std::string>(owned)));
}

TEST_F(SchemaOps, ProjectByIdsKeepsThisSchemasOrder) {
  // Given in reverse on purpose: the ids form a set, and the result keeps the schema's own order.
  const std::int32_t ids[] = {3, 2};
  const Schema projected = s.project_by_ids(ids);
  EXPECT_EQ(top_names(projected), (std::vector<std::string>{"a", "d"}));
  // Id 2 is c. Its parent a is kept to hold it although id 0 was not asked for, while the sibling
  // b is dropped.
  EXPECT_EQ(child_names(projected.fields[0]), std::vector<std::string>{"c"});
  EXPECT_TRUE(s.project_by_ids({}).fields.empty());
}

TEST_F(SchemaOps, ProjectBySchemaFollowsTheOtherOrderAndKeepsIds) {
  // An Arrow schema built this way has no ids of its own, so the lookup goes by name and the ids
  // come from the fixture's schema.
  auto other = arrow::schema({i32("d"), struct_field("a", {i32("c")})});
  ASSERT_OK_AND_ASSIGN(auto projected, s.project_by_schema(*other));
  EXPECT_EQ(top_names(projected), (std::vector<std::string>{"d", "a"}));
  EXPECT_EQ(projected.fields[0].id, 3);
  EXPECT_EQ(projected.fields[1].children[0].id, 2);
  auto missing = s.project_by_schema(*arrow::schema({i32("zz")}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Field zz not found");
}

TEST_F(SchemaOps, ExcludeRemovesWhatTheOtherHolds) {
  auto other = schema_of({i32("d"), struct_field("a", {i32("b")})});
  // In the other schema b has id 2, which is c's id in this one. That c remains and b goes shows
  // that names decide, not ids. A struct stays as long as a child is left.
  ASSERT_OK_AND_ASSIGN(auto rest, s.exclude(other));
  ASSERT_EQ(top_names(rest), std::vector<std::string>{"a"});
  EXPECT_EQ(child_names(rest.fields[0]), std::vector<std::string>{"c"});
  EXPECT_EQ(rest.fields[0].children[0].id, 2);
  // A field known only to the other schema is ignored, not reported.
  ASSERT_OK_AND_ASSIGN(auto untouched, s.exclude(schema_of({i32("x")})));
  EXPECT_EQ(untouched.field_ids(), s.field_ids());
}

TEST_F(SchemaOps, ExcludeReportsAnArrowSchemaThatDoesNotConvert) {
  // The map type is what fails to convert; the caller gets one general message instead of the
  // conversion's own error.
  auto bad = arrow::schema({arrow::field("m", arrow::map(arrow::utf8(), arrow::int32()))});
  auto r = s.exclude(*bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Schema);
  EXPECT_EQ(r.error().message(), "The other schema is not compatible with this schema");
}

TEST_F(SchemaOps, IntersectionFollowsTheOtherOrder) {
  auto other = schema_of({i32("d"), i32("x"), struct_field("a", {i32("c")})});
  // The x that only the other schema has is dropped, and a is narrowed to the shared child c.
  ASSERT_OK_AND_ASSIGN(auto common, s.intersection(other));
  EXPECT_EQ(top_names(common), (std::vector<std::string>{"d", "a"}));
  EXPECT_EQ(child_names(common.fields[1]), std::vector<std::string>{"c"});
  // A shared name with a different type is an error, not a field left out of the result.
  auto clash = s.intersection(schema_of({arrow::field("d", arrow::utf8())}));
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().kind(), ErrorKind::Arrow);
}

TEST_F(SchemaOps, MergeNumbersNewFieldsAfterTheHighestId) {
  auto other = arrow::schema({struct_field("a", {i32("b"), i32("x")}), i32("e")},
                             arrow::key_value_metadata({"k", "o"}, {"theirs", "1"}));
  // Existing fields keep their place and new ones are appended at their level, so x follows c
  // inside a, and e follows d. The highest id was 3; numbering goes on depth first, giving a.x 4
  // and e 5.
  ASSERT_OK_AND_ASSIGN(auto merged, s.merge(*other));
  EXPECT_EQ(top_names(merged), (std::vector<std::string>{"a", "d", "e"}));
  EXPECT_EQ(child_names(merged.fields[0]), (std::vector<std::string>{"b", "c", "x"}));
  EXPECT_EQ(merged.field("a")->id, 0);
  EXPECT_EQ(merged.field("a.b")->id, 1);
  EXPECT_EQ(merged.field("a.c")->id, 2);
  EXPECT_EQ(merged.field("d")->id, 3);
  EXPECT_EQ(merged.field("a.x")->id, 4);
  EXPECT_EQ(merged.field("a.x")->parent_id, 0);
  EXPECT_EQ(merged.field("e")->id, 5);
  // On a shared metadata key the other schema's value wins; its additional keys are added.
  EXPECT_EQ(merged.metadata.at("k"), "theirs");
  EXPECT_EQ(merged.metadata.at("o"), "1");
  EXPECT_OK(merged.validate());
}

TEST_F(SchemaOps, MergeFollowsTheExampleNumbering) {
  // This: a (0) with b (1), c (2); other: a with b and x, then d.
  const Schema mine = schema_of({struct_field("a", {i32("b")}), i32("c")});
  ASSERT_OK_AND_ASSIGN(
      auto merged, mine.merge(*arrow::schema({struct_field("a", {i32("b"), i32("x")}), i32("d")})));
  // Numbering starts after this schema's highest id, 2, so x gets 3 and d gets 4, while c keeps 2
  // although the other schema lacks it.
  EXPECT_EQ(merged.field("a.x")->id, 3);
  EXPECT_EQ(merged.field("c")->id, 2);
  EXPECT_EQ(merged.field("d")->id, 4);
}

TEST_F(SchemaOps, MergeReportsIncompatibleFields) {
  auto r = s.merge(schema_of({arrow::field("d", arrow::utf8())}));
  ASSERT_FALSE(r.has_value());
  // rfind with position 0 tests for a prefix, leaving the rest of the message, which describes the
  // fields, open.
  EXPECT_EQ(r.error().message().rfind("Attempt to merge incompatible fields: ", 0), 0u);
  // A failed merge must leave the schema it was called on unchanged.
  EXPECT_EQ(s.field("d")->logical_type.text(), "int32");
}

}  // namespace
}  // namespace vrell_core::datatypes::schema
