#pragma once
// Files served to the web view from inside the executable. A build step turns a folder into a
// table of assets (see embed/embed_assets.cpp); the shell serves them under its own scheme.
//
// Thread-safety: assets are immutable static data.

#include <span>
#include <string_view>

namespace platform::shell {

struct Asset {
  /// Path relative to the served folder, with "/" separators and no leading "/":
  /// "index.html", "assets/app-3f2a.js".
  std::string_view path;
  std::string_view mime_type;
  std::span<const unsigned char> bytes;
};

using AssetList = std::span<const Asset>;

}  // namespace platform::shell
