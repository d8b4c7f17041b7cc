/*
 * Checks that adding a column builds a new schema that keeps the old metadata, leaves the shared
 * constant schema as it was, and refuses a name already present.
 */
#include "vrell_arrow/schema.hpp"

#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>

namespace vrell_arrow::schema {
namespace {

const auto kSchema =
    arrow::schema({arrow::field("a", arrow::int32()), arrow::field("b", arrow::utf8())},
                  arrow::key_value_metadata({"k"}, {"v"}));

TEST(SchemaExt, AppendsAndInsertsWithoutChangingTheInput) {
  auto appended = *try_with_column(*kSchema, arrow::field("c", arrow::int64()));
  EXPECT_EQ(field_names(*appended), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(*appended->metadata()->Get("k"), "v");
  // Comparing shared pointers compares addresses, so this passes only when both schemas hold the
  // same field object.
  EXPECT_EQ(appended->field(0), kSchema->field(0));  // shared descriptors
  auto inserted = *try_with_column_at(*kSchema, 1, arrow::field("c", arrow::int64()));
  EXPECT_EQ(field_names(*inserted), (std::vector<std::string_view>{"a", "c", "b"}));
  EXPECT_EQ(kSchema->num_fields(), 2);
}

TEST(SchemaExt, RefusesDuplicatesWithTheSchemaInTheMessage) {
  // The new column differs in type (int64 against int32), so the matching name alone must cause
  // the refusal.
  auto result = try_with_column(*kSchema, arrow::field("a", arrow::int64()));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.status().message(),
            "Can not append column a on schema: Schema { fields: [a: int32, b: string], "
            "metadata: {k: v} }");
}

}  // namespace
}  // namespace vrell_arrow::schema
