/*
 * Turns errors into text and carries them through Arrow code and back. to_status() packs a copy of
 * the error into the status as a detail object, and from_status() looks for that detail to recover
 * kind and message; a status without it becomes an Arrow error holding the status text.
 */
#include "platform/query/error.hpp"

#include "platform/text/quote.hpp"

namespace platform::query {

namespace {

const char* prefix(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kArrow:
      return "Arrow error: ";
    case ErrorKind::kExecution:
      return "Execution error: ";
    case ErrorKind::kInternal:
      return "Internal error: ";
    case ErrorKind::kPlan:
      return "Planning error: ";
    case ErrorKind::kConfiguration:
      return "Configuration error: ";
    case ErrorKind::kNotImplemented:
      return "Not implemented: ";
    case ErrorKind::kSchema:
      return "Schema error: ";
    case ErrorKind::kResourcesExhausted:
      return "Resources exhausted: ";
    case ErrorKind::kExternal:
      return "External error: ";
    case ErrorKind::kIo:
      return "IO error: ";
  }
  return "";
}

// Names used by debug(). They differ from the prefixes: kPlan is "Plan" here but "Planning error:
// " in to_string().
const char* name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kArrow:
      return "Arrow";
    case ErrorKind::kExecution:
      return "Execution";
    case ErrorKind::kInternal:
      return "Internal";
    case ErrorKind::kPlan:
      return "Plan";
    case ErrorKind::kConfiguration:
      return "Configuration";
    case ErrorKind::kNotImplemented:
      return "NotImplemented";
    case ErrorKind::kSchema:
      return "Schema";
    case ErrorKind::kResourcesExhausted:
      return "ResourcesExhausted";
    case ErrorKind::kExternal:
      return "External";
    case ErrorKind::kIo:
      return "Io";
  }
  return "";
}

class ErrorDetail final : public arrow::StatusDetail {
 public:
  explicit ErrorDetail(Error error) : error_(std::move(error)) {}
  // Must stay equal to the literal in from_status(), which recognises this class by it.
  const char* type_id() const override { return "platform::query::Error"; }
  std::string ToString() const override { return error_.to_string(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
};

}  // namespace

Error from_status(const arrow::Status& status) {
  if (const auto& detail = status.detail()) {
    // Compares the characters, not the pointers; the match is what makes the static_cast below
    // valid.
    if (std::string(detail->type_id()) == "platform::query::Error") {
      return static_cast<const ErrorDetail&>(*detail).error();
    }
  }
  return Error::arrow(status.ToString());
}

arrow::Status to_status(const Error& error) {
  // The text is stored as well, so code that reads just the status message still sees the prefixed
  // error.
  return arrow::Status(arrow::StatusCode::ExecutionError, error.to_string(),
                       std::make_shared<ErrorDetail>(error));
}

std::string Error::to_string() const { return prefix(kind_) + message_; }

std::string Error::debug() const {
  return std::string(name(kind_)) + "(" + text::debug_quoted(message_) + ")";
}

}  // namespace platform::query
