/*
 * Checks how CMap text is read, both into a map from codes to Unicode text and into code space and
 * CID ranges. The ToUnicode tests put their entries through wrap, which adds the usual CMap
 * prologue and ending, while the code mapping tests pass shorter text directly. Expected texts are
 * UTF-16BE bytes written as std::string literals, because a plain C string would end at the first
 * zero byte.
 */
#include "pdfglean/cmap_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pdfglean {
namespace {

using namespace std::string_literals;

std::string wrap(const std::string& body) {
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
         "/CMapName /Test def\n1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
         body + "\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
}

TEST(ReadToUnicode, BfcharAndBfrange) {
  auto map = read_to_unicode(
      wrap("2 beginbfchar <0041> <0042> <0003> <00660069> endbfchar\n"
           "2 beginbfrange <0020> <0022> <0061> <0030> <0031> [<0058> <> ] endbfrange"));
  ASSERT_TRUE(map.has_value()) << map.error();
  EXPECT_EQ(map->at(65), "\x00\x42"s);
  EXPECT_EQ(map->at(3), "\x00\x66\x00\x69"s);
  EXPECT_EQ(map->at(32), "\x00\x61"s);
  EXPECT_EQ(map->at(34), "\x00\x63"s);
  EXPECT_EQ(map->at(0x30), "\x00\x58"s);
  EXPECT_EQ(map->at(0x31), "");
  // Two single codes, three from the range 0x20 to 0x22 and two from the array make seven; the
  // empty destination <> counts as an entry.
  EXPECT_EQ(map->size(), 7u);
}

// <41> and <0041> are both code 65: the map's key does not hold the length of the code.
TEST(ReadToUnicode, CodesOfDifferentLengthShareAnEntryAndTheLaterWins) {
  auto map = read_to_unicode(
      wrap("1 beginbfchar <41> <0041> endbfchar 1 beginbfchar <0041> <0061> endbfchar"));
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->at(65), "\x00\x61"s);
}

TEST(ReadToUnicode, RangeDestinationCarriesIntoHigherBytes) {
  auto map = read_to_unicode(wrap("1 beginbfrange <10> <12> <00FF> endbfrange"));
  ASSERT_TRUE(map.has_value());
  // 0x00FF plus one has to become 0x0100; adding to the last byte alone would wrap it to 0x0000.
  EXPECT_EQ(map->at(0x11), "\x01\x00"s);
  EXPECT_EQ(map->at(0x12), "\x01\x01"s);
}

TEST(ReadToUnicode, HostileRangeIsCutToItsLastByte) {
  // <0000>..<FFFF> would expand to 65536 codes; only the last byte varies.
  auto map = read_to_unicode(wrap("1 beginbfrange <0000> <FFFF> <0041> endbfrange"));
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->size(), 256u);
  auto big = read_to_unicode(wrap("1 beginbfrange <00000000> <FFFFFFFF> <0041> endbfrange"));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->size(), 256u);
}

TEST(ReadToUnicode, EmptyCMapGivesEmptyMap) {
  auto map = read_to_unicode(wrap(""));
  ASSERT_TRUE(map.has_value());
  EXPECT_TRUE(map->empty());
}

TEST(ReadToUnicode, MalformedEntriesAreDroppedAndCounted) {
  // Each bad entry goes; the good ones around it stay.
  std::size_t dropped = 0;
  auto map = read_to_unicode(wrap("3 beginbfchar 65 <0041> <0102030405> <0041> <01> <0042> "
                                  "endbfchar 2 beginbfrange <00> <01> 7 <05> <06> <0043> "
                                  "endbfrange 1 beginbfrange <10> <11> [<0044> 9] endbfrange"),
                             SIZE_MAX, &dropped);
  ASSERT_TRUE(map.has_value());
  // The four are the number 65 used as a code, the five-byte code, the range whose destination is
  // 7, and the 9 in the array, which costs code 0x11 but not 0x10. Codes 0x01, 0x05, 0x06 and 0x10
  // remain.
  EXPECT_EQ(dropped, 4u);
  EXPECT_EQ(map->size(), 4u);
  EXPECT_EQ(map->at(0x01), "\x00\x42"s);
  EXPECT_EQ(map->at(0x06), "\x00\x44"s);
  EXPECT_EQ(map->at(0x10), "\x00\x44"s);
}

TEST(ReadToUnicode, TruncatedInputDoesNotCrash) {
  std::string text =
      wrap("3 beginbfrange <0020> <0022> [<0061> <0062> <0063>] <0040> <0041> <0061> endbfrange");
  // Cuts the text at every length from nothing to the whole, so that it ends inside each token and
  // array once. The results are ignored, as a cut text may be read or refused.
  for (std::size_t n = 0; n <= text.size(); ++n) (void)read_to_unicode(text.substr(0, n));
}

TEST(ReadCodeMapping, RangesInStreamOrder) {
  auto m = read_code_mapping(
      "begincmap 2 begincodespacerange <00> <7F> <8140> <FEFE> endcodespacerange\n"
      "2 begincidrange <20> <7E> 1 <8140> <817E> 633 endcidrange\n"
      "1 begincidchar <8180> 700 endcidchar endcmap");
  ASSERT_TRUE(m.has_value()) << m.error();
  ASSERT_EQ(m->code_space.size(), 2u);
  EXPECT_EQ(m->code_space[0].byte_count, 1u);
  EXPECT_EQ(m->code_space[1].byte_count, 2u);
  EXPECT_EQ(m->code_space[1].low, 0x8140u);
  EXPECT_EQ(m->code_space[1].high, 0xFEFEu);
  // A single cidchar joins the same list as the ranges, after them in stream order, so the last
  // entry starts at 0x8180.
  ASSERT_EQ(m->cid_ranges.size(), 3u);
  EXPECT_EQ(m->cid_ranges[1].first_cid, 633u);
  EXPECT_EQ(m->cid_ranges[2].low, 0x8180u);
  EXPECT_EQ(m->cid_ranges[2].first_cid, 700u);
}

TEST(ReadCodeMapping, RejectsBadOperands) {
  // A name where the CID belongs fails the whole read, whereas read_to_unicode drops a bad entry
  // and goes on.
  EXPECT_FALSE(read_code_mapping("1 begincidrange <20> <7E> /x endcidrange").has_value());
}

}  // namespace
}  // namespace pdfglean
