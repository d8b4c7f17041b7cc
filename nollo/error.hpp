#pragma once
// The application's error value: a message and an optional chain of causes. The short form is
// the message alone; the full form adds the causes ("context: cause: root cause"). Adding
// context wraps an error, the context becoming the new message.
//
// Any lower layer's error that has to_string() or message() converts implicitly (keeping its
// text as the message), so ZORV_TRY works across the boundary.

#include <concepts>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace nollo {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  template <typename E>
    requires(!std::same_as<std::remove_cvref_t<E>, Error> &&
             requires(const E& e) { { e.to_string() } -> std::convertible_to<std::string>; })
  Error(const E& lower) : message_(lower.to_string()) {}  // NOLINT: converting on purpose

  template <typename E>
    requires(!std::same_as<std::remove_cvref_t<E>, Error> &&
             !requires(const E& e) { e.to_string(); } &&
             requires(const E& e) { { e.message() } -> std::convertible_to<std::string>; })
  Error(const E& lower) : message_(std::string(lower.message())) {}  // NOLINT

  /// Wraps this error: `context` becomes the message, this error the cause.
  [[nodiscard]] Error context(std::string context) && {
    Error wrapped(std::move(context));
    wrapped.cause_ = std::make_shared<const Error>(std::move(*this));
    return wrapped;
  }

  /// The short form: this error's own message.
  const std::string& message() const { return message_; }

  /// The next error of the chain, or null.
  const Error* cause() const { return cause_.get(); }

  /// The full form: the message followed by each cause, separated by ": ".
  std::string to_string() const {
    std::string text = message_;
    for (const Error* e = cause(); e != nullptr; e = e->cause()) {
      text += ": ";
      text += e->message_;
    }
    return text;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;

/// Returns `result`, with its error (if any) wrapped in `context`.
template <typename T>
Result<T> with_context(Result<T> result, std::string context) {
  if (result) return result;
  return std::unexpected(std::move(result).error().context(std::move(context)));
}

}  // namespace nollo
