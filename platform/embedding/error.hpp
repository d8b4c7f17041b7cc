#pragma once
// The embedding runtime's error value: a code for callers that branch on the kind of failure and
// a message that names the file, key, tensor or limit concerned.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace platform::embedding {

enum class ErrorCode : std::uint8_t {
  kIo,               ///< the file cannot be opened, read or mapped
  kMalformed,        ///< the file is not a well-formed GGUF file
  kUnsupported,      ///< well formed, but uses something this runtime does not run
  kInvalidModel,     ///< a key or tensor the encoder needs is missing or has the wrong shape
  kInvalidArgument,  ///< a caller's argument is out of range
  kNoRoom,           ///< a batch or context lacks room for the tokens
  kBackend,          ///< the process-wide backend is already initialised
  kTokenize,         ///< a text cannot be tokenised (for instance, it is not UTF-8)
  kDecode,           ///< a batch cannot be decoded
};

class Error {
 public:
  Error(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}

  static Error io(std::string message) { return {ErrorCode::kIo, std::move(message)}; }
  static Error malformed(std::string message) { return {ErrorCode::kMalformed, std::move(message)}; }
  static Error unsupported(std::string message) {
    return {ErrorCode::kUnsupported, std::move(message)};
  }
  static Error invalid_model(std::string message) {
    return {ErrorCode::kInvalidModel, std::move(message)};
  }
  static Error invalid_argument(std::string message) {
    return {ErrorCode::kInvalidArgument, std::move(message)};
  }
  static Error no_room(std::string message) { return {ErrorCode::kNoRoom, std::move(message)}; }
  static Error backend(std::string message) { return {ErrorCode::kBackend, std::move(message)}; }
  static Error tokenize(std::string message) { return {ErrorCode::kTokenize, std::move(message)}; }
  static Error decode(std::string message) { return {ErrorCode::kDecode, std::move(message)}; }

  ErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }
  /// The message (the runtime keeps no cause chain: messages carry their own context).
  std::string to_string() const { return message_; }

 private:
  ErrorCode code_;
  std::string message_;
};

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace platform::embedding
