// Font resources that several fonts share are read once per document, into a form that does
// not depend on the font that read it first; font resources are read no further than they are
// worth.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pdfglean/extract.hpp"
#include "pdfglean/extraction.hpp"
#include "pdfglean/font.hpp"
#include "pdfglean/limits.hpp"
#include "pdfglean/tests/test_documents.hpp"
#include "pdfweave/testing/hostile_pdfs.hpp"
#include "platform/testing/assert.hpp"

namespace pdfglean {
namespace {

namespace hostile = pdfweave::testing::hostile;
using testing::PdfWriter;
using testing::ref;

// The document's top-level fonts (not descendants) in object order, built through one
// extraction.
std::vector<std::shared_ptr<PdfFont>> page_fonts(Extraction& x) {
  std::vector<std::shared_ptr<PdfFont>> out;
  for (const auto& [id, object] : x.doc().objects) {
    const pdfweave::Dictionary* d = object.if_dict();
    if (d == nullptr || !d->type_is("Font")) continue;
    const pdfweave::Object* subtype = d->find("Subtype");
    if (subtype == nullptr || subtype->if_name() == nullptr) continue;
    const auto& kind = subtype->if_name()->bytes;
    if (kind == "Type0" || kind == "Type1") out.push_back(x.font(*d, id));
  }
  return out;
}

// How often the diagnostic holding `text` was seen (0 when it was not).
std::uint64_t seen(const pdfweave::Document& doc, std::string_view text) {
  for (const auto& d : doc.diagnostics.entries()) {
    if (d.text.find(text) != std::string::npos) return d.count;
  }
  return 0;
}

template <class Font>
const Font& as(const std::shared_ptr<PdfFont>& font) {
  const Font* f = dynamic_cast<const Font*>(font.get());
  EXPECT_NE(f, nullptr);
  return *f;
}

TEST(SharedResources, CompositeFontsShareWidthsCMapAndToUnicodeMap) {
  auto widths = testing::load(hostile::fonts_sharing_widths(3, 100));
  Extraction x(widths);
  auto fonts = page_fonts(x);
  ASSERT_EQ(fonts.size(), 3u);
  const auto& first = as<PdfCIDFont>(fonts[0]);
  for (const auto& font : fonts) {
    const auto& f = as<PdfCIDFont>(font);
    EXPECT_NE(f.widths, nullptr);
    EXPECT_EQ(f.widths, first.widths);
    EXPECT_EQ(f.unicode_map, first.unicode_map);
    EXPECT_EQ(f.decode(std::string("\0S\0h", 4)), "Sh");
  }
  auto cmaps = testing::load(hostile::fonts_sharing_cmap(3, 100));
  Extraction y(cmaps);
  auto cmap_fonts = page_fonts(y);
  ASSERT_EQ(cmap_fonts.size(), 3u);
  for (const auto& font : cmap_fonts) {
    EXPECT_EQ(as<PdfCIDFont>(font).lookup, as<PdfCIDFont>(cmap_fonts[0]).lookup);
    EXPECT_NE(as<PdfCIDFont>(font).lookup, PdfCIDFont::identity_h_lookup());
  }
}

// Each font reads the shared program's and the shared array's diagnostics once, not once
// each: they are read once.
TEST(SharedResources, SimpleFontsReadASharedProgramAndDifferencesOnce) {
  auto program = testing::load(hostile::fonts_sharing_font_program(4, 3));
  ASSERT_OK_AND_ASSIGN(DocumentText text, extract_document_text(program));
  EXPECT_EQ(seen(program, "font program read up to its limit"), 1u);
  EXPECT_NE(text.text.find("Shared"), std::string::npos);

  auto differences = testing::load(hostile::fonts_sharing_differences(4, 10));
  Extraction x(differences);
  auto fonts = page_fonts(x);
  ASSERT_EQ(fonts.size(), 4u);
  for (const auto& font : fonts) EXPECT_EQ(font->decode("Shared"), "Shared");
  EXPECT_EQ(seen(differences, "unknown glyph name 'notaglyph' for font Helvetica"), 1u);
}

// Fonts that share a Differences array, a W array or a font program, each with what is its own
// beside them. Every font decodes as it would alone, whichever font is built first.
class SharedByDifferentFonts : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Differences give code 65 the glyph B; code 66 an unknown glyph.
    int diffs = w_.add("[65 /B 66 /notaglyph]");
    int map_x = w_.add_stream("", "1 beginbfchar\n<42> <0078>\nendbfchar\n");  // 66 -> x
    int map_z = w_.add_stream("", "1 beginbfchar\n<41> <005a>\nendbfchar\n");  // 65 -> Z
    auto simple = [&](const std::string& base, const std::string& extra) {
      return w_.add("<< /Type /Font /Subtype /Type1 /BaseFont /" + base +
                    " /FirstChar 32 /LastChar 32 /Widths [250] /Encoding << /BaseEncoding "
                    "/WinAnsiEncoding /Differences " +
                    ref(diffs) + " >> " + extra + " >>");
    };
    names_ = {
        {"Plain", simple("Plain", "")},
        {"WithMap", simple("WithMap", "/ToUnicode " + ref(map_x))},
        {"OtherMap", simple("OtherMap", "/ToUnicode " + ref(map_z))},
        {"Awesome", simple("ABCDEF+FontAwesome", "/ToUnicode " + ref(map_z))},
    };
    // One W array under two descendants with different default widths.
    int widths = w_.add("[65 [700]]");
    for (int dw : {300, 900}) {
      int descendant = w_.add(
          "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /W /DW " + std::to_string(dw) +
          " /W " + ref(widths) +
          " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>");
      names_.emplace_back("Dw" + std::to_string(dw),
                          w_.add("<< /Type /Font /Subtype /Type0 /BaseFont /W /Encoding "
                                 "/Identity-H /DescendantFonts [" +
                                 ref(descendant) + "] >>"));
    }
    // One program read as a Type 1 program by one font and as a CFF one by the other.
    int program = w_.add_stream("/Subtype /Type1C",
                                "%!PS-AdobeFont-1.0: P\n/Encoding 256 array\ndup 65 /B put\n"
                                "readonly def\ncurrentfile eexec\n");
    for (const char* key : {"FontFile", "FontFile3"}) {
      int descriptor = w_.add(std::string("<< /Type /FontDescriptor /FontName /P /") + key + " " +
                              ref(program) + " >>");
      names_.emplace_back(key, w_.add("<< /Type /Font /Subtype /Type1 /BaseFont /P /FirstChar 32 "
                                      "/LastChar 32 /Widths [250] /FontDescriptor " +
                                      ref(descriptor) + " >>"));
    }
    int catalog = w_.add("<< /Type /Catalog >>");
    doc_ = testing::load(w_.build(catalog));
  }

