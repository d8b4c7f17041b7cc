#include "platform/cloud/error.hpp"

#include <fmt/format.h>

namespace platform::cloud {

Error Error::transport(const std::string& what, const http::Error& cause) {
  Code code = Code::kTransport;
  if (cause.code() == http::Error::Code::kTimeout) code = Code::kTimeout;
  if (cause.code() == http::Error::Code::kTooLarge) code = Code::kTooLarge;
  if (cause.code() == http::Error::Code::kInvalidRequest) code = Code::kInvalidConfig;
  return Error(code, fmt::format("error sending request {}: {}", what, cause.message()));
}

namespace {

const char* code_name(Error::Code code) {
  switch (code) {
    case Error::Code::kInvalidConfig:
      return "InvalidConfig";
    case Error::Code::kTransport:
      return "Transport";
    case Error::Code::kTimeout:
      return "Timeout";
    case Error::Code::kTooLarge:
      return "TooLarge";
    case Error::Code::kNotFound:
      return "NotFound";
    case Error::Code::kPrecondition:
      return "Precondition";
    case Error::Code::kConflict:
      return "Conflict";
    case Error::Code::kUnauthenticated:
      return "Unauthenticated";
    case Error::Code::kService:
      return "Service";
    case Error::Code::kInvalidResponse:
      return "InvalidResponse";
    case Error::Code::kCredentials:
      return "Credentials";
    case Error::Code::kCredentialsNotLoaded:
      return "CredentialsNotLoaded";
  }
  return "Unknown";
}

}  // namespace

std::string Error::debug() const {
  return fmt::format("Error {{ code: {}, status: {}, service_code: \"{}\", message: \"{}\" }}",
                     code_name(code_), status_, service_code_, message_);
}

Error Error::service(long status, std::string service_code, std::string message) {
  Code code = Code::kService;
  if (status == 404) code = Code::kNotFound;
  if (status == 412) code = Code::kPrecondition;
  if (status == 409) code = Code::kConflict;
  if (status == 401 || status == 403) code = Code::kUnauthenticated;
  return Error(code, std::move(message), status, std::move(service_code));
}

}  // namespace platform::cloud
