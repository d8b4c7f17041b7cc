/*
 * Pins the texts and the structure of the interface's `Error`. Callers can see an error as display
 * text, as a short description, as debug text, or through its kind, its engine error and its
 * source, and the tests keep these views apart. Errors are built directly by their factory
 * functions or by conversion from an engine error, so no database is needed. The exact strings are
 * part of what is tested: rewording a message means changing its case here.
 */
#include "vrelldb/error.hpp"

#include <gtest/gtest.h>

#include "vrell/dataset/removed_version.hpp"

namespace vrelldb::error {
namespace {

// `make` is a plain function pointer, so the lambdas in the table cannot capture anything; each
// error is built inside the test that checks it. `display` carries the details of the error,
// `description` only its variant.
struct TextCase {
  std::string label;
  Error (*make)();
  std::string display;
  std::string description;
};

class ErrorTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorTextTest, DisplayAndDescription) {
  const Error e = GetParam().make();
  EXPECT_EQ(e.to_string(), GetParam().display);
  EXPECT_EQ(e.description(), GetParam().description);
}

// The label becomes part of the test's name, so a new case needs a label that is unique here and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Variants, ErrorTextTest,
    ::testing::Values(
        TextCase{"InvalidTableName", [] { return Error::invalid_table_name("a b", "why"); },
                 "Invalid table name (\"a b\"): why", "Error :: InvalidTableName"},
        TextCase{"InvalidTableNameEmpty", [] { return Error::invalid_table_name("", "why"); },
                 "Invalid table name (\"\"): why", "Error :: InvalidTableName"},
        TextCase{"InvalidInput", [] { return Error::invalid_input("bad"); }, "Invalid input, bad",
                 "Error :: InvalidInput"},
        TextCase{"TableNotFound", [] { return Error::table_not_found("t"); },
                 "Table 't' was not found", "Error :: TableNotFound"},
        TextCase{"TableAlreadyExists", [] { return Error::table_already_exists("vectordb"); },
                 "Table 'vectordb' already exists", "Error :: TableAlreadyExists"},
        TextCase{"CreateDir",
                 [] {
                   // The text after the path is the message of the error code itself, without its
                   // number or category.
                   return Error::create_dir("/x",
                                            std::make_error_code(std::errc::permission_denied));
                 },
                 "Unable to created vrell dataset at /x: Permission denied", "Error :: CreateDir"},
        TextCase{"Schema", [] { return Error::schema("s"); }, "Schema Error: s", "Error :: Schema"},
        TextCase{"Runtime", [] { return Error::runtime("r"); }, "Runtime error: r",
                 "Error :: Runtime"},
        TextCase{"Http", [] { return Error::http("h"); }, "Http error: h", "Error :: Http"},
        TextCase{"Arrow", [] { return Error::from_arrow(arrow::Status::Invalid("x")); },
                 "Arrow error: Invalid: x", "Error :: Arrow"},
        TextCase{"NotSupported", [] { return Error::not_supported("not yet implemented"); },
                 "VrellDBError: not supported: not yet implemented", "Error :: NotSupported"},
        TextCase{"OtherWithSource",
                 [] {
                   // The cause is given but must not show up in the display text, which stays
                   // `only this`.
                   return Error::other("only this",
                                       vrell_core::error::BoxedError::message("cause"));
                 },
                 "only this", "Error :: Other"}),
    [](const auto& info) { return info.param.label; });

TEST(ErrorTest, EngineErrorsTravelWhole) {
  const auto engine = vrell_core::error::Error::io("disk gone");
  const std::string engine_text = engine.to_string();
  // Copy-initialisation, so this compiles only while an engine error converts to `Error`
  // implicitly.
  const Error e = vrell_core::error::Error::io("disk gone");
  EXPECT_EQ(e.kind(), ErrorKind::Vrell);
  EXPECT_EQ(e.description(), "Error :: Vrell");
  // The wrapped engine error stays reachable with its own kind, so callers can branch on `IO`
  // without parsing text.
  ASSERT_NE(e.engine(), nullptr);
  EXPECT_EQ(e.engine()->kind(), vrell_core::error::ErrorKind::IO);
  EXPECT_TRUE(e.to_string().starts_with("vrell error: ")) << e.to_string();
  EXPECT_NE(e.to_string().find("disk gone"), std::string::npos);
  EXPECT_TRUE(e.source_text().has_value());
}

// A search tries again on the newest version when its engine error, wrapped by the interface,
// carries the removed-version condition, whatever its words.
TEST(ErrorTest, AVersionRemovedWhileReadIsToldByTheEngineErrorsCondition) {
  using vrell_core::error::Condition;
  EXPECT_TRUE(version_removed_while_read(Error(vrell::dataset::removed_version_error(4))));
  // Here the engine error sits in an object-store error and has other words, so the check has to
  // look inside that wrapper too and rely on the condition alone.
  EXPECT_TRUE(version_removed_while_read(Error::object_store(
      vrell_core::error::Error::io("reworded").with_condition(Condition::kVersionRemoved))));
  // The reverse case: exactly the right words but no condition. A check that compared messages
  // would wrongly answer true, here and for the plain `other` error below.
  EXPECT_FALSE(version_removed_while_read(
      Error(vrell_core::error::Error::io(vrell::dataset::removed_version_message(4)))));
  EXPECT_FALSE(version_removed_while_read(Error::other(vrell::dataset::removed_version_message(4))));
}

TEST(ErrorTest, OtherShowsOnlyItsMessageButKeepsItsCause) {
  const Error e = Error::other("outer", vrell_core::error::BoxedError::message("inner"));
  EXPECT_EQ(e.to_string(), "outer");
  EXPECT_EQ(e.source_text(), "inner");
  // Without a cause the result is an empty optional, not an empty string, so callers can tell the
  // two apart.
  EXPECT_EQ(Error::other("alone").source_text(), std::nullopt);
  EXPECT_EQ(Error::table_not_found("x").source_text(), std::nullopt);
}

// Debug text quotes string values and names each field, unlike the display text.
TEST(ErrorTest, DebugNamesTheVariantAndItsFields) {
  EXPECT_EQ(Error::invalid_table_name("a", "b").debug(),
            "InvalidTableName { name: \"a\", reason: \"b\" }");
  EXPECT_EQ(Error::table_not_found("t").debug(), "TableNotFound { name: \"t\" }");
}

}  // namespace
}  // namespace vrelldb::error
