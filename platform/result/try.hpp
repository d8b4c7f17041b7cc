#pragma once
// Early-return helpers for std::expected-based results, shaped like Arrow's
// ARROW_RETURN_NOT_OK / ARROW_ASSIGN_OR_RAISE.
//
// ZORV_TRY(expr): evaluates a Result<void> (or any expected); on error returns its error.
// ZORV_ASSIGN_OR_RETURN(lhs, expr): evaluates a Result<T>; on error returns its error, otherwise
// moves the value into `lhs` (which may be a declaration such as `auto x`).
//
// Warnings, as for Arrow's macro:
// - each expands to several statements: do not use them as the body of an unbraced if/else;
// - the operand's value is moved from, so it must not be used afterwards;
// - temporaries inside `expr` die at the end of the macro, so `lhs` must not bind a reference to them.
// The returned error converts to the enclosing function's error type through that type's
// converting constructor, which keeps the lower error as its cause.

#include <expected>
#include <utility>

#define ZORV_CONCAT_IMPL(a, b) a##b
#define ZORV_CONCAT(a, b) ZORV_CONCAT_IMPL(a, b)

#define ZORV_TRY_IMPL(tmp, expr)                          \
  auto&& tmp = (expr);                                    \
  if (!tmp.has_value()) [[unlikely]] {                    \
    return ::std::unexpected(::std::move(tmp).error());   \
  }

#define ZORV_TRY(expr) ZORV_TRY_IMPL(ZORV_CONCAT(zorv_try_, __COUNTER__), expr)

#define ZORV_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)        \
  auto&& tmp = (expr);                                    \
  if (!tmp.has_value()) [[unlikely]] {                    \
    return ::std::unexpected(::std::move(tmp).error());   \
  }                                                       \
  lhs = ::std::move(*tmp);

#define ZORV_ASSIGN_OR_RETURN(lhs, expr) \
  ZORV_ASSIGN_OR_RETURN_IMPL(ZORV_CONCAT(zorv_assign_, __COUNTER__), lhs, expr)
