/*
 * Picks a content type by the text after the last dot of the last path segment, looked up in a
 * fixed table; whatever has no match there becomes application/octet-stream.
 */
#pragma once
// The MIME type of a served file, from its extension (the files of a built web page).
//
// Thread-safety: pure function.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace platform::shell {

inline std::string_view mime_type_for_path(std::string_view path) {
  // The results are views of string literals, so they stay valid after `path` is gone. Keys must
  // be lower case to be found.
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},     {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},
      {"avif", "image/avif"},       {"ico", "image/x-icon"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"txt", "text/plain"},        {"md", "text/markdown"},
      {"wasm", "application/wasm"}, {"pdf", "application/pdf"},
  };
  const auto slash = path.rfind('/');
  // Folders are cut off first, so the dot in "v1.2/LICENSE" is not taken for an extension.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A name that only starts with a dot, such as ".html", has no extension. "a.js?v=1" would yield
  // "js?v=1" and miss the table, so pass paths without a query.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace platform::shell
