#pragma once
// The task-graph package's error value: a message and an optional chain of causes. The short form
// (message()) is the error's own message; the full form (to_string()) adds each cause after ": ".
//
// Thread-safety: immutable once built; copies share their causes.

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace nodrin {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  /// An error whose own message is `message`, keeping `cause` as the next link of the chain.
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  /// The short form.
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

}  // namespace nodrin
