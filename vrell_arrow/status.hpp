#pragma once
// Adapter between Arrow statuses and the engine error, used right at the call site.
//
// - to_error(status): an Arrow library error becomes the Arrow kind, message = the status's text.
// - query_error_to_error(status): an error of the query engine (compute kernels, plans) becomes
//   the IO kind, message = the status's text.
// - to_query_status(error): an engine error travels inside query-engine code as an Arrow status
//   holding the engine error's complete text; the engine error itself is dropped.
// - VRELL_ARROW_TRY(expr) / VRELL_ARROW_ASSIGN_OR_RETURN(lhs, expr): like VRELL_TRY and
//   VRELL_ASSIGN_OR_RETURN for an arrow::Status or arrow::Result<T> operand; the error becomes
//   an Arrow-kind engine error located at the macro's line. The same warnings apply (several
//   statements, the operand is moved from, temporaries die at the end).
//
// Header-only, so that the vrell_arrow library itself needs nothing but Arrow; users link
// vrell_core.

#include <arrow/result.h>
#include <arrow/status.h>

#include <source_location>
#include <utility>

#include "vrell_core/result.hpp"

namespace vrell_arrow {

inline vrell_core::Error to_error(const arrow::Status& status,
                                  std::source_location loc = std::source_location::current()) {
  return vrell_core::Error::arrow(status.ToString(), loc);
}

inline vrell_core::Error query_error_to_error(
    const arrow::Status& status, std::source_location loc = std::source_location::current()) {
  return vrell_core::Error::io(status.ToString(), loc);
}

/// The status that carries `error` through query-engine code.
inline arrow::Status to_query_status(const vrell_core::Error& error) {
  return arrow::Status::UnknownError(error.to_string());
}

/// Result<void> of a status, its error located at the caller's line.
[[nodiscard]] inline vrell_core::Result<void> to_result(
    const arrow::Status& status, std::source_location loc = std::source_location::current()) {
  if (status.ok()) return {};
  return std::unexpected(to_error(status, loc));
}

/// Result<T> of an arrow::Result<T>, its error located at the caller's line.
template <typename T>
[[nodiscard]] vrell_core::Result<T> to_result(
    arrow::Result<T> result, std::source_location loc = std::source_location::current()) {
  if (result.ok()) return std::move(result).MoveValueUnsafe();
  return std::unexpected(to_error(result.status(), loc));
}

inline const arrow::Status& status_of(const arrow::Status& status) { return status; }
template <typename T>
const arrow::Status& status_of(const arrow::Result<T>& result) {
  return result.status();
}

}  // namespace vrell_arrow

#define VRELL_ARROW_TRY_IMPL(tmp, expr)                                                   \
  auto&& tmp = (expr);                                                                    \
  if (!tmp.ok()) [[unlikely]] {                                                           \
    return ::std::unexpected(::vrell_arrow::to_error(::vrell_arrow::status_of(tmp),       \
                                                     ::std::source_location::current())); \
  }

#define VRELL_ARROW_TRY(expr) VRELL_ARROW_TRY_IMPL(ZORV_CONCAT(vrell_arrow_try_, __COUNTER__), expr)

#define VRELL_ARROW_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                          \
  auto&& tmp = (expr);                                                             \
  if (!tmp.ok()) [[unlikely]] {                                                    \
    return ::std::unexpected(                                                      \
        ::vrell_arrow::to_error(tmp.status(), ::std::source_location::current())); \
  }                                                                                \
  lhs = ::std::move(tmp).MoveValueUnsafe();

#define VRELL_ARROW_ASSIGN_OR_RETURN(lhs, expr) \
  VRELL_ARROW_ASSIGN_OR_RETURN_IMPL(ZORV_CONCAT(vrell_arrow_assign_, __COUNTER__), lhs, expr)
