#pragma once
// EXPECT_CODE(expr, code): the result failed with an embedding error of that code (prints the
// message otherwise).

#include <gtest/gtest.h>

#define EXPECT_CODE(expr, expected_code)                                           \
  do {                                                                             \
    const auto& zorv_r = (expr);                                                   \
    if (zorv_r.has_value()) {                                                      \
      ADD_FAILURE() << #expr << " succeeded, expected an error";                   \
    } else {                                                                       \
      EXPECT_EQ(zorv_r.error().code(), (expected_code)) << zorv_r.error().message(); \
    }                                                                              \
  } while (0)
