#pragma once
// Copyable forms of one outcome, for handing it to several consumers (shared streams, shared
// prerequisites).
//
// CloneableError holds exactly one Error. Copying it never duplicates the held error: the copy
// holds a new Cloned error whose message is the held error's complete text (its location
// included), whose location is where the copy was made and whose condition is the held one.
// Copies of copies nest.
//
// CloneableResult<T> holds a T or a CloneableError. Copying copies the value by T's own copy (an
// Arrow record batch shares its schema and columns) or the error as above, recording the one
// fixed location of the copy operation.
//
// Thread-safety: plain values; safe to move across threads and read from several threads.

#include <source_location>
#include <type_traits>
#include <utility>

#include "vrell_core/error.hpp"
#include "vrell_core/result.hpp"

namespace vrell_core::error {

class CloneableError {
 public:
  explicit CloneableError(Error error) : error_(std::move(error)) {}

  /// The copy: a Cloned error located at the line that copies, with the held error's condition.
  CloneableError(const CloneableError& other, Here loc = Here::current())
      : error_(copy_of(other.error_, loc)) {}
  CloneableError& operator=(const CloneableError& other) {
    if (this != &other) error_ = copy_of(other.error_, Here::current());
    return *this;
  }
  CloneableError(CloneableError&&) noexcept = default;
  CloneableError& operator=(CloneableError&&) noexcept = default;

  /// An explicit copy located at the caller's line.
  CloneableError clone(Here loc = Here::current()) const { return CloneableError(*this, loc); }

  const Error& error() const { return error_; }
  Error into_error() && { return std::move(error_); }
  std::string to_string() const { return error_.to_string(); }

 private:
  static Error copy_of(const Error& held, Here loc) {
    return Error::cloned(held.to_string(), loc).with_condition(held.condition());
  }

  Error error_;
};

template <typename T>
class CloneableResult {
 public:
  /// Wraps a result; an error is wrapped as it is, not copied.
  CloneableResult(Result<T> result)  // NOLINT: converting on purpose
      : inner_(wrap(std::move(result))) {}

  CloneableResult(const CloneableResult& other) : inner_(copy(other.inner_)) {}
  CloneableResult& operator=(const CloneableResult& other) {
    if (this != &other) inner_ = copy(other.inner_);
    return *this;
  }
  CloneableResult(CloneableResult&&) noexcept = default;
  CloneableResult& operator=(CloneableResult&&) noexcept = default;

  bool has_value() const { return inner_.has_value(); }
  explicit operator bool() const { return has_value(); }
  /// Requires: has_value().
  const T& value() const& { return *inner_; }
  const T& operator*() const& { return *inner_; }
  const T* operator->() const { return &*inner_; }
  /// Requires: !has_value().
  const CloneableError& error() const { return inner_.error(); }

  /// Back to a plain result, unwrapping the CloneableError.
  [[nodiscard]] Result<T> into_result() && {
    if (inner_.has_value()) return std::move(*inner_);
    return std::unexpected(std::move(inner_).error().into_error());
  }

 private:
  using Inner = std::expected<T, CloneableError>;

  static Inner wrap(Result<T> result) {
    if (result.has_value()) return Inner(std::move(*result));
    return Inner(std::unexpect, CloneableError(std::move(result).error()));
  }

  static Inner copy(const Inner& other) {
    if (other.has_value()) return Inner(*other);
    return Inner(std::unexpect, other.error().clone());
  }

  Inner inner_;
};

}  // namespace vrell_core::error

namespace vrell_core {
using error::CloneableError;
using error::CloneableResult;
}  // namespace vrell_core
