#pragma once
// Content streams as lists of operations (operands followed by an operator).
//
// Thread-safety: plain values.

#include <string>
#include <vector>

#include "pdfweave/error.hpp"
#include "pdfweave/object.hpp"

namespace pdfweave::content {

struct Operation {
  /// The operator's bytes, for example "Tf" or "T*".
  std::string operator_;
  /// The operands in the order written.
  std::vector<Object> operands;

  friend bool operator==(const Operation&, const Operation&) = default;
};

struct Content {
  std::vector<Operation> operations;

  /// Reads operations from content bytes until one does not parse; the rest of the data is
  /// ignored. Arrays and dictionaries nested deeper than the parser's limit end the decoding.
  /// Never fails in practice; `ContentDecode` is the error kind reserved for a hard failure.
  [[nodiscard]] static Result<Content> decode(BytesView bytes);
};

}  // namespace pdfweave::content
