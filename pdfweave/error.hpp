#pragma once
// The PDF library's one error type: a kind (19 of them, in a fixed order) and the payload that
// the kind carries. `to_string()` gives the display text, `debug_string()` the debug form used in
// log lines ("Object load error: Parse { offset: 17 }").
//
// Thread-safety: plain values.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace pdfweave::encryption {

/// Why a document could not be decrypted. The library decrypts nothing, so no operation raises
/// these; the kinds exist for callers that report on encrypted documents.
enum class DecryptionError : std::uint8_t {
  MissingEncryptDictionary,
  MissingRevision,
  MissingOwnerPassword,
  MissingPermissions,
  MissingFileID,
  InvalidKeyLength,
  InvalidRevision,
  InvalidType,
  NotDecryptable,
  IncorrectPassword,
  UnsupportedEncryption,
};

std::string_view to_string(DecryptionError error);
std::string_view kind_name(DecryptionError error);

}  // namespace pdfweave::encryption

namespace pdfweave::error {

enum class XrefError : std::uint8_t { Parse, Start, PrevStart, StreamStart };

/// "could not parse xref", "invalid start value", ...
std::string_view to_string(XrefError error);
std::string_view kind_name(XrefError error);

/// Kinds of input/output failure, in the spirit of the operating system's error classes.
enum class IoKind : std::uint8_t { NotFound, PermissionDenied, InvalidData, UnexpectedEof, Other };

/// An input/output error: its kind and its own text.
struct IoError {
  IoKind kind = IoKind::Other;
  std::string message;

  /// An error of the operating system, from `errno`.
  static IoError from_errno(int code);
  /// "failed to fill whole buffer", raised when data ends inside a record.
  static IoError unexpected_eof();
  static IoError invalid_data(std::string message);

  std::string debug_string() const;
};

enum class ErrorKind : std::uint8_t {
  ContentDecode,
  DictKey,
  Header,
  IO,
  ObjectIdMismatch,
  ObjectNotFound,
  Offset,
  PageNumberNotFound,
  Parse,
  ReferenceLimit,
  BracketLimit,
  Trailer,
  Type,
  UTF8,
  Syntax,
  Xref,
  Invalid,
  NoOutlines,
  Decryption,
};

/// The kind's name as written in the debug form ("DictKey", "IO", ...).
std::string_view kind_name(ErrorKind kind);

class Error {
 public:
  // Named factories, one per kind.
  static Error content_decode() { return Error(ErrorKind::ContentDecode); }
  static Error dict_key() { return Error(ErrorKind::DictKey); }
  static Error header() { return Error(ErrorKind::Header); }
  static Error io(IoError error) { return Error(ErrorKind::IO, std::move(error)); }
  static Error object_id_mismatch() { return Error(ErrorKind::ObjectIdMismatch); }
  static Error object_not_found() { return Error(ErrorKind::ObjectNotFound); }
  static Error offset(std::uint64_t offset) { return Error(ErrorKind::Offset, offset); }
  static Error page_number_not_found(std::uint32_t page) {
    return Error(ErrorKind::PageNumberNotFound, std::uint64_t{page});
  }
  /// A parse failure of the object that starts at `offset`.
  static Error parse(std::uint64_t offset) { return Error(ErrorKind::Parse, offset); }
  static Error reference_limit() { return Error(ErrorKind::ReferenceLimit); }
  static Error bracket_limit() { return Error(ErrorKind::BracketLimit); }
  static Error trailer() { return Error(ErrorKind::Trailer); }
  static Error type() { return Error(ErrorKind::Type); }
  static Error utf8() { return Error(ErrorKind::UTF8); }
  static Error syntax(std::string text) { return Error(ErrorKind::Syntax, std::move(text)); }
  static Error xref(XrefError error) { return Error(ErrorKind::Xref, error); }
  static Error invalid(std::string text) { return Error(ErrorKind::Invalid, std::move(text)); }
  static Error no_outlines() { return Error(ErrorKind::NoOutlines); }
  /// A budget of hostile-input protection ran out (limits.hpp): an `IO` error of kind
  /// InvalidData whose text says which budget and why.
  static Error limit(std::string text) { return io(IoError::invalid_data(std::move(text))); }
  static Error decryption(encryption::DecryptionError error) {
    return Error(ErrorKind::Decryption, error);
  }

  ErrorKind kind() const { return kind_; }
  /// The same as `kind()`, for code that checks errors by code.
  ErrorKind code() const { return kind_; }

  /// The offset of `Offset` and `Parse`, or the page number of `PageNumberNotFound`; else 0.
  std::uint64_t number() const;
  /// The text of `Syntax` and `Invalid`, or the message of `IO`; else empty.
  std::string_view text() const;
  /// The cross-reference error of `Xref` (only meaningful for that kind).
  XrefError xref_error() const;
  /// The input/output error of `IO`, or null.
  const IoError* io_error() const { return std::get_if<IoError>(&payload_); }

  /// The display text ("Invalid file offset: 12", "Syntax error: missing font operand").
  std::string to_string() const;
  /// The debug form ("Offset(12)", "Parse { offset: 3 }", "Syntax(\"x\")", "Xref(PrevStart)").
  std::string debug_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  using Payload = std::variant<std::monostate, std::uint64_t, std::string, IoError, XrefError,
                               encryption::DecryptionError>;
  explicit Error(ErrorKind kind, Payload payload = {})
      : kind_(kind), payload_(std::move(payload)) {}

  ErrorKind kind_;
  Payload payload_;
};

inline bool operator==(const IoError& a, const IoError& b) {
  return a.kind == b.kind && a.message == b.message;
}

}  // namespace pdfweave::error

namespace pdfweave {

using error::Error;
using error::ErrorKind;

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace pdfweave
