#pragma once
// The MIME type of a file from its name's extension, and the content class and usual extension
// of a file from its leading bytes (magic numbers).
//
// Thread-safety: pure functions over constant tables.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nollo::fileops::mime_types {

inline constexpr std::string_view kOctetStream = "application/octet-stream";

/// The MIME type registered for `extension` (without the dot; letter case ignored), or
/// "application/octet-stream" for an unknown, empty or non-text extension.
std::string from_extension(std::string_view extension);

/// The extension of a file name: the text after its last dot, empty when there is none (a
/// leading dot alone, as in ".profile", starts no extension).
std::string_view extension_of(std::string_view file_name);

/// What sniffing the leading bytes found: the content class (App, Archive, Audio, Book, Doc,
/// Font, Image, Text, Video or Custom), the content's MIME type and its usual extension.
struct Sniffed {
  std::string_view matcher_type;
  std::string_view mime_type;
  std::string_view extension;
};

/// How many leading bytes sniff() looks at, at most.
inline constexpr std::size_t kSniffBytes = 8192;

/// The content recognised in `head` (the file's first bytes), or absent.
std::optional<Sniffed> sniff(std::span<const unsigned char> head);

}  // namespace nollo::fileops::mime_types
