// The Arrow adapter of vrell_arrow/status.hpp, tested here because it builds engine errors.
#include "vrell_arrow/status.hpp"

#include <gtest/gtest.h>

namespace vrell_arrow {
namespace {

using vrell_core::Result;
using vrell_core::error::ErrorKind;

// On a failed input the macro returns from this function with the converted error, so the division
// runs only on a value: 8 gives 4.
Result<int> half(arrow::Result<int> input) {
  VRELL_ARROW_ASSIGN_OR_RETURN(int v, std::move(input));
  return v / 2;
}

Result<void> check(const arrow::Status& status) {
  VRELL_ARROW_TRY(status);
  return {};
}

// The message keeps Arrow's own code prefix, and the location names this file because the macro is
// expanded here.
TEST(ArrowStatus, BecomesAnArrowErrorLocatedAtTheMacro) {
  auto r = half(arrow::Status::Invalid("no"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Arrow);
  EXPECT_EQ(r.error().message(), "Invalid: no");
  EXPECT_NE(r.error().location()->file.find("status_test.cpp"), std::string::npos);
  EXPECT_EQ(*half(8), 4);
  EXPECT_TRUE(check(arrow::Status::OK()).has_value());
  EXPECT_EQ(check(arrow::Status::IOError("x")).error().message(), "IOError: x");
}

// The first error's full text, location included, travels inside the status message. Converting
// back does not restore the kind `Arrow`: the result is `IO`, with the original text nested in it.
TEST(ArrowStatus, AQueryEngineRoundTripEndsAsIOWithBothLocations) {
  const vrell_core::Error arrow_error = to_error(arrow::Status::Invalid("bad cast"));
  const arrow::Status in_plan = to_query_status(arrow_error);
  EXPECT_NE(in_plan.message().find(arrow_error.to_string()), std::string::npos);
  const vrell_core::Error back = query_error_to_error(in_plan);
  EXPECT_EQ(back.kind(), ErrorKind::IO);
  const std::string text = back.to_string();
  EXPECT_EQ(text.rfind("VrellError(IO): ", 0), 0u);
  EXPECT_NE(
      text.find("VrellError(Arrow): Invalid: bad cast, " + arrow_error.location()->to_string()),
      std::string::npos);
  // The outer location must close the text, after the nested one.
  EXPECT_EQ(text.substr(text.size() - back.location()->to_string().size()),
            back.location()->to_string());
}

// A result keeps its value, while a bare status becomes a `Result<void>`.
TEST(ArrowStatus, ToResultConvertsBothShapes) {
  Result<int> ok = to_result(arrow::Result<int>(3));
  EXPECT_EQ(*ok, 3);
  Result<void> failed = to_result(arrow::Status::KeyError("k"));
  EXPECT_EQ(failed.error().kind(), ErrorKind::Arrow);
}

}  // namespace
}  // namespace vrell_arrow
