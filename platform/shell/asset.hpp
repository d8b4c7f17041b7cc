#pragma once
// Files served to the web view from inside the executable. A build step turns a folder into a
// table of assets, each compressed with Brotli (tools/embed_assets); the shell serves them
// decompressed under its own scheme.
//
// Thread-safety: assets are immutable static data.

#include <cstddef>
#include <span>
#include <string_view>

namespace platform::shell {

enum class AssetEncoding {
  kIdentity,
  /// Brotli (RFC 7932).
  kBrotli,
};

struct Asset {
  /// Path relative to the served folder, with "/" separators and no leading "/":
  /// "index.html", "assets/app-3f2a.js".
  std::string_view path;
  std::string_view mime_type;
  /// The stored bytes, encoded as `encoding` says.
  std::span<const unsigned char> bytes;
  AssetEncoding encoding = AssetEncoding::kIdentity;
  /// The size of the file once decoded.
  std::size_t size = 0;
};

using AssetList = std::span<const Asset>;

}  // namespace platform::shell
