/*
 * Checks the built-in metrics of the standard PDF fonts at three levels: single glyph rows, counts
 * over a whole font, and agreement with the glyph-name tables. The row tests reach a glyph through
 * a helper that chains font lookup and name search, while the others walk the tables directly. The
 * tests only read the tables, so they can run in any order.
 */
#include "pdfglean/core_fonts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pdfglean/glyphnames.hpp"
#include "pdfglean/zapfglyphnames.hpp"

namespace pdfglean::core_fonts {
namespace {

// Gives null both for an unknown font and for an unknown glyph. The loop binds by reference
// because the address of the table's own element is handed back.
const CharMetrics* glyph(std::string_view font, std::string_view name) {
  const FontMetrics* f = find(font);
  if (!f) return nullptr;
  for (const auto& g : f->glyphs)
    if (g.name == name) return &g;
  return nullptr;
}

struct RowCase {
  const char* font;
  const char* name;
  int64_t code;
  double width;
};

class CoreFontRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(CoreFontRow, MatchesMetricsFile) {
  const RowCase& c = GetParam();
  const CharMetrics* g = glyph(c.font, c.name);
  ASSERT_NE(g, nullptr) << c.font << " " << c.name;
  // A code of -1 marks a glyph that the font's built-in encoding leaves out, such as commaaccent
  // in Helvetica.
  EXPECT_EQ(g->code, c.code);
  EXPECT_EQ(g->width, c.width);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CoreFontRow,
    ::testing::Values(
        RowCase{"Helvetica", "space", 32, 278}, RowCase{"Helvetica", "quoteright", 39, 222},
        RowCase{"Helvetica", "A", 65, 667}, RowCase{"Helvetica", "fi", 174, 500},
        RowCase{"Helvetica", "commaaccent", -1, 250}, RowCase{"Helvetica", "Euro", -1, 556},
        RowCase{"Helvetica-Bold", "Lslash", 232, 611}, RowCase{"Helvetica-Oblique", "A", 65, 667},
        RowCase{"Times-Roman", "a", 97, 444}, RowCase{"Times-Bold", "Idieresis", -1, 389},
        RowCase{"Times-BoldItalic", "fi", 174, 556}, RowCase{"Courier", "Euro", -1, 600},
        RowCase{"Symbol", "universal", 34, 713}, RowCase{"Symbol", "Euro", 160, 750},
        RowCase{"Symbol", "apple", -1, 790}, RowCase{"ZapfDingbats", "a1", 33, 974},
        RowCase{"ZapfDingbats", "a191", 254, 918}),
    [](const auto& info) {
      // Test names may hold just letters, digits and underscores: Helvetica-Bold with Lslash
      // becomes Helvetica_Bold_Lslash. Listing a font and glyph pair twice would give a duplicate
      // name.
      std::string s = std::string(info.param.font) + "_" + info.param.name;
      for (char& ch : s)
        if (ch == '-') ch = '_';
      return s;
    });

TEST(CoreFonts, FourteenFontsInFixedOrder) {
  auto all = metrics();
  ASSERT_EQ(all.size(), 14u);
  EXPECT_EQ(all[0].name, "Courier-Bold");
  EXPECT_EQ(all[7].name, "Helvetica");
  EXPECT_EQ(all[13].name, "ZapfDingbats");
  for (const auto& f : all) {
    std::size_t coded = 0;
    for (const auto& g : f.glyphs) coded += g.code != -1;
    if (f.name == "Symbol") {
      EXPECT_EQ(f.glyphs.size(), 190u);
      // The one glyph at -1 is apple, as its row above shows.
      EXPECT_EQ(coded, 189u);
    } else if (f.name == "ZapfDingbats") {
      EXPECT_EQ(f.glyphs.size(), 202u);
      EXPECT_EQ(coded, 202u);
    } else {
      EXPECT_EQ(f.glyphs.size(), 315u) << f.name;
      EXPECT_EQ(coded, 149u) << f.name;
      EXPECT_EQ(f.encoding_scheme, "AdobeStandardEncoding");
    }
  }
}

TEST(CoreFonts, NamesMatchExactly) {
  EXPECT_NE(find("Times-Roman"), nullptr);
  // Near misses that must give null: aliases, a style after a comma, lower case, and a subset
  // prefix.
  for (const char* name :
       {"Arial", "TimesNewRoman", "Helvetica,Bold", "helvetica", "ABCDEF+Helvetica"})
    EXPECT_EQ(find(name), nullptr) << name;
}

TEST(CoreFonts, EveryGlyphNameIsKnownToItsTable) {
  for (const auto& f : metrics()) {
    for (const auto& g : f.glyphs) {
      // Names such as a1 belong to the ZapfDingbats table, so the font's name decides which table
      // is asked.
      auto v = f.name == "ZapfDingbats" ? zapfglyphnames::zapfdigbats_names_to_unicode(g.name)
                                        : glyphnames::name_to_unicode(g.name);
      EXPECT_TRUE(v.has_value()) << f.name << " " << g.name;
    }
  }
}

TEST(CoreFonts, CourierIsMonospacedAndObliquesShareWidths) {
  const FontMetrics* helv = find("Helvetica");
  const FontMetrics* obl = find("Helvetica-Oblique");
  // The loop indexes both lists with one counter, so a difference in length has to stop the test
  // here.
  ASSERT_EQ(helv->glyphs.size(), obl->glyphs.size());
  for (std::size_t i = 0; i < helv->glyphs.size(); ++i) {
    EXPECT_EQ(helv->glyphs[i].name, obl->glyphs[i].name);
    EXPECT_EQ(helv->glyphs[i].width, obl->glyphs[i].width) << helv->glyphs[i].name;
  }
  for (const auto& g : find("Courier-BoldOblique")->glyphs) EXPECT_EQ(g.width, 600) << g.name;
}

}  // namespace
}  // namespace pdfglean::core_fonts
