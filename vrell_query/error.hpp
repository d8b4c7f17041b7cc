#pragma once
// Errors crossing between the engine and the query engine:
// - a query-engine error entering engine code becomes an engine error of the IO kind whose
//   message is the query-engine error's display text, located at the conversion;
// - an engine error handed to the query engine becomes its Execution error whose message is the
//   engine error's display text (which ends with the source position).
// VRELL_QUERY_TRY / VRELL_QUERY_ASSIGN_OR_RETURN do the first for a platform::query::Result
// operand (same warnings as VRELL_TRY).
//
// Thread-safety: pure functions.

#include <source_location>

#include "platform/query/error.hpp"
#include "vrell_core/result.hpp"

namespace vrell_query {

inline vrell_core::Error from_query_error(
    const platform::query::Error& error,
    std::source_location loc = std::source_location::current()) {
  return vrell_core::Error::io(error.to_string(), loc);
}

inline platform::query::Error to_query_error(const vrell_core::Error& error) {
  return platform::query::Error::execution(error.to_string());
}

/// An engine result as a query-engine result.
template <typename T>
platform::query::Result<T> to_query_result(vrell_core::Result<T> result) {
  if (result.has_value()) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(to_query_error(result.error()));
}

/// A query-engine result as an engine result, located at the caller's line.
template <typename T>
vrell_core::Result<T> from_query_result(
    platform::query::Result<T> result, std::source_location loc = std::source_location::current()) {
  if (result.has_value()) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(from_query_error(result.error(), loc));
}

}  // namespace vrell_query

#define VRELL_QUERY_TRY(expr) VRELL_TRY(::vrell_query::from_query_result(expr))
#define VRELL_QUERY_ASSIGN_OR_RETURN(lhs, expr) \
  VRELL_ASSIGN_OR_RETURN(lhs, ::vrell_query::from_query_result(expr))
