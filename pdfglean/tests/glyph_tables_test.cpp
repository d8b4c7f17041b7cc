/*
 * Checks two lookups from glyph name to 16-bit code, one general and one for Zapf Dingbats,
 * against fixed cases and against the tables in data. Each parameterized case asks both lookups
 * for the same name, so an entry that shows up in the wrong table fails as surely as a wrong
 * value. The plain tests then walk the tables themselves, covering order, nonzero values, a round
 * trip through the general lookup and the spread of Zapf codes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "pdfglean/glyph_tables_data.hpp"
#include "pdfglean/glyphnames.hpp"
#include "pdfglean/zapfglyphnames.hpp"

namespace pdfglean {
namespace {

// One name and what each lookup must return for it; std::nullopt means the name must not be found.
// The label becomes part of the test's name, so it has to be unique and without punctuation.
struct NameCase {
  const char* label;
  std::string name;
  std::optional<uint16_t> general;
  std::optional<uint16_t> zapf;
};

class GlyphNameLookup : public ::testing::TestWithParam<NameCase> {};

TEST_P(GlyphNameLookup, FindsExactNamesOnly) {
  const NameCase& c = GetParam();
  EXPECT_EQ(glyphnames::name_to_unicode(c.name), c.general);
  EXPECT_EQ(zapfglyphnames::zapfdigbats_names_to_unicode(c.name), c.zapf);
}

// Names are matched whole: "A.sc" does not fall back to "A", and "uni0041" is not read as U+0041.
// A name for a sequence yields just its first code, so "dalethatafpatah" gives 0x05D3. Only
// "space" is expected from both lookups.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlyphNameLookup,
    ::testing::Values(NameCase{"A", "A", 0x0041, std::nullopt},
                      NameCase{"a", "a", 0x0061, std::nullopt},
                      NameCase{"space", "space", 0x0020, 0x0020},
                      NameCase{"Empty", "", std::nullopt, std::nullopt},
                      NameCase{"CaseSensitive", "Space", std::nullopt, std::nullopt},
                      NameCase{"UniNotParsed", "uni0041", std::nullopt, std::nullopt},
                      NameCase{"GidNotParsed", "g3", std::nullopt, std::nullopt},
                      NameCase{"CidNotParsed", "cid12", std::nullopt, std::nullopt},
                      NameCase{"SuffixNotStripped", "A.sc", std::nullopt, std::nullopt},
                      NameCase{"DingbatOnlyInZapf", "a1", std::nullopt, 0x2701},
                      NameCase{"DingbatA10", "a10", std::nullopt, 0x2721},
                      NameCase{"DingbatA206", "a206", std::nullopt, 0x2770},
                      NameCase{"DingbatA71", "a71", std::nullopt, 0x25CF},
                      NameCase{"DingbatA109", "a109", std::nullopt, 0x2660},
                      NameCase{"DingbatA80Missing", "a80", std::nullopt, std::nullopt},
                      NameCase{"Ligature", "ff", 0xFB00, std::nullopt},
                      NameCase{"PrivateUse", "Asmall", 0xF761, std::nullopt},
                      NameCase{"Apple", "apple", 0xF8FF, std::nullopt},
                      NameCase{"DotlessJ", "dotlessj", 0xF6BE, std::nullopt},
                      NameCase{"SequenceTakesFirst", "dalethatafpatah", 0x05D3, std::nullopt},
                      NameCase{"SequenceArabic", "lammeemjeeminitialarabic", 0xFEDF, std::nullopt},
                      NameCase{"TexSS", "SS", 0x0053, std::nullopt},
                      NameCase{"TexEmptySlot", "emptyslot", 0xD801, std::nullopt},
                      NameCase{"Phi1", "phi1", 0x03D5, std::nullopt},
                      NameCase{"PhiKeepsSettledValue", "phi", 0x03D5, std::nullopt},
                      NameCase{"HeartKeepsSettledValue", "heart", 0x2665, std::nullopt},
                      NameCase{"BracketOrnament", "a89", std::nullopt, 0x2768},
                      NameCase{"LigatureFI", "f_i", 0xFB01, std::nullopt},
                      NameCase{"LigatureFFL", "f_f_l", 0xFB04, std::nullopt},
                      NameCase{"HyphenAlt", "hyphen.alt", 0x2010, std::nullopt},
                      NameCase{"GermandblsPinned", "Germandbls", 0x1E9E, std::nullopt},
                      NameCase{"BraceexPinned", "braceex", 0x007C, std::nullopt},
                      NameCase{"FFsmallPinned", "FFsmall", 0xD804, std::nullopt},
                      NameCase{"SSsmallPinned", "SSsmall", 0xF773, std::nullopt},
                      NameCase{"Longest", "whitediamondcontainingblacksmalldiamond", 0x25C8,
                               std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(GlyphTables, GeneralTableIsSortedAndHoldsEveryGlyphListName) {
  // 4281 names of the Adobe Glyph List plus those of the TeX list it lacks.
  ASSERT_GE(data::kGlyphNamesCount, 4281u + 250u);
  for (std::size_t i = 1; i < data::kGlyphNamesCount; ++i) {
    // Strictly less, so equal neighbours fail as well as swapped ones.
    ASSERT_LT(data::kGlyphNames[i - 1].name, data::kGlyphNames[i].name) << i;
    ASSERT_NE(data::kGlyphNames[i].value, 0) << data::kGlyphNames[i].name;
  }
}

TEST(GlyphTables, EveryEntryIsFound) {
  for (std::size_t i = 0; i < data::kGlyphNamesCount; ++i) {
    const auto& e = data::kGlyphNames[i];
    auto found = glyphnames::name_to_unicode(e.name);
    // Stops here when the lookup misses, because reading an empty optional below would be
    // undefined.
    ASSERT_TRUE(found.has_value()) << e.name;
    EXPECT_EQ(*found, e.value) << e.name;
  }
}

TEST(GlyphTables, ZapfTableHolds202Glyphs) {
  ASSERT_EQ(data::kZapfGlyphNamesCount, 202u);
  int dingbats_block = 0;
  for (std::size_t i = 0; i < data::kZapfGlyphNamesCount; ++i) {
    uint16_t v = data::kZapfGlyphNames[i].value;
    if (v >= 0x2701 && v <= 0x27BE) ++dingbats_block;
  }
  // The other 28 of the 202 lie outside the block, such as "a71" at 0x25CF, "a109" at 0x2660 and
  // "space" at 0x0020.
  EXPECT_EQ(dingbats_block, 174);
  // Ten consecutive names map to ten consecutive codes: k = 0 checks "a120" against 0x2460, k = 9
  // checks "a129" against 0x2469.
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(zapfglyphnames::zapfdigbats_names_to_unicode("a" + std::to_string(120 + k)),
              0x2460 + k);
  }
}

}  // namespace
}  // namespace pdfglean
