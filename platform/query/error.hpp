#pragma once
// The query engine's error value: a kind and a message. The text form puts the kind's prefix
// before the message ("Execution error: ..."); callers that wrap an error into another keep the
// inner error's text form as their message.
//
// Arrow statuses become errors of the Arrow kind where they are returned (from_status and the
// QUERY_ARROW_* macros below, which behave like ZORV_TRY / ZORV_ASSIGN_OR_RETURN).
//
// Thread-safety: a plain value.

#include <arrow/result.h>
#include <arrow/status.h>

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "platform/result/try.hpp"

namespace platform::query {

enum class ErrorKind : std::uint8_t {
  kArrow,               ///< an Arrow library error
  kExecution,           ///< a failure while a plan runs
  kInternal,            ///< a broken assumption inside the engine or a node
  kPlan,                ///< a plan or expression that cannot be built
  kConfiguration,       ///< inconsistent node or session options
  kNotImplemented,      ///< a valid request the engine does not support
  kSchema,              ///< a column or field that does not exist
  kResourcesExhausted,  ///< the memory pool refused a reservation
  kExternal,            ///< an error of another layer, carried as text
  kIo,                  ///< a file of the engine (spill files) could not be used
};

class Error {
 public:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static Error arrow(std::string m) { return {ErrorKind::kArrow, std::move(m)}; }
  static Error execution(std::string m) { return {ErrorKind::kExecution, std::move(m)}; }
  static Error internal(std::string m) { return {ErrorKind::kInternal, std::move(m)}; }
  static Error plan(std::string m) { return {ErrorKind::kPlan, std::move(m)}; }
  static Error configuration(std::string m) { return {ErrorKind::kConfiguration, std::move(m)}; }
  static Error not_implemented(std::string m) { return {ErrorKind::kNotImplemented, std::move(m)}; }
  static Error schema(std::string m) { return {ErrorKind::kSchema, std::move(m)}; }
  static Error resources_exhausted(std::string m) {
    return {ErrorKind::kResourcesExhausted, std::move(m)};
  }
  static Error external(std::string m) { return {ErrorKind::kExternal, std::move(m)}; }
  static Error io(std::string m) { return {ErrorKind::kIo, std::move(m)}; }

  ErrorKind kind() const { return kind_; }
  ErrorKind code() const { return kind_; }
  const std::string& message() const { return message_; }
  /// The kind's prefix and the message: "Execution error: <message>", "Arrow error: ...",
  /// "Internal error: ...", "Planning error: ...", "Configuration error: ...",
  /// "Not implemented: ...", "Schema error: ...", "Resources exhausted: ...",
  /// "External error: ...", "IO error: ...".
  std::string to_string() const;
  /// `Execution("<message>")`: the kind and the quoted message.
  std::string debug() const;

 private:
  ErrorKind kind_;
  std::string message_;
};

template <typename T>
using Result = std::expected<T, Error>;

/// An Arrow status as an error: the engine error it carries when it was made by to_status(),
/// else an error of the Arrow kind with the status's text form. Requires: !status.ok().
Error from_status(const arrow::Status& status);

/// A status carrying `error` through Arrow code (a kernel of the engine's own functions), so that
/// from_status() gives it back unchanged.
arrow::Status to_status(const Error& error);

/// Result<void> of a status.
[[nodiscard]] inline Result<void> to_result(const arrow::Status& status) {
  if (status.ok()) return {};
  return std::unexpected(from_status(status));
}

/// Result<T> of an arrow::Result<T>.
template <typename T>
[[nodiscard]] Result<T> to_result(arrow::Result<T> result) {
  if (result.ok()) return std::move(result).MoveValueUnsafe();
  return std::unexpected(from_status(result.status()));
}

}  // namespace platform::query

#define QUERY_ARROW_TRY(expr) ZORV_TRY(::platform::query::to_result(expr))
#define QUERY_ARROW_ASSIGN_OR_RETURN(lhs, expr) \
  ZORV_ASSIGN_OR_RETURN(lhs, ::platform::query::to_result(expr))
