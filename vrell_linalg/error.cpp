/*
 * Renders an ArrowError as prefixed text and wraps that text, with the given location, in an
 * engine error.
 */
#include "vrell_linalg/error.hpp"

namespace vrell_linalg {

std::string ArrowError::to_string() const {
  switch (kind_) {
    case ArrowErrorKind::InvalidArgument:
      return "Invalid argument error: " + message_;
    case ArrowErrorKind::Compute:
      return "Compute error: " + message_;
    case ArrowErrorKind::Schema:
      return "Schema error: " + message_;
    case ArrowErrorKind::Cast:
      return "Cast error: " + message_;
    case ArrowErrorKind::Library:
      // Status::ToString() already starts with the status code's name, so a prefix here would name
      // the kind twice.
      return message_;
  }
  return message_;
}

vrell_core::Error to_engine_error(const ArrowError& error, vrell_core::error::Here loc) {
  return vrell_core::Error::arrow(error.to_string(), loc);
}

}  // namespace vrell_linalg
