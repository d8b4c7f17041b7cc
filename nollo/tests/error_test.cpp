/*
 * Checks that contexts stack on an error outermost first, that another error type with a
 * to_string() converts into this one and keeps its text, and that a once-cell stays empty after a
 * failed initialisation and keeps its first value.
 */
#include "nollo/error.hpp"

#include <gtest/gtest.h>

#include "nollo/once_cell.hpp"
#include "platform/result/try.hpp"

namespace {

struct LowerError {
  std::string to_string() const { return "disk full"; }
};

nollo::Result<int> lower() { return std::unexpected(LowerError{}); }

nollo::Result<int> upper() {
  ZORV_ASSIGN_OR_RETURN(int value, lower());
  return value;
}

TEST(Error, ShortAndFullFormsFollowTheChain) {
  nollo::Error error = nollo::Error("root cause").context("middle").context("top");
  EXPECT_EQ(error.message(), "top");
  EXPECT_EQ(error.to_string(), "top: middle: root cause");
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->message(), "middle");
}

TEST(Error, LowerErrorsConvertThroughTry) {
  auto result = nollo::with_context(upper(), "Failed to save");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "Failed to save: disk full");
}

TEST(OnceCell, FailedInitialisationLeavesTheCellEmpty) {
  nollo::OnceCell<int> cell;
  auto failed = cell.get_or_try_init(
      []() -> nollo::Result<int> { return std::unexpected(nollo::Error("not yet")); });
  EXPECT_FALSE(failed.has_value());
  EXPECT_EQ(cell.get(), nullptr);

  int calls = 0;
  auto init = [&]() -> nollo::Result<int> {
    ++calls;
    return 42;
  };
  // The failed attempt left nothing behind, so the first call runs init and the second finds 42;
  // running init twice would make calls 2.
  ASSERT_EQ(**cell.get_or_try_init(init), 42);
  ASSERT_EQ(**cell.get_or_try_init(init), 42);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(cell.set(7));
}

}  // namespace
