/*
 * Turns the library's error values into text in two forms: sentences for display, and names with
 * their payload for debug output. Free functions map each enum to fixed strings, and Error's two
 * string methods choose by kind_ and embed those results. They read most payloads through
 * number(), text() and xref_error(), which fall back to a default when the variant holds another
 * type. Where std::get is used instead, the code relies on kind_ and payload_ matching, which
 * Error's factories ensure by setting both together.
 */
#include "pdfweave/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/text/quote.hpp"
#include "platform/text/utf8.hpp"

namespace pdfweave::encryption {

// The switch has no default, so compilers can warn when a new enumerator lacks a case. The empty
// return is reached only by a value outside the enumerators. The views refer to string literals
// and stay valid for the whole run.
std::string_view to_string(DecryptionError error) {
  switch (error) {
    case DecryptionError::MissingEncryptDictionary: return "the /Encrypt dictionary is missing";
    case DecryptionError::MissingRevision: return "missing encryption revision";
    case DecryptionError::MissingOwnerPassword: return "missing the owner password (/O)";
    case DecryptionError::MissingPermissions: return "missing the permissions field (/P)";
    case DecryptionError::MissingFileID: return "missing the file /ID elements";
    case DecryptionError::InvalidKeyLength: return "unsupported key length";
    case DecryptionError::InvalidRevision: return "unsupported revision";
    case DecryptionError::InvalidType:
      return "unexpected type; document does not comply with the PDF standard";
    case DecryptionError::NotDecryptable: return "the object is not capable of being decrypted";
    case DecryptionError::IncorrectPassword: return "the supplied password is incorrect";
    case DecryptionError::UnsupportedEncryption:
      return "the document uses an encryption scheme that is not supported";
  }
  return "";
}

// Spells the enumerators exactly, since Error::debug_string() prints them inside
// "Decryption(...)". The display sentences can change without affecting that form.
std::string_view kind_name(DecryptionError error) {
  switch (error) {
    case DecryptionError::MissingEncryptDictionary: return "MissingEncryptDictionary";
    case DecryptionError::MissingRevision: return "MissingRevision";
    case DecryptionError::MissingOwnerPassword: return "MissingOwnerPassword";
    case DecryptionError::MissingPermissions: return "MissingPermissions";
    case DecryptionError::MissingFileID: return "MissingFileID";
    case DecryptionError::InvalidKeyLength: return "InvalidKeyLength";
    case DecryptionError::InvalidRevision: return "InvalidRevision";
    case DecryptionError::InvalidType: return "InvalidType";
    case DecryptionError::NotDecryptable: return "NotDecryptable";
    case DecryptionError::IncorrectPassword: return "IncorrectPassword";
    case DecryptionError::UnsupportedEncryption: return "UnsupportedEncryption";
  }
  return "";
}

}  // namespace pdfweave::encryption

namespace pdfweave::error {
namespace {

// Used only for the debug form of IoError; a value outside the enumerators reads as "Other" rather
// than as an empty name.
std::string_view io_kind_name(IoKind kind) {
  switch (kind) {
    case IoKind::NotFound: return "NotFound";
    case IoKind::PermissionDenied: return "PermissionDenied";
    case IoKind::InvalidData: return "InvalidData";
    case IoKind::UnexpectedEof: return "UnexpectedEof";
    case IoKind::Other: return "Other";
  }
  return "Other";
}

}  // namespace

// These phrases end up inside parentheses in Error::to_string(), as in "Invalid cross-reference
// table (invalid start value)", hence the lower case and the missing full stop.
std::string_view to_string(XrefError error) {
  switch (error) {
    case XrefError::Parse: return "could not parse xref";
    case XrefError::Start: return "invalid start value";
    case XrefError::PrevStart: return "invalid start value in Prev field";
    case XrefError::StreamStart: return "invalid stream start value";
  }
  return "";
}

std::string_view kind_name(XrefError error) {
  switch (error) {
    case XrefError::Parse: return "Parse";
    case XrefError::Start: return "Start";
    case XrefError::PrevStart: return "PrevStart";
    case XrefError::StreamStart: return "StreamStart";
  }
  return "";
}

// Codes other than the three tested keep the kind Other, but the number stays in the message, so
// they can still be told apart. On Linux, ENOENT gives NotFound with "No such file or directory
// (os error 2)". The strerror text is copied into the message at once, as a later call may
// overwrite its buffer.
IoError IoError::from_errno(int code) {
  IoKind kind = IoKind::Other;
  if (code == ENOENT) kind = IoKind::NotFound;
  if (code == EACCES || code == EPERM) kind = IoKind::PermissionDenied;
  return IoError{kind, fmt::format("{} (os error {})", std::strerror(code), code)};
}

IoError IoError::unexpected_eof() {
  return IoError{IoKind::UnexpectedEof, "failed to fill whole buffer"};
}

// The message is later displayed alone, without a prefix from Error::to_string(), so it has to
// make sense by itself. Error::limit() also builds its errors through here.
IoError IoError::invalid_data(std::string message) {
  return IoError{IoKind::InvalidData, std::move(message)};
}

// The doubled braces are fmt's escape for literal ones, giving for example Custom { kind:
// InvalidData, error: "x" }. The message may hold arbitrary bytes, so it is made valid UTF-8
// before quoting.
std::string IoError::debug_string() const {
  return fmt::format("Custom {{ kind: {}, error: {} }}", io_kind_name(kind),
                     platform::text::debug_quoted(platform::text::to_utf8_lossy(message)));
}

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::ContentDecode: return "ContentDecode";
    case ErrorKind::DictKey: return "DictKey";
    case ErrorKind::Header: return "Header";
    case ErrorKind::IO: return "IO";
    case ErrorKind::ObjectIdMismatch: return "ObjectIdMismatch";
    case ErrorKind::ObjectNotFound: return "ObjectNotFound";
    case ErrorKind::Offset: return "Offset";
    case ErrorKind::PageNumberNotFound: return "PageNumberNotFound";
    case ErrorKind::Parse: return "Parse";
    case ErrorKind::ReferenceLimit: return "ReferenceLimit";
    case ErrorKind::BracketLimit: return "BracketLimit";
    case ErrorKind::Trailer: return "Trailer";
    case ErrorKind::Type: return "Type";
    case ErrorKind::UTF8: return "UTF8";
    case ErrorKind::Syntax: return "Syntax";
    case ErrorKind::Xref: return "Xref";
    case ErrorKind::Invalid: return "Invalid";
    case ErrorKind::NoOutlines: return "NoOutlines";
    case ErrorKind::Decryption: return "Decryption";
  }
  return "";
}

