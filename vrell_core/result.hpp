#pragma once
// `vrell_core::Result<T>` (std::expected<T, Error>) and the two propagation macros of the engine.
//
// VRELL_TRY(expr): evaluates a Result<void> (or any Result<T> whose value is not needed); on
//   error returns the error from the enclosing function.
// VRELL_ASSIGN_OR_RETURN(lhs, expr): evaluates a Result<T>; on error returns the error,
//   otherwise moves the value into `lhs` (which may be a declaration such as `auto x`).
//
// Both keep the result in a temporary named with __COUNTER__ and return
// std::unexpected(std::move(tmp).error()) on failure. Warnings, as for Arrow's macro:
// - each expands to several statements: do not use them as the body of an unbraced if/else;
// - the operand's value is moved from, so it must not be used afterwards;
// - temporaries inside `expr` die at the end of the macro, so `lhs` must not bind a reference
//   to them.
// The operand must already hold an engine Error: foreign results are converted at the call site
// (vrell_arrow/status.hpp has VRELL_ARROW_TRY and VRELL_ARROW_ASSIGN_OR_RETURN for Arrow), so the
// recorded location is the caller's line. `.value()` is for tests only.

#include <expected>

#include "platform/result/try.hpp"
#include "vrell_core/error.hpp"

namespace vrell_core {

using error::Error;
using error::Here;

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace vrell_core

#define VRELL_TRY(expr) ZORV_TRY(expr)
#define VRELL_ASSIGN_OR_RETURN(lhs, expr) ZORV_ASSIGN_OR_RETURN(lhs, expr)
