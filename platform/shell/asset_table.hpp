#pragma once
// Looks up the asset for a request path of the shell's scheme, the way a single-page front end
// expects: "/" is the index page, a folder path its index page, and a path without a file
// extension (a route of the page, such as "/settings") falls back to the index page.
//
// Thread-safety: immutable after construction.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/shell/asset.hpp"

namespace platform::shell {

class AssetTable {
 public:
  /// `assets` must outlive the table (it is usually static data).
  explicit AssetTable(AssetList assets, std::string index = "index.html");

  /// The asset for `request_path` (percent-encoded, with or without a leading "/", query and
  /// fragment already removed), or null when there is none.
  const Asset* resolve(std::string_view request_path) const;

  /// The asset stored exactly under `path`, or null.
  const Asset* find(std::string_view path) const;

 private:
  std::unordered_map<std::string_view, const Asset*> by_path_;
  std::string index_;
};

/// Decodes %XX escapes; empty when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace platform::shell