// Can be called for any kind, because get_if gives null on another payload type. As 0 is also a
// possible offset, check kind() to tell a real 0 from the fallback.
std::uint64_t Error::number() const {
  const auto* n = std::get_if<std::uint64_t>(&payload_);
  return n != nullptr ? *n : 0;
}

// The view points into this Error's payload, so it must not be used after the Error is destroyed
// or assigned to. Callers that need the text longer copy it, as to_string() does for IO.
std::string_view Error::text() const {
  if (const auto* s = std::get_if<std::string>(&payload_)) return *s;
  if (const auto* io = std::get_if<IoError>(&payload_)) return io->message;
  return {};
}

// The Parse fallback looks the same as a real Parse payload, so the result tells something only
// when kind() is Xref.
XrefError Error::xref_error() const {
  const auto* x = std::get_if<XrefError>(&payload_);
  return x != nullptr ? *x : XrefError::Parse;
}

std::string Error::to_string() const {
  switch (kind_) {
    case ErrorKind::ContentDecode: return "Could not decode content";
    case ErrorKind::DictKey: return "A required dictionary key was not found";
    case ErrorKind::Header: return "Invalid file header";
    case ErrorKind::IO: return std::string(text());
    case ErrorKind::ObjectIdMismatch:
      return "The object id found did not match the requested object";
    case ErrorKind::ObjectNotFound: return "A required object was not found";
    case ErrorKind::Offset: return fmt::format("Invalid file offset: {}", number());
    case ErrorKind::PageNumberNotFound:
      return fmt::format("Page number {} could not be found", number());
    case ErrorKind::Parse: return fmt::format("Invalid object at byte {}", number());
    case ErrorKind::ReferenceLimit:
      return "Could not dereference an object; possible reference loop";
    case ErrorKind::BracketLimit: return "Too deep embedding of ()'s.";
    case ErrorKind::Trailer: return "Invalid file trailer";
    case ErrorKind::Type: return "An object does not have the expected type";
    case ErrorKind::UTF8: return "UTF-8 error";
    case ErrorKind::Syntax: return fmt::format("Syntax error: {}", text());
    case ErrorKind::Xref:
      // The namespace must be written out: inside this member, a plain to_string would find
      // Error::to_string() and hide the free function.
      return fmt::format("Invalid cross-reference table ({})", error::to_string(xref_error()));
    case ErrorKind::Invalid: return fmt::format("Invalid command: {}", text());
    case ErrorKind::NoOutlines: return "PDF document has no Outlines";
    case ErrorKind::Decryption:
      // std::get throws on a payload of another type. Only the decryption() factory creates this
      // kind, and it always stores a DecryptionError.
      return std::string(encryption::to_string(
          std::get<encryption::DecryptionError>(payload_)));
  }
  return "";
}

// Kinds with a payload wrap it after their name, so nested errors read from the outside in:
// IO(Custom { kind: UnexpectedEof, error: "failed to fill whole buffer" }).
std::string Error::debug_string() const {
  std::string name(kind_name(kind_));
  switch (kind_) {
    case ErrorKind::Parse: return fmt::format("Parse {{ offset: {} }}", number());
    case ErrorKind::Offset:
    case ErrorKind::PageNumberNotFound: return fmt::format("{}({})", name, number());
    case ErrorKind::Syntax:
    case ErrorKind::Invalid: return fmt::format("{}({})", name, platform::text::debug_quoted(platform::text::to_utf8_lossy(text())));
    case ErrorKind::IO: return fmt::format("IO({})", std::get<IoError>(payload_).debug_string());
    case ErrorKind::Xref: return fmt::format("Xref({})", error::kind_name(xref_error()));
    case ErrorKind::Decryption:
      return fmt::format("Decryption({})", encryption::kind_name(
                                               std::get<encryption::DecryptionError>(payload_)));
    // Kinds without a payload print just their name, such as DictKey. Because of this default, a
    // new kind that carries a payload would lose it here with no switch warning under common
    // compiler settings.
    default: return name;
  }
}

}  // namespace pdfweave::error
