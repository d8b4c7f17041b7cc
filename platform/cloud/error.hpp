#pragma once
// `platform::cloud::Error`: the one error of the cloud clients. It tells transport failures from
// answers of the service, and keeps the service's status and error code so callers can tell a
// missing object, a failed condition or a refused signature apart. Error texts never hold a key,
// a secret, a token or a signature.

#include <expected>
#include <string>
#include <utility>

#include "platform/http/client.hpp"

namespace platform::cloud {

class Error {
 public:
  enum class Code {
    kInvalidConfig,         // a setting is missing or malformed; nothing was sent
    kTransport,             // no answer: connection, TLS, a cut-off transfer
    kTimeout,               // the connect or total time-out passed
    kTooLarge,              // an answer's body passed its cap
    kNotFound,              // the service answered 404 (or a "not found" error code)
    kPrecondition,          // a condition of the request failed (412, a conditional write)
    kConflict,              // 409
    kUnauthenticated,       // 401 or 403
    kService,               // any other error answer
    kInvalidResponse,       // an answer that could not be read
    kCredentials,           // credentials could not be had
    kCredentialsNotLoaded,  // a credential source has nothing configured (a chain goes on)
  };

  Error(Code code, std::string message, long status = 0, std::string service_code = {})
      : code_(code),
        message_(std::move(message)),
        status_(status),
        service_code_(std::move(service_code)) {}

  static Error invalid_config(std::string message) {
    return Error(Code::kInvalidConfig, std::move(message));
  }
  static Error invalid_response(std::string message, long status = 0) {
    return Error(Code::kInvalidResponse, std::move(message), status);
  }
  static Error credentials(std::string message) {
    return Error(Code::kCredentials, std::move(message));
  }
  static Error credentials_not_loaded(std::string message) {
    return Error(Code::kCredentialsNotLoaded, std::move(message));
  }
  /// A failed request: `what` names it (method and redacted address).
  static Error transport(const std::string& what, const http::Error& cause);
  /// An error answer; the code follows the status unless `service_code` says more.
  static Error service(long status, std::string service_code, std::string message);

  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  /// The HTTP status of an error answer, 0 otherwise.
  long status() const { return status_; }
  /// The service's error code ("NoSuchKey", "ConditionalCheckFailedException"), or empty.
  const std::string& service_code() const { return service_code_; }
  std::string to_string() const { return message_; }
  /// `Error { code: Precondition, status: 400, service_code: "...", message: "..." }`.
  std::string debug() const;

 private:
  Code code_;
  std::string message_;
  long status_;
  std::string service_code_;
};

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace platform::cloud
