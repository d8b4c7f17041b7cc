/*
 * Checks the early-return macros on a chain where use() calls two functions that fail with
 * LowError and itself fails with HighError.
 */
#include "platform/result/try.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

struct LowError {
  std::string text;
};

struct HighError {
  // Being implicit, this lets std::unexpected<LowError> turn into use()'s return type; the prefix
  // shows that the conversion ran.
  HighError(LowError low) : text("high: " + low.text) {}  // NOLINT: converting on purpose
  std::string text;
};

std::expected<std::unique_ptr<int>, LowError> make(bool ok) {
  if (!ok) return std::unexpected(LowError{"no value"});
  return std::make_unique<int>(7);
}

std::expected<void, LowError> check(bool ok) {
  if (!ok) return std::unexpected(LowError{"check failed"});
  return {};
}

std::expected<int, HighError> use(bool make_ok, bool check_ok) {
  ZORV_TRY(check(check_ok));
  // unique_ptr cannot be copied, so this compiles only if the macro moves the value out; 7 + 1
  // gives the 8 expected below.
  ZORV_ASSIGN_OR_RETURN(auto value, make(make_ok));
  return *value + 1;
}

TEST(TryMacros, PassesValuesThroughAndMovesOnlyTypes) {
  auto result = use(true, true);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 8);
}

TEST(TryMacros, ReturnsTheFirstErrorConvertedToTheCallersType) {
  auto failed_check = use(true, false);
  ASSERT_FALSE(failed_check.has_value());
  EXPECT_EQ(failed_check.error().text, "high: check failed");

  auto failed_make = use(false, true);
  ASSERT_FALSE(failed_make.has_value());
  EXPECT_EQ(failed_make.error().text, "high: no value");
}

}  // namespace
