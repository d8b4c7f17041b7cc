#pragma once
// Content streams as lists of operations (operands followed by an operator).
//
// Thread-safety: plain values.

#include <cstdint>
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
  /// Bytes that start no token and were skipped (see decode).
  std::uint64_t skipped = 0;
  /// The values of each operation skipped for holding more than limits::kMaxOperationValues,
  /// in the order read (see decode).
  std::vector<std::uint64_t> over_limit;

  /// Reads operations from content bytes. Space between tokens is PDF white space (NUL, tab,
  /// line feed, form feed, carriage return, space) and comments; a byte that starts no token
  /// (a stray ")", "]", a control byte, a byte of 0x80 or above, a sign or point that begins
  /// no number) is skipped and counted, and the operation it stood in goes on. Reading ends at
  /// a token that cannot be read (a string, array or dictionary that never ends or is
  /// malformed, an operation left without its operator at the end); the rest of the data is
  /// ignored. An inline image reads as the operations BI, ID (its entries as operands) and EI;
  /// its data between ID and EI is skipped. Arrays and dictionaries nested deeper than the
  /// parser's limit end the decoding. An operation whose operands hold more than
  /// limits::kMaxOperationValues values is skipped whole (its values are counted in
  /// `over_limit`, not kept), and reading goes on after its operator. Never fails in practice;
  /// `ContentDecode` is the error kind reserved for a hard failure.
  [[nodiscard]] static Result<Content> decode(BytesView bytes);
};

/// Reads the operations of content bytes one at a time, as `Content::decode` does, without
/// holding them all: an interpreter needs memory for one operation, not for the stream's.
/// Borrows the bytes, which must outlive the reader.
class OperationReader {
 public:
  explicit OperationReader(BytesView bytes);
  /// The next operation into `out` (whose storage is reused); false at the end of the data or
  /// where an operation does not parse, after which it stays false. An operation whose
  /// operands hold more than limits::kMaxOperationValues values comes with its operator and no
  /// operands, and `over_limit` says so: it is to be skipped. Its values are counted as they
  /// are read, never held together.
  bool next(Operation& out);
  /// Bytes that start no token skipped so far.
  std::uint64_t skipped() const { return skipped_; }
  /// Values (objects, array elements, dictionary values) parsed for the last operation: the
  /// work of reading its operands.
  std::uint64_t values() const { return values_; }
  /// The values of the last operation when they were more than limits::kMaxOperationValues
  /// (its operands dropped), else 0.
  std::uint64_t over_limit() const { return over_limit_; }

 private:
  BytesView rest_;
  std::uint64_t skipped_ = 0;
  std::uint64_t values_ = 0;
  std::uint64_t over_limit_ = 0;
};

/// Reads operations as OperationReader does from content that arrives a piece at a time: what
/// is held is the token being read (and the pieces it ends in, at most as much again), never
/// the space, comments and stray bytes before it nor the operands read before it. A token that
/// reaches the end of what has arrived is read again once more has come. `refill` appends the
/// next piece to its argument and returns false once the content is over; it must outlive the
/// reader.
class StreamingOperationReader {
 public:
  using Refill = std::function<bool(std::string&)>;
  /// A token longer than `max_token` bytes ends the reading (`gave_up`): it is not held.
  explicit StreamingOperationReader(Refill refill, std::size_t max_token = SIZE_MAX);
  /// As OperationReader::next.
  bool next(Operation& out);
  /// True once a token longer than the reader's limit ended the reading.
  bool gave_up() const { return gave_up_; }
  /// As OperationReader::skipped.
  std::uint64_t skipped() const { return skipped_; }
  /// As OperationReader::values.
  std::uint64_t values() const { return values_; }
  /// As OperationReader::over_limit.
  std::uint64_t over_limit() const { return over_limit_; }

 private:
  // Drops what was read and appends pieces until at least `at_least` more bytes (and at least
  // one) are held or the content is over; false when nothing more came.
  bool more(std::size_t at_least);

  Refill refill_;
  std::size_t max_token_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  bool done_ = false;
  bool gave_up_ = false;
  std::uint64_t skipped_ = 0;
  std::uint64_t values_ = 0;
  std::uint64_t over_limit_ = 0;
};

/// The diagnostic of an operation skipped for the `values` of its operands: "content stream:
/// an operation of 300,000 values, past the limit of 262,144, was skipped".
std::string over_limit_text(std::uint64_t values);

}  // namespace pdfweave::content
