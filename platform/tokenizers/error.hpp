#pragma once
// The tokenizer layer's error: one message (what failed and why).

#include <expected>
#include <string>
#include <utility>

namespace platform::tokenizers {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string to_string() const { return message_; }

 private:
  std::string message_;
};

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace platform::tokenizers
