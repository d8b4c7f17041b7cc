/*
 * Tests the embedded page files from three sides: their bytes must decode to what lies on disk, a
 * request path must lead to the right entry, and a damaged entry must decode to nothing. An
 * AssetTable built from test_page_assets() answers find() by asset path and resolve() by request
 * path, while decoded_bytes() turns an entry back into the file's content. The last test covers
 * the choice of MIME type from a path and needs no table.
 */
#include "platform/shell/asset_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/shell/mime_types.hpp"
#include "platform/shell/tests/test_assets.hpp"

namespace {

using platform::shell::Asset;
using platform::shell::AssetEncoding;
using platform::shell::AssetTable;
using platform::shell::decoded_bytes;
using platform::shell::testing::test_page_assets;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so it surfaces as a size mismatch in the caller rather than as an error here.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EmbeddedAssets, HoldEveryVisibleFileWithItsBytesAndType) {
  std::vector<std::string> paths;
  for (const auto& asset : test_page_assets()) {
    paths.emplace_back(asset.path);
    const std::string on_disk =
        read_file(std::string(ZORV_TEST_DATA_DIR) + "/page/" + std::string(asset.path));
    EXPECT_EQ(asset.encoding, AssetEncoding::kBrotli) << asset.path;
    EXPECT_EQ(asset.size, on_disk.size()) << asset.path;
    const auto decoded = decoded_bytes(asset);
    // Fatal on purpose: the next line dereferences the optional.
    ASSERT_TRUE(decoded.has_value()) << asset.path;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), on_disk) << asset.path;
  }
  // The order is by byte value, so "frame.js" precedes "frames.html" ('.' sorts before 's') and
  // "realm_frame.js" precedes "realms.html" ('_' sorts before 's'). A file added to the page
  // folder must be added here in its place.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"app.js", "frame.html", "frame.js", "frames.html",
                                      "frames.js", "index.html", "policy.html", "policy.js",
                                      "quiet.html", "quiet.js", "realm_frame.js",
                                      "realms.html", "realms.js", "slow.html", "slow.js",
                                      "style.css", "sub/index.html"}))
      << "sorted, hidden files left out";
  AssetTable table(test_page_assets());
  EXPECT_EQ(table.find("index.html")->mime_type, "text/html");
  EXPECT_EQ(table.find("app.js")->mime_type, "text/javascript");
  EXPECT_EQ(table.find("style.css")->mime_type, "text/css");
}

struct Lookup {
  const char* name;
  const char* request;
  const char* expected;  // asset path, or null for none
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const Lookup& c, std::ostream* os) { *os << c.name; }

class AssetTableResolve : public ::testing::TestWithParam<Lookup> {};

TEST_P(AssetTableResolve, FindsTheServedFile) {
  AssetTable table(test_page_assets());
  const auto* asset = table.resolve(GetParam().request);
  if (GetParam().expected == nullptr) {
    // The streamed path is evaluated only when the expectation fails, which is just when asset is
    // not null.
    EXPECT_EQ(asset, nullptr) << asset->path;
  } else {
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, GetParam().expected);
  }
}

// A well-formed path that matches nothing falls back to index.html, even with an extension as in
// "/missing.js", while a bad escape or an escaped NUL gives null. "%73" is 's', so "/%73tyle.css"
// finds style.css. "/sub" has no entry of its own and reaches sub/index.html.
INSTANTIATE_TEST_SUITE_P(
    Requests, AssetTableResolve,
    ::testing::Values(Lookup{"Root", "/", "index.html"}, Lookup{"Empty", "", "index.html"},
                      Lookup{"Exact", "/style.css", "style.css"},
                      Lookup{"WithoutLeadingSlash", "app.js", "app.js"},
                      Lookup{"FolderIndex", "/sub/", "sub/index.html"},
                      Lookup{"FolderWithoutSlash", "/sub", "sub/index.html"},
                      Lookup{"PageWithoutExtension", "/frame", "frame.html"},
                      Lookup{"PageBeforeFolderIndex", "/policy", "policy.html"},
                      Lookup{"PageRouteFallsBackToIndex", "/settings", "index.html"},
                      Lookup{"NestedRoute", "/documents/folder", "index.html"},
                      Lookup{"MissingFileIsTheIndex", "/missing.js", "index.html"},
                      Lookup{"PercentEscapes", "/%73tyle.css", "style.css"},
                      Lookup{"MalformedEscape", "/style%zz.css", nullptr},
                      Lookup{"TruncatedEscape", "/style.css%2", nullptr},
                      Lookup{"EscapedNul", "/style.css%00", nullptr},
                      Lookup{"HiddenFileNotServed", "/.hidden-note", "index.html"}),
    [](const auto& info) { return std::string(info.param.name); });

// A damaged entry decodes to nothing rather than to wrong or unbounded bytes.
TEST(DecodedBytes, RefusesDamagedEntries) {
  AssetTable table(test_page_assets());
  const Asset& good = *table.find("app.js");
  std::vector<unsigned char> flipped(good.bytes.begin(), good.bytes.end());
  // XOR with a non-zero value is certain to change the byte.
  flipped[flipped.size() / 2] ^= 0x5a;
  std::vector<unsigned char> cut(good.bytes.begin(), good.bytes.end() - 3);
  struct Damage {
    const char* name;
    Asset asset;
  };
  // The first two cases damage the compressed bytes; the last two leave them intact and move the
  // recorded size by one either way, so decoding has to produce exactly that size to succeed.
  for (const Damage& d : {
           Damage{"ByteFlipped", {good.path, good.mime_type, flipped, good.encoding, good.size}},
           Damage{"Truncated", {good.path, good.mime_type, cut, good.encoding, good.size}},
           Damage{"LongerThanRecorded",
                  {good.path, good.mime_type, good.bytes, good.encoding, good.size - 1}},
           Damage{"ShorterThanRecorded",
                  {good.path, good.mime_type, good.bytes, good.encoding, good.size + 1}},
       }) {
    EXPECT_FALSE(decoded_bytes(d.asset).has_value()) << d.name;
  }
  // A braced list, not a string literal, so there is no terminating NUL and the size is 2.
  const unsigned char plain[] = {'o', 'k'};
  const auto identity =
      decoded_bytes(Asset{"a.txt", "text/plain", plain, AssetEncoding::kIdentity, 2});
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(std::string(identity->begin(), identity->end()), "ok");
}

struct Mime {
  const char* path;
  const char* type;
};

// The extension is matched without regard to case. "Makefile" has no dot, and the dot in
// "dir.v2/file" belongs to the folder, so both get the generic type.
TEST(MimeTypes, ByExtension) {
  for (const Mime& m :
       {Mime{"a/b/index.HTML", "text/html"}, Mime{"x.mjs", "text/javascript"},
        Mime{"font.woff2", "font/woff2"}, Mime{"logo.svg", "image/svg+xml"},
        Mime{"Makefile", "application/octet-stream"}, Mime{".profile", "application/octet-stream"},
        Mime{"dir.v2/file", "application/octet-stream"}}) {
    EXPECT_EQ(platform::shell::mime_type_for_path(m.path), m.type) << m.path;
  }
}

}  // namespace
