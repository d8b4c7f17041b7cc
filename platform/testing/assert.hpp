/*
 * Turns a failed result into a readable test failure. The macros evaluate their expression once,
 * check has_value() and stream text from describe_result() or describe_error(), which settles at
 * compile time how an error type can be printed. The ASSERT_ forms leave the calling function on
 * failure, while the EXPECT_ forms let it go on.
 */
#pragma once
// Test assertions for std::expected-based results. On failure they print the error through
// describe_error(), which uses the error's to_string(), message() or a fmt formatter.

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform::testing {

// The first form that compiles for E wins, so an error offering both to_string() and message()
// prints the former.
template <typename E>
std::string describe_error(const E& error) {
  if constexpr (requires { { error.to_string() } -> std::convertible_to<std::string>; }) {
    return error.to_string();
  } else if constexpr (requires { { error.message() } -> std::convertible_to<std::string>; }) {
    return std::string(error.message());
  } else if constexpr (requires { fmt::format("{}", error); }) {
    // Tried ahead of the enum branch, so an enum with its own formatter prints that text and not a
    // number.
    return fmt::format("{}", error);
  } else if constexpr (std::is_enum_v<E>) {
    // An enum without a formatter still shows its underlying value: an enumerator equal to 3
    // prints "3".
    return std::to_string(static_cast<long long>(error));
  } else {
    return "<error>";
  }
}

// The error's code() or, failing that, its kind(). The choice must happen inside a template: in
// the macro's plain function body both branches of an if constexpr would be compiled.
template <typename E>
auto error_code(const E& error) {
  if constexpr (requires { error.code(); }) {
    return error.code();
  } else {
    return error.kind();
  }
}

// The has_value() test has to come first, because error() on a std::expected that holds a value is
// undefined.
template <typename R>
std::string describe_result(const R& result) {
  return result.has_value() ? std::string("ok") : describe_error(result.error());
}

}  // namespace platform::testing

// The ## operator pastes its operands unexpanded, so the second level is needed to turn
// __COUNTER__ into a number before it is joined.
#define ZORV_TEST_CONCAT_IMPL(a, b) a##b
#define ZORV_TEST_CONCAT(a, b) ZORV_TEST_CONCAT_IMPL(a, b)

// ASSERT_TRUE executes a plain return on failure, so this works only in functions returning void.
// The const reference keeps a temporary result alive until the message is built, and do/while
// makes the expansion a single statement.
#define ASSERT_OK(expr)                                                            \
  do {                                                                             \
    const auto& zorv_r = (expr);                                                   \
    ASSERT_TRUE(zorv_r.has_value()) << #expr << " failed: "                        \
                                    << ::platform::testing::describe_result(zorv_r); \
  } while (0)

// Execution continues after a failure, so code below it must not assume that the result holds a
// value.
#define EXPECT_OK(expr)                                                            \
  do {                                                                             \
    const auto& zorv_r = (expr);                                                   \
    EXPECT_TRUE(zorv_r.has_value()) << #expr << " failed: "                        \
                                    << ::platform::testing::describe_result(zorv_r); \
  } while (0)

// Not wrapped in do/while, because lhs may declare a variable that has to stay visible afterwards;
// the expansion is several statements and needs braces under an if. Taking the name as a parameter
// makes every use of tmp mean the same variable.
#define ASSERT_OK_AND_ASSIGN_IMPL(tmp, lhs, expr)                                  \
  auto tmp = (expr);                                                               \
  ASSERT_TRUE(tmp.has_value()) << #expr << " failed: "                             \
                               << ::platform::testing::describe_result(tmp);       \
  lhs = std::move(*tmp);

// __COUNTER__ gives each use a fresh name, so several can share a scope. A comma in lhs outside
// parentheses, as in a structured binding, would split the macro argument.
#define ASSERT_OK_AND_ASSIGN(lhs, expr) \
  ASSERT_OK_AND_ASSIGN_IMPL(ZORV_TEST_CONCAT(zorv_test_, __COUNTER__), lhs, expr)

// EXPECT_ERROR_CODE(expr, code): the result failed and its error's code() (or kind()) equals code.
#define EXPECT_ERROR_CODE(expr, expected_code)                                     \
  do {                                                                             \
    const auto& zorv_r = (expr);                                                   \
    if (zorv_r.has_value()) {                                                      \
      ADD_FAILURE() << #expr << " succeeded, expected an error";                   \
    } else {                                                                       \
      const auto& zorv_e = zorv_r.error();                                         \
      EXPECT_EQ(::platform::testing::error_code(zorv_e), (expected_code))          \
          << ::platform::testing::describe_error(zorv_e);                          \
    }                                                                              \
  } while (0)

// EXPECT_ERROR_CONTAINS(expr, text): the result failed and its description contains text.
#define EXPECT_ERROR_CONTAINS(expr, text)                                          \
  do {                                                                             \
    const auto& zorv_r = (expr);                                                   \
    if (zorv_r.has_value()) {                                                      \
      ADD_FAILURE() << #expr << " succeeded, expected an error containing " << (text); \
    } else {                                                                       \
      EXPECT_THAT(::platform::testing::describe_error(zorv_r.error()),             \
                  ::testing::HasSubstr(text));                                     \
    }                                                                              \
  } while (0)
