/*
 * Checks the shared helpers for table names, vector column choice, store wrapper patching and
 * interval texts. The first two run from case tables, where each case carries its input and the
 * exact text expected back, so a reworded message fails here. The patching tests pass one wrapper
 * object through the helpers and compare pointers, which shows that the very same object arrives
 * in the parameters.
 */
#include "vrelldb/utils.hpp"

#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"

namespace vrelldb::utils {
namespace {

struct NameCase {
  std::string label;
  std::string name;
  std::optional<std::string> reason;  // none: valid
};

class TableNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(TableNameTest, Validates) {
  const auto result = validate_table_name(GetParam().name);
  // Valid names end here; the checks below read the error, which exists only on failure.
  if (!GetParam().reason) {
    EXPECT_TRUE(result.has_value());
    return;
  }
  ASSERT_FALSE(result.has_value());
  // The typed lookup yields a pointer, so it is checked for null before the name and reason are
  // read through it.
  const auto* k = result.error().get<error::kind::InvalidTableName>();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->name, GetParam().name);
  EXPECT_EQ(k->reason, *GetParam().reason);
}

const std::string kChars =
    "Table names can only contain alphanumeric characters, underscores, hyphens, and periods";

// Periods are allowed, so "../x" is refused for its slash. The last name ends in a two-byte UTF-8
// letter; the check goes byte by byte and stops at the first of the two.
INSTANTIATE_TEST_SUITE_P(
    Names, TableNameTest,
    ::testing::Values(NameCase{"Mixed", "my-table_1.b", std::nullopt},
                      NameCase{"Empty", "", "Table names cannot be empty strings"},
                      NameCase{"Space", "my table", kChars}, NameCase{"Slash", "a/b", kChars},
                      NameCase{"DotDot", "../x", kChars},
                      NameCase{"NonAscii", "t\xc3\xa9", kChars}),
    [](const auto& info) { return info.param.label; });

std::shared_ptr<::arrow::Field> vec(const std::string& name, int dim,
                                    std::shared_ptr<::arrow::DataType> item = ::arrow::float32()) {
  return ::arrow::field(name, ::arrow::fixed_size_list(item, dim));
}

struct ColumnCase {
  std::string label;
  std::vector<std::shared_ptr<::arrow::Field>> fields;
  std::optional<std::int32_t> dim;
  // One string serves both outcomes because the test folds the result into text: the column name
  // on success, the error's display text otherwise.
  std::string expected;  // the name, or the Schema error's display text
};

class DefaultVectorColumnTest : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(DefaultVectorColumnTest, Chooses) {
  const auto got = default_vector_column(::arrow::Schema(GetParam().fields), GetParam().dim);
  EXPECT_EQ(got ? *got : got.error().to_string(), GetParam().expected);
}

// A given size can settle what would be ambiguous: of "a" (384) and "b" (768), 768 leaves only
// "b". It can also rule out the sole candidate, as 512 does against 384. The half and double case
// shows that item types other than float32 count as vectors, while the int32 list is passed over
// whatever its size.
INSTANTIATE_TEST_SUITE_P(
    Schemas, DefaultVectorColumnTest,
    ::testing::Values(
        ColumnCase{"One",
                   {::arrow::field("id", ::arrow::int64()), vec("vector", 384)},
                   std::nullopt,
                   "vector"},
        ColumnCase{"OneOfDim", {vec("vector", 384)}, 384, "vector"},
        ColumnCase{"WrongDim",
                   {vec("vector", 384)},
                   512,
                   "Schema Error: No vector column found to create index"},
        ColumnCase{"Two",
                   {vec("a", 384), vec("b", 768)},
                   std::nullopt,
                   "Schema Error: More than one vector columns found, please specify which column "
                   "to create index: [\"a\", \"b\"]"},
        ColumnCase{"TwoByDim", {vec("a", 384), vec("b", 768)}, 768, "b"},
        ColumnCase{"HalfAndDouble",
                   {vec("h", 8, ::arrow::float16()), vec("d", 4, ::arrow::float64())},
                   4,
                   "d"},
        ColumnCase{"IntegerListIsNoVector",
                   {vec("i", 4, ::arrow::int32())},
                   std::nullopt,
                   "Schema Error: No vector column found to create index"}),
    [](const auto& info) { return info.param.label; });

// Hands the store back unchanged, since the patching tests only need an object whose identity they
// can compare.
class NamedWrapper final : public vrell_io::object_store::WrappingObjectStore {
 public:
  std::string debug() const override { return "NamedWrapper"; }
  vrell_io::client::StorePtr wrap(vrell_io::client::StorePtr original) override { return original; }
};

TEST(PatchTest, AbsentParametersGetTheDefaultsAndTheWrapper) {
  auto wrapper = std::make_shared<NamedWrapper>();
  ASSERT_OK_AND_ASSIGN(auto params, patch_store_params(std::nullopt, wrapper));
  EXPECT_EQ(params.store_wrapper, wrapper);
  EXPECT_EQ(params.block_size, std::nullopt);
}

TEST(PatchTest, ASecondWrapperIsRefused) {
  auto wrapper = std::make_shared<NamedWrapper>();
  ASSERT_OK_AND_ASSIGN(auto read, patch_read_params({}, wrapper));
  // The same wrapper is passed again and still refused: what counts is that one is set, not
  // whether the two differ.
  const auto again = patch_read_params(std::move(read), wrapper);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), error::ErrorKind::Other);
  EXPECT_EQ(again.error().to_string(), "can not patch param because object store is already set");
  ASSERT_OK_AND_ASSIGN(auto write, patch_write_params({}, wrapper));
  ASSERT_TRUE(write.store_params.has_value());
  EXPECT_EQ(write.store_params->store_wrapper, wrapper);
}

TEST(IntervalTextTest, ShortestSeconds) {
  using namespace std::chrono_literals;
  EXPECT_EQ(interval_text(std::nullopt), "None");
  EXPECT_EQ(interval_text(5s), "5s");
  EXPECT_EQ(interval_text(250ms), "0.25s");
  // A zero interval is a value of its own and must not read as "None".
  EXPECT_EQ(interval_text(0s), "0s");
}

}  // namespace
}  // namespace vrelldb::utils
