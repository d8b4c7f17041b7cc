// Damaged files must neither crash nor hang the extractor: truncations and byte flips of the
// fixtures, and content streams with hostile operands.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pdfglean/cmap_reader.hpp"
#include "pdfglean/extract.hpp"
#include "pdfglean/tests/test_documents.hpp"

namespace pdfglean {
namespace {

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, which the caller has to check for.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(ZORV_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class DamagedFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedFixture, TruncationsAndByteFlipsDoNotCrash) {
  const std::string original = read_fixture(GetParam());
  // An empty fixture would also make the remainder by the size below a division by zero.
  ASSERT_FALSE(original.empty());
  // Takes at most 25 prefixes, the empty one first. For 1000 bytes the step is 41 and the cuts run
  // 0, 41, up to 984; the added 1 keeps the step above zero for files shorter than 25 bytes.
  for (std::size_t cut = 0; cut < original.size(); cut += original.size() / 25 + 1)
    (void)extract_text_from_mem(std::string_view(original).substr(0, cut));
  uint32_t seed = 12345;
  for (int round = 0; round < 150; ++round) {
    // Each round starts from the intact file, so at most four bytes differ from it.
    std::string damaged = original;
    for (int k = 0; k < 4; ++k) {
      // The fixed start value and unsigned wraparound give the same damage on every run, so a
      // failure can be repeated.
      seed = seed * 1664525u + 1013904223u;
      damaged[seed % damaged.size()] = static_cast<char>(seed >> 24);
    }
    (void)extract_text_from_mem(damaged);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedFixture,
                         ::testing::Values("type1.pdf", "type1_embedded.pdf", "truetype.pdf",
                                           "cid.pdf"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

TEST(DamagedContent, HostileOperandsAreSurvived) {
  testing::PdfWriter b;
  // The first text multiplies values near the top of double's range, the second restores five
  // states after three saves and uses an all-zero matrix, and the third opens a string that never
  // closes and so swallows the rest.
  std::string content =
      "BT /F1 1e308 Tf 1e308 0 0 1e308 0 0 Tm (overflow) Tj [1e308 (x) -1e308] TJ ET "
      "q q q Q Q Q Q Q BT /F1 10 Tf 0 0 0 0 0 0 Tm (degenerate) Tj ET "
      "BT /F1 10 Tf ((unbalanced) Tj ET [[[[[[[[ ]]]]]]]] TJ << /a << /b >> >> Tj";
  std::string pdf = testing::one_page_pdf(b, content,
                                          "<< /Font << /F1 << /Type /Font /Subtype /Type0 "
                                          "/Encoding /Identity-H /DescendantFonts 5 >> >> >>");
  auto text = extract_text_from_mem(pdf);
  // DescendantFonts is a number here instead of an array, yet the document must still give a text;
  // what it says is left open.
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
}

TEST(DamagedCMap, GarbageNeverCrashesTheReader) {
  uint32_t seed = 7;
  const std::string alphabet =
      "<>[]()/ 0123456789abcdefbeginbfrangeendbfcharcodespacerangecidrange\n%\\";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int i = 0; i < 200; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // The high bits are used because the low bits of such a generator repeat after a short
      // period.
      text += alphabet[(seed >> 16) % alphabet.size()];
    }
    (void)read_to_unicode(text);
    (void)read_code_mapping(text);
  }
}

}  // namespace
}  // namespace pdfglean
