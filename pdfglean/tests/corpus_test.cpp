// The real documents of the PDF corpus (tools/pdf_corpus/fetch; scripts/install-deps fetches
// it): each loads, and its text agrees with poppler's pdftotext. Skips when the corpus is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "pdfglean/extract.hpp"
#include "pdfweave/testing/text_agreement.hpp"

namespace pdfglean {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(PdfCorpus, EveryDocumentLoadsAndAgreesWithPdftotext) {
  auto dir = pdfweave::testing::pdf_corpus_folder();
  if (!dir) {
    GTEST_SKIP() << "the PDF corpus is absent: run tools/pdf_corpus/fetch (scripts/install-deps "
                    "does) or set ZORV_PDF_CORPUS";
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(*dir))
    if (e.path().extension() == ".pdf") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 20u);
  std::vector<double> scores;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto ours = extract_text_from_mem(read_file(file));
    ASSERT_TRUE(ours.has_value()) << ours.error().to_string();
    auto theirs = pdfweave::testing::pdftotext(file);
    if (!theirs) continue;  // pdftotext missing or unable: nothing to compare with
    auto agreement = pdfweave::testing::text_agreement(*ours, *theirs);
    if (agreement.their_units == 0) continue;  // image-only
    EXPECT_FALSE(ours->find_first_not_of(" \n") == std::string::npos) << "empty text";
    EXPECT_GE(agreement.f1, 0.85);
    scores.push_back(agreement.f1);
  }
  if (scores.empty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  std::sort(scores.begin(), scores.end());
  EXPECT_GE(scores[scores.size() / 2], 0.98) << "median agreement";
}

}  // namespace
}  // namespace pdfglean
