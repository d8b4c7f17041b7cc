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
  /// ignored. An inline image reads as the operations BI, ID (its entries as operands) and EI;
  /// its data between ID and EI is skipped. Arrays and dictionaries nested deeper than the parser's
  /// limit, and operations whose operands hold more than limits::kMaxOperationValues values, end
  /// the decoding. Never fails in practice; `ContentDecode` is the error kind reserved for a hard
  /// failure.
  [[nodiscard]] static Result<Content> decode(BytesView bytes);
};

/// Reads the operations of content bytes one at a time, as `Content::decode` does, without
/// holding them all: an interpreter needs memory for one operation, not for the stream's.
/// Borrows the bytes, which must outlive the reader.
class OperationReader {
 public:
  explicit OperationReader(BytesView bytes);
  /// The next operation into `out` (whose storage is reused); false at the end of the data or
  /// where an operation does not parse, after which it stays false.
  bool next(Operation& out);

 private:
  BytesView rest_;
};

}  // namespace pdfweave::content
