/*
 * Turns a request path into file bytes in two steps: AssetTable::resolve decodes the path and
 * tries its candidates against a hash map that the constructor fills once, and decoded_bytes then
 * expands the asset that was found. The map holds views and pointers into the caller's asset list,
 * so the stored files are not copied until that second step.
 */
#include "platform/shell/asset_table.hpp"

#include <brotli/decode.h>

#include <optional>

namespace platform::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two characters after the sign: for "%4", i + 2 is 2, which reaches the size,
    // so the text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char c = static_cast<char>(high * 16 + low);
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

AssetTable::AssetTable(AssetList assets, std::string index) : index_(std::move(index)) {
  for (const Asset& asset : assets) {
    // emplace keeps the first of two assets with the same path.
    if (!asset.path.empty()) by_path_.emplace(asset.path, &asset);
  }
}

const Asset* AssetTable::find(std::string_view path) const {
  auto it = by_path_.find(path);
  return it == by_path_.end() ? nullptr : it->second;
}

const Asset* AssetTable::resolve(std::string_view request_path) const {
  auto decoded = percent_decode(request_path);
  if (!decoded) return nullptr;
  // A view into `decoded`, which has to outlive the lookups below.
  std::string_view path = *decoded;
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) return find(index_);
  if (const Asset* exact = find(path)) return exact;
  if (const Asset* page = find(std::string(path) + ".html")) return page;
  std::string folder(path);
  if (!folder.ends_with('/')) folder += '/';
  if (const Asset* index = find(folder + index_)) return index;
  return find(index_);
}

std::optional<std::vector<unsigned char>> decoded_bytes(const Asset& asset) {
  if (asset.encoding == AssetEncoding::kIdentity) {
    return std::vector<unsigned char>(asset.bytes.begin(), asset.bytes.end());
  }
  // One byte more than recorded: a damaged entry cannot grow past it unnoticed.
  std::vector<unsigned char> out(asset.size + 1);
  std::size_t size = out.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.bytes.size(), asset.bytes.data(), &size, out.data());
  // For a recorded size of 100 the buffer holds 101 bytes: a file of 101 decodes but fails the
  // size test, and a longer one already fails in the decoder.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace platform::shell
