#pragma once
// `vrell_linalg::ArrowError`: the error value of the linear-algebra code. It mirrors the Arrow
// error kinds this code raises (invalid argument, compute, schema, cast) and carries errors of the
// Arrow C++ library itself unchanged. Its text form puts the kind's prefix before the message
// ("Invalid argument error: ...", "Compute error: ...", "Schema error: ...", "Cast error: ...");
// an Arrow library error prints as the library's status text.
//
// Engine code converts it with to_engine_error() into the engine's Arrow kind, whose message is
// that text form.
//
// Thread-safety: plain values.

#include <arrow/result.h>
#include <arrow/status.h>

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "vrell_core/result.hpp"

namespace vrell_linalg {

enum class ArrowErrorKind : std::uint8_t { InvalidArgument, Compute, Schema, Cast, Library };

class [[nodiscard]] ArrowError {
 public:
  static ArrowError invalid_argument(std::string message) {
    return {ArrowErrorKind::InvalidArgument, std::move(message)};
  }
  static ArrowError compute(std::string message) {
    return {ArrowErrorKind::Compute, std::move(message)};
  }
  static ArrowError schema(std::string message) {
    return {ArrowErrorKind::Schema, std::move(message)};
  }
  static ArrowError cast(std::string message) { return {ArrowErrorKind::Cast, std::move(message)}; }
  /// An error of the Arrow library; its message is the status's text.
  static ArrowError from_status(const arrow::Status& status) {
    return {ArrowErrorKind::Library, status.ToString()};
  }

  ArrowErrorKind kind() const { return kind_; }
  /// The message without the kind's prefix.
  const std::string& message() const { return message_; }
  /// The kind's prefix followed by the message.
  std::string to_string() const;

 private:
  ArrowError(ArrowErrorKind kind, std::string message)
      : kind_(kind), message_(std::move(message)) {}

  ArrowErrorKind kind_;
  std::string message_;
};

template <typename T>
using ArrowResult = std::expected<T, ArrowError>;

/// The engine error of kind Arrow whose message is the error's text form.
vrell_core::Error to_engine_error(const ArrowError& error,
                                  vrell_core::error::Here loc = vrell_core::error::Here::current());

/// An ArrowResult as an engine result, the error converted by to_engine_error at the caller's line.
template <typename T>
[[nodiscard]] std::expected<T, vrell_core::Error> to_engine_result(
    ArrowResult<T> result, vrell_core::error::Here loc = vrell_core::error::Here::current()) {
  if (result.has_value()) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(to_engine_error(result.error(), loc));
}

inline const arrow::Status& linalg_status_of(const arrow::Status& status) { return status; }
template <typename T>
const arrow::Status& linalg_status_of(const arrow::Result<T>& result) {
  return result.status();
}

}  // namespace vrell_linalg

/// VRELL_LINALG_TRY_STATUS(expr): an arrow::Status or arrow::Result operand that fails returns
/// ArrowError::from_status. VRELL_LINALG_ASSIGN_OR_RETURN(lhs, expr): the same for an
/// arrow::Result whose value is moved into lhs. The warnings of VRELL_TRY apply (several
/// statements, the operand is moved from, temporaries die at the end).
#define VRELL_LINALG_TRY_STATUS_IMPL(tmp, expr)                                          \
  auto&& tmp = (expr);                                                                   \
  if (!tmp.ok()) [[unlikely]] {                                                          \
    return ::std::unexpected(                                                            \
        ::vrell_linalg::ArrowError::from_status(::vrell_linalg::linalg_status_of(tmp))); \
  }

#define VRELL_LINALG_TRY_STATUS(expr) \
  VRELL_LINALG_TRY_STATUS_IMPL(ZORV_CONCAT(vrell_linalg_try_, __COUNTER__), expr)

#define VRELL_LINALG_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                           \
  auto&& tmp = (expr);                                                               \
  if (!tmp.ok()) [[unlikely]] {                                                      \
    return ::std::unexpected(::vrell_linalg::ArrowError::from_status(tmp.status())); \
  }                                                                                  \
  lhs = ::std::move(tmp).MoveValueUnsafe();

#define VRELL_LINALG_ASSIGN_OR_RETURN(lhs, expr) \
  VRELL_LINALG_ASSIGN_OR_RETURN_IMPL(ZORV_CONCAT(vrell_linalg_assign_, __COUNTER__), lhs, expr)
