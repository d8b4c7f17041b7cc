/*
 * Checks how engine fields are cut down and combined: projection by path, by ids and by another
 * field, then intersection, exclusion and merging. Trees are built from Arrow fields and numbered
 * in pre-order, in several tests from different starts, so that an id in the result tells which
 * tree a node came from. Projection, intersection and exclusion return a new field, while merge
 * changes the field it is called on.
 */
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell_core/datatypes/field.hpp"
#include "vrell_core/tests/field_fixtures.hpp"

namespace vrell_core::datatypes::field {
namespace {

using error::ErrorKind;
using testing::i32;
using testing::numbered;
using testing::struct_field;

std::vector<std::string> child_names(const Field& f) {
  std::vector<std::string> names;
  for (const auto& c : f.children) names.push_back(c.name);
  return names;
}

TEST(FieldProject, FollowsThePathAndStopsQuietlyAtAMissingName) {
  // Pre-order ids are s=0, t=1, x=2, y=3, u=4, so the `y` at the end of the path must still carry
  // 3.
  const Field s = numbered(struct_field("s", {struct_field("t", {i32("x"), i32("y")}), i32("u")}));
  const std::string_view full[] = {"t", "y"};
  const Field projected = s.project(full);
  ASSERT_EQ(child_names(projected), std::vector<std::string>{"t"});
  EXPECT_EQ(child_names(projected.children[0]), std::vector<std::string>{"y"});
  EXPECT_EQ(projected.children[0].children[0].id, 3);

  // A name that is not found gives a field without children, whereas an empty path keeps both
  // members.
  const std::string_view missing[] = {"zz"};
  EXPECT_TRUE(s.project(missing).children.empty());
  EXPECT_EQ(s.project({}).children.size(), 2u);
}

TEST(FieldProjectByIds, KeepsTheChainToAGrandchildOrAWholeField) {
  const Field s = numbered(struct_field("s", {struct_field("t", {i32("x"), i32("y")}), i32("u")}));
  // Id 3 is `y` inside `t`: the parent `t` is kept as the way to it, but the sibling `x` goes.
  const std::int32_t grandchild[] = {3};
  auto chain = s.project_by_ids(grandchild);
  ASSERT_TRUE(chain.has_value());
  ASSERT_EQ(child_names(*chain), std::vector<std::string>{"t"});
  EXPECT_EQ(child_names(chain->children[0]), std::vector<std::string>{"y"});

  // Id 1 is `t` itself. Naming a struct keeps its whole subtree, so 2 and 3 need not be listed.
  const std::int32_t whole[] = {1};
  auto t = s.project_by_ids(whole);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(child_names(t->children[0]), (std::vector<std::string>{"x", "y"}));

  // With no matching id the result is an empty optional, unlike `project`, which returns a
  // childless field for an unknown name.
  const std::int32_t none[] = {99};
  EXPECT_FALSE(s.project_by_ids(none).has_value());
}

struct ProjectCase {
  const char* name;
  std::shared_ptr<arrow::Field> mine;
  std::shared_ptr<arrow::Field> other;
  std::string error_prefix;  // empty: success
};

class FieldProjectByField : public ::testing::TestWithParam<ProjectCase> {};

TEST_P(FieldProjectByField, CopiesCompatibleFieldsAndNamesTheProblemOtherwise) {
  const Field mine = numbered(GetParam().mine);
  // Starting at 20 keeps the two id ranges apart, so a result with id 0 was taken from `mine`.
  const Field other = numbered(GetParam().other, 20);
  auto result = mine.project_by_field(other);
  if (GetParam().error_prefix.empty()) {
    ASSERT_OK(result);
    EXPECT_EQ(result->id, mine.id);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::Schema);
    // rfind with position 0 can match at the start only, which makes this a prefix test.
    EXPECT_EQ(result.error().message().rfind(GetParam().error_prefix, 0), 0u)
        << result.error().message();
  }
}

// Int32 against int64, or string against large_string, gets the message about different types,
// while int32 against string gets the one that prints both fields. Where the printed field goes
// on, the row stops early, as `missing_member` does at `type=struct`. That row also shows the
// direction: `zz` is asked for by `other` and sought in `mine`, the field with id 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldProjectByField,
    ::testing::Values(
        ProjectCase{"same_int", i32("a"), i32("a"), ""},
        ProjectCase{"int32_by_int64", i32("a"), arrow::field("a", arrow::int64()),
                    "Attempt to project field by different types: int32 and int64"},
        ProjectCase{"utf8_by_large_utf8", arrow::field("a", arrow::utf8()),
                    arrow::field("a", arrow::large_utf8()),
                    "Attempt to project field by different types: string and large_string"},
        ProjectCase{"int32_by_utf8", i32("a"), arrow::field("a", arrow::utf8()),
                    "Attempt to project incompatible fields: Field(id=0, name=a, type=int32) and "
                    "Field(id=20, name=a, type=string)"},
        ProjectCase{"names", i32("a"), i32("b"),
                    "Attempt to project field by different names: a and b"},
        ProjectCase{"bool", arrow::field("a", arrow::boolean()),
                    arrow::field("a", arrow::boolean()), ""},
        ProjectCase{"fixed_size_binary_width", arrow::field("a", arrow::fixed_size_binary(2)),
                    arrow::field("a", arrow::fixed_size_binary(3)),
                    "Attempt to project incompatible fields: "},
        ProjectCase{"vectors", arrow::field("v", arrow::fixed_size_list(arrow::float32(), 4)),
                    arrow::field("v", arrow::fixed_size_list(arrow::float32(), 4)), ""},
        ProjectCase{"vectors_other_item",
                    arrow::field("v", arrow::fixed_size_list(arrow::float32(), 4)),
                    arrow::field("v", arrow::fixed_size_list(arrow::float16(), 4)),
                    "Attempt to project incompatible fields: "},
        ProjectCase{"dictionaries",
                    arrow::field("d", arrow::dictionary(arrow::int8(), arrow::utf8())),
                    arrow::field("d", arrow::dictionary(arrow::int8(), arrow::utf8())), ""},
        ProjectCase{"missing_member", struct_field("s", {i32("a")}), struct_field("s", {i32("zz")}),
                    "Attempt to project non-existed field: zz on Field(id=0, name=s, type=struct"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FieldProjectByField, StructsFollowTheOthersOrderAndKeepTheirIds) {
  // `mine` has a=1, b=2, c=3 and `other` has c=51, a=52. The result takes its order from `other`
  // but its ids from `mine`: c=3, then a=1.
  const Field mine = numbered(struct_field("s", {i32("a"), i32("b"), i32("c")}));
  const Field other = numbered(struct_field("s", {i32("c"), i32("a")}), 50);
  ASSERT_OK_AND_ASSIGN(auto projected, mine.project_by_field(other));
  EXPECT_EQ(child_names(projected), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(projected.children[0].id, 3);
  EXPECT_EQ(projected.children[1].id, 1);
}

TEST(FieldProjectByField, ListsProjectTheirItem) {
  // A list has one child, its item, and the projection goes through it: item {a, b} by item {b}
  // leaves {b}.
  const Field mine = numbered(
      arrow::field("l", arrow::list(arrow::field("item", arrow::struct_({i32("a"), i32("b")})))));
  const Field other =
      numbered(arrow::field("l", arrow::list(arrow::field("item", arrow::struct_({i32("b")})))));
  ASSERT_OK_AND_ASSIGN(auto projected, mine.project_by_field(other));
  EXPECT_EQ(child_names(projected.children[0]), std::vector<std::string>{"b"});
}

TEST(FieldIntersection, LeavesOutMembersThatDoNotIntersect) {
  const Field mine = numbered(struct_field("s", {i32("a"), i32("b"), i32("c")}));
  // `a` differs in type and `c` has no partner, so both are skipped without failing the whole
  // call.
  const Field other = numbered(struct_field("s", {arrow::field("a", arrow::utf8()), i32("b")}));
  ASSERT_OK_AND_ASSIGN(auto common, mine.intersection(other));
  EXPECT_EQ(child_names(common), std::vector<std::string>{"b"});
}

TEST(FieldIntersection, FailsForOtherNamesEvenWithEqualTypes) {
  // At the top level a mismatch is an error, where inside a struct it drops the member. Different
  // names are reported by name alone, equal names with unequal types as pairs of name and type.
  auto r = numbered(i32("a")).intersection(numbered(i32("b")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Arrow);
  EXPECT_EQ(r.error().message(), "Attempt to intersect different fields: a and b");
  auto types = numbered(i32("a")).intersection(numbered(arrow::field("a", arrow::utf8())));
  ASSERT_FALSE(types.has_value());
  EXPECT_EQ(types.error().message(),
            "Attempt to intersect different fields: (a, int32) and (a, string)");
}

TEST(FieldExclude, RemovesWhatTheOtherNames) {
  // Excluding a leaf by itself leaves nothing, given as an empty optional. A struct that loses
  // both its members vanishes too and does not stay behind as an empty struct.
  EXPECT_FALSE(numbered(i32("a")).exclude(numbered(i32("a"))).has_value());
  const Field s = numbered(struct_field("s", {i32("a"), i32("b")}));
  EXPECT_FALSE(s.exclude(numbered(struct_field("s", {i32("a"), i32("b")}))).has_value());
  auto rest = s.exclude(numbered(struct_field("s", {i32("a")})));
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(child_names(*rest), std::vector<std::string>{"b"});
  EXPECT_EQ(rest->children[0].id, 2);
}

// Fixed-size lists merge like any other type: one size and one item type, whatever the item
// fields are called or whether they allow nulls.
struct FixedSizeListMergeCase {
  const char* name;
  std::shared_ptr<arrow::DataType> other;  ///< merged into fixed_size_list(float32, 4)
  bool merges;
};

class FieldMergeFixedSizeList : public ::testing::TestWithParam<FixedSizeListMergeCase> {};

TEST_P(FieldMergeFixedSizeList, MergesOnlyOneSizeOfOneItemType) {
  const auto& c = GetParam();
  Field mine = numbered(arrow::field("v", arrow::fixed_size_list(arrow::float32(), 4)));
  // merge works in place, so a copy is taken first: the expected message and the last check need
  // the state from before the call.
  const Field before = mine;
  const Field other = numbered(arrow::field("v", c.other));
  auto merged = mine.merge(other);
  if (c.merges) {
    ASSERT_OK(merged);
  } else {
    ASSERT_FALSE(merged.has_value()) << "merged " << c.other->ToString();
    EXPECT_EQ(merged.error().kind(), ErrorKind::Schema);
    EXPECT_EQ(merged.error().message(), "Attempt to merge incompatible fields: " +
                                            before.to_string() + " and " + other.to_string());
  }
  EXPECT_EQ(mine.logical_type, before.logical_type);
}

// The item's name and null flag do not count, which fits the logical type text
// `fixed_size_list:float:4`, where neither appears.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldMergeFixedSizeList,
    ::testing::Values(
        FixedSizeListMergeCase{"SameItems", arrow::fixed_size_list(arrow::float32(), 4), true},
        FixedSizeListMergeCase{
            "ItemOfAnotherNameNotNull",
            arrow::fixed_size_list(arrow::field("element", arrow::float32(), false), 4), true},
        FixedSizeListMergeCase{"HalfFloatItems", arrow::fixed_size_list(arrow::float16(), 4),
                               false},
        FixedSizeListMergeCase{"TextItems", arrow::fixed_size_list(arrow::utf8(), 4), false},
        FixedSizeListMergeCase{"AnotherSize", arrow::fixed_size_list(arrow::float32(), 8), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FieldMerge, StructsAppendMissingMembersWithTheOthersIds) {
  Field mine = numbered(struct_field("s", {i32("a"), i32("b")}));
  // `mine` has s=0, a=1, b=2 and `other` has s=30, b=31, c=32. The shared `b` keeps 2, and the
  // appended `c` brings 32 along without being renumbered.
  const Field other = numbered(struct_field("s", {i32("b"), i32("c")}), 30);
  ASSERT_OK(mine.merge(other));
  EXPECT_EQ(child_names(mine), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(mine.children[1].id, 2);
  EXPECT_EQ(mine.children[2].id, 32);
  EXPECT_EQ(mine.id, 0);
}

TEST(FieldMerge, KeepsWhatWasMergedBeforeAFailure) {
  Field mine = numbered(struct_field("s", {i32("a")}));
  // Members of `other` are taken in order: `n` is appended, then `a` fails as int32 against
  // string. Nothing is rolled back, so a caller who needs the old field after an error must keep a
  // copy.
  const Field other = numbered(struct_field("s", {i32("n"), arrow::field("a", arrow::utf8())}));
  EXPECT_FALSE(mine.merge(other).has_value());
  EXPECT_EQ(child_names(mine), (std::vector<std::string>{"a", "n"}));
}

TEST(FieldMerge, ListsMergeTheirItems) {
  Field mine =
      numbered(arrow::field("l", arrow::list(arrow::field("item", arrow::struct_({i32("a")})))));
  ASSERT_OK(mine.merge(
      numbered(arrow::field("l", arrow::list(arrow::field("item", arrow::struct_({i32("b")})))))));
  EXPECT_EQ(child_names(mine.children[0]), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace vrell_core::datatypes::field
