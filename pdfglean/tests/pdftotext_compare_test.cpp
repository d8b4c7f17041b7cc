// Compares the words extracted from each fixture with those of poppler's pdftotext: at least
// 95% of pdftotext's words must come out in the same order (longest common subsequence).
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pdfglean/extract.hpp"

namespace pdfglean {
namespace {

// Binary mode keeps the PDF's bytes unchanged; a file that cannot be opened yields an empty
// string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<std::string> pdftotext(const std::string& path) {
  std::string cmd = "pdftotext -q -enc UTF-8 '" + path + "' - 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // popen starts a shell, so it succeeds even without pdftotext; the shell's exit status 127 then
  // arrives here and gives std::nullopt.
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// NFKC, so that a ligature glyph and its letters compare equal, then split at white space.
std::vector<std::string> words(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  std::string normal;
  nfkc->normalize(icu::UnicodeString::fromUTF8(text), status).toUTF8String(normal);
  std::vector<std::string> out;
  std::istringstream in(normal);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Length of the longest common subsequence, kept in two rows: prev[j] covers the first i - 1 words
// of a and the first j of b. For a = "x y z" and b = "x z" the result is 2.
std::size_t common_subsequence(const std::vector<std::string>& a,
                               const std::vector<std::string>& b) {
  std::vector<std::size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j)
      cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    std::swap(prev, cur);
  }
  // The last swap left the finished row in prev; with an empty a it is still the initial zeros.
  return prev[b.size()];
}

class PdftotextComparison : public ::testing::TestWithParam<const char*> {};

TEST_P(PdftotextComparison, KeepsNearlyAllWordsInOrder) {
  std::string path = std::string(ZORV_TEST_DATA_DIR) + "/" + GetParam();
  auto reference = pdftotext(path);
  if (!reference) GTEST_SKIP() << "pdftotext is not installed";
  auto ours = extract_text_from_mem(read_file(path));
  ASSERT_TRUE(ours.has_value()) << ours.error().to_string();
  auto expected = words(*reference);
  auto got = words(*ours);
  // Also keeps the divisor below from being zero.
  ASSERT_GT(expected.size(), 10u);
  // Divided by pdftotext's count, so words missing from ours lower the score and extra ones do
  // not: 95 of 100 found in order gives 0.95 and passes.
  double similarity =
      static_cast<double>(common_subsequence(expected, got)) / static_cast<double>(expected.size());
  EXPECT_GE(similarity, 0.95) << "ours:\n" << *ours << "\npdftotext:\n" << *reference;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PdftotextComparison,
                         ::testing::Values("type1.pdf", "type1_embedded.pdf", "ligatures.pdf",
                                           "two_columns.pdf", "truetype.pdf", "cid.pdf"),
                         [](const auto& info) {
                           // Test names may not contain a dot, so "type1.pdf" becomes "type1".
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace pdfglean
