#pragma once
// Looks up the asset for a request path of the shell's scheme, the way a single-page front end
// expects: "/" is the index page; a path that names no asset is answered with the asset of that
// path followed by ".html", else that path followed by "/index.html", else the index page, so a
// reload on any route of the page ("/settings") shows the page again.
//
// Thread-safety: immutable after construction.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

/// The file's bytes, decoded. Errors: the stored bytes are no valid encoding of a file of the
/// recorded size.
[[nodiscard]] std::optional<std::vector<unsigned char>> decoded_bytes(const Asset& asset);

/// Decodes %XX escapes; empty when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace platform::shell