  // The fonts by name, built in the order of the parameter (as listed, or reversed).
  std::map<std::string, std::shared_ptr<PdfFont>> fonts(Extraction& x) {
    auto order = names_;
    if (GetParam()) std::reverse(order.begin(), order.end());
    std::map<std::string, std::shared_ptr<PdfFont>> out;
    for (const auto& [name, number] : order) {
      out[name] = x.font(**doc_.get_dictionary({static_cast<uint32_t>(number), 0}));
    }
    return out;
  }

  PdfWriter w_;
  std::vector<std::pair<std::string, int>> names_;
  pdfweave::Document doc_;
};

TEST_P(SharedByDifferentFonts, EachDecodesAsAlone) {
  Extraction x(doc_);
  auto f = fonts(x);
  EXPECT_EQ(f["Plain"]->decode("AB"), "BB");  // an unknown name leaves the table as it was
  EXPECT_EQ(as<PdfSimpleFont>(f["Plain"]).unicode_map, nullptr);
  EXPECT_EQ(f["WithMap"]->decode("AB"), "Bx");  // the map gains what it lacks
  EXPECT_EQ(f["OtherMap"]->decode("AB"), "ZB");  // the map keeps what it has
  EXPECT_EQ(f["Awesome"]->decode("AB"), "Z");  // an unknown name adds the empty text there
  EXPECT_EQ(f["Dw300"]->get_width(65), 700);
  EXPECT_EQ(f["Dw300"]->get_width(66), 300);
  EXPECT_EQ(f["Dw900"]->get_width(66), 900);
  EXPECT_EQ(as<PdfCIDFont>(f["Dw300"]).widths, as<PdfCIDFont>(f["Dw900"]).widths);
  EXPECT_EQ(f["FontFile"]->decode("A"), "B");  // the Type 1 program's encoding
  EXPECT_EQ(f["FontFile3"]->decode("A"), "A");  // not a CFF program: no built-in encoding
}

INSTANTIATE_TEST_SUITE_P(BuildOrder, SharedByDifferentFonts, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Reversed" : "AsListed"; });

struct FloodCase {
  const char* name;
  std::function<std::string()> make;
  const char* diagnostic;
  const char* text;
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class FontResourceFloods : public ::testing::TestWithParam<FloodCase> {};

// A resource that decodes to far more than it can be worth is read up to its limit, said once,
// and the page keeps its text.
TEST_P(FontResourceFloods, AreReadUpToTheirLimit) {
  auto doc = testing::load(GetParam().make());
  ASSERT_OK_AND_ASSIGN(DocumentText text, extract_document_text(doc));
  EXPECT_NE(text.text.find(GetParam().text), std::string::npos) << text.text;
  EXPECT_EQ(seen(doc, GetParam().diagnostic), 1u);
  EXPECT_TRUE(text.failed_pages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Resources, FontResourceFloods,
    ::testing::Values(
        FloodCase{"ToUnicodeMap", [] { return hostile::tounicode_bomb(12); },
                  "ToUnicode map read up to its limit of 8388608 bytes", "decodes to a flood"},
        FloodCase{"FontProgram", [] { return hostile::font_file_bomb(3); },
                  "font program read up to its limit of 2097152 bytes", "decodes to a flood"},
        FloodCase{"SharedProgramOfManyFonts", [] { return hostile::fonts_sharing_font_program(5, 3); },
                  "font program read up to its limit", "Shared"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pdfglean
