#pragma once
// Content streams as lists of operations (operands followed by an operator).
//
// Thread-safety: plain values.

#include <functional>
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

/// Reads operations as OperationReader does from content that arrives a piece at a time: only
/// the operation being read (and the pieces it ends in, at most as much again) is held. An
/// operation that fails at a byte that can start nothing ends the reading without asking for
/// the rest. `refill` appends the next piece to its argument and returns false once the content
/// is over; it must outlive the reader.
class StreamingOperationReader {
 public:
  using Refill = std::function<bool(std::string&)>;
  explicit StreamingOperationReader(Refill refill);
  /// As OperationReader::next.
  bool next(Operation& out);

 private:
  // Drops what was read and appends pieces until at least `at_least` more bytes (and at least
  // one) are held or the content is over; false when nothing more came.
  bool more(std::size_t at_least);

  Refill refill_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  bool done_ = false;
};

}  // namespace pdfweave::content
