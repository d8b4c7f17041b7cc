#pragma once
// `vrell_io::url`: the URL parser of table locations, after the WHATWG URL rules that matter
// here: the scheme is lower-cased, special schemes ("file", "http", ...) get an authority and a
// normalised path ("." and ".." resolved, "\" read as "/"), characters that may not stand in a
// path, query or fragment are percent-encoded, and query pairs are form-decoded on request. A
// text without a valid scheme followed by ":" is not a URL, so plain file-system paths stay paths.
//
// Thread-safety: plain values and pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrell_io::url {

struct Url {
  std::string scheme;  ///< lower case
  bool has_authority = false;
  std::string username;
  std::string password;
  std::string host;  ///< lower case for special schemes; "localhost" of a file URL becomes ""
  std::optional<std::uint16_t> port;
  std::string path;  ///< percent-encoded; "/..." below an authority, opaque otherwise
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  /// The URL's text.
  std::string to_string() const;
  /// The query's pairs, "+" read as a space and percent-escapes decoded.
  std::vector<std::pair<std::string, std::string>> query_pairs() const;
  /// The local path of a "file" URL: only without a host (or with "localhost"); segments are
  /// percent-decoded. None otherwise.
  std::optional<std::string> to_file_path() const;
  /// The "file" URL in directory form (path ends with "/") of an absolute path. None for a
  /// relative path.
  static std::optional<Url> from_directory_path(std::string_view absolute);

  bool operator==(const Url&) const = default;
};

/// Parses an absolute URL. None when the text is not one.
std::optional<Url> parse(std::string_view text);

/// Whether a scheme is one of the special schemes of the URL rules.
bool is_special(std::string_view scheme);

/// Percent-decodes `text` (invalid escapes are kept as they are).
std::string percent_decode(std::string_view text);

}  // namespace vrell_io::url
