/*
 * Tests ToUnicode maps at two levels: CMap text given straight to unicode_map_from_cmap, and font
 * dictionaries in a small PDF built in memory and read through get_unicode_map. The first level
 * covers how destinations decode and which are dropped; the second covers how the kind of the
 * /ToUnicode entry decides between no map, a map and an error.
 */
#include "pdfglean/unicode_map.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pdfglean/tests/test_documents.hpp"

namespace pdfglean {
namespace {

struct MapCase {
  const char* label;
  std::string cmap;
  uint32_t code;
  std::optional<std::string> text;  // none: code absent
};

class UnicodeMapFromCMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(UnicodeMapFromCMap, Maps) {
  auto map = unicode_map_from_cmap(GetParam().cmap);
  ASSERT_TRUE(map.has_value()) << map.error();
  auto it = map->find(GetParam().code);
  if (!GetParam().text) {
    EXPECT_EQ(it, map->end());
  } else {
    ASSERT_NE(it, map->end());
    EXPECT_EQ(it->second, *GetParam().text);
  }
}

// In Bfrange the code 0x22 (34) is 2 past the start 0x20, so its text is 0x61 + 2 = 0x63, "c". An
// empty destination still makes an entry, with empty text, whereas a lone surrogate leaves its
// code absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnicodeMapFromCMap,
    ::testing::Values(
        MapCase{"Bfchar", "1 beginbfchar <0041> <0042> endbfchar", 65, "B"},
        MapCase{"Bfrange", "1 beginbfrange <0020> <0022> <0061> endbfrange", 34, "c"},
        MapCase{"Ligature", "1 beginbfchar <01> <FB01> endbfchar", 1, "\uFB01"},
        MapCase{"TwoCharacters", "1 beginbfchar <01> <00660069> endbfchar", 1, "fi"},
        MapCase{"SurrogatePair", "1 beginbfchar <01> <D83DDE00> endbfchar", 1, "\U0001F600"},
        MapCase{"LoneSurrogateDropped", "2 beginbfchar <01> <D800> <02> <0041> endbfchar", 1,
                std::nullopt},
        MapCase{"OthersKept", "2 beginbfchar <01> <D800> <02> <0041> endbfchar", 2, "A"},
        MapCase{"EmptyDestination", "1 beginbfchar <01> <> endbfchar", 1, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UnicodeMap, MalformedDestinationsAreDroppedAlone) {
  // Must start at 0, because the count is added to it.
  std::size_t dropped = 0;
  auto map = unicode_map_from_cmap(
      "3 beginbfchar <01> <004100> <02> <DC000041> <03> <0043> endbfchar", SIZE_MAX, &dropped);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(dropped, 2u);
  ASSERT_EQ(map->size(), 1u);
  EXPECT_EQ(map->at(3), "C");
}

TEST(UnicodeMap, FontEntries) {
  testing::PdfWriter b;
  int stream = b.add_stream("", "1 beginbfchar <41> <0061> endbfchar");
  int empty = b.add_stream("", "begincmap endcmap");
  std::uint32_t fonts[] = {b.add("<< >>"),
                           b.add("<< /ToUnicode /Identity-H >>"),
                           b.add("<< /ToUnicode /Other >>"),
                           b.add("<< /ToUnicode " + testing::ref(stream) + " >>"),
                           b.add("<< /ToUnicode " + testing::ref(empty) + " >>"),
                           b.add("<< /ToUnicode 5 >>")};
  auto doc = testing::load(b.build(b.add("<< /Type /Catalog >>")));
  // Each call goes through the overload that makes its own Extraction, so no case sees the maps or
  // the spent budget of another.
  auto get = [&](int i) {
    return get_unicode_map(doc, **doc.get_dictionary({fonts[i], 0}));
  };
  // The outer result holds no error here; has_value asks the optional inside it, which is empty
  // when the font has no map.
  EXPECT_FALSE(get(0)->has_value());
  EXPECT_FALSE(get(1)->has_value());
  EXPECT_EQ(get(2).error(), "not yet implemented: unsupported ToUnicode name: \"Other\"");
  EXPECT_EQ((*get(3))->at(65), "a");
  // A CMap without mappings gives an empty map, which differs from having none.
  EXPECT_TRUE((*get(4))->empty());
  EXPECT_EQ(get(5).error(), "unsupported cmap 5");
}

}  // namespace
}  // namespace pdfglean
