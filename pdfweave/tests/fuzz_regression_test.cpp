// Inputs that once crashed, hung or exhausted the fuzz target (pdfweave/fuzz/) must now load,
// or fail to load, quietly.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "pdfweave/content.hpp"
#include "pdfweave/document.hpp"
#include "pdfweave/tests/test_documents.hpp"

namespace pdfweave {
namespace {

// Has almost no expectations of its own: it passes when every input gets through loading and the
// queries without a crash or a hang.
TEST(FuzzRegression, EveryRecordedInputIsHandled) {
  std::filesystem::path dir = std::filesystem::path(ZORV_TEST_DATA_DIR) / "fuzz";
  // The directory is optional, and iterating over a missing one would throw.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no recorded inputs";
  testing::LogCapture::instance().take();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    SCOPED_TRACE(entry.path().filename().string());
    auto doc = Document::load_mem(bytes.str());
    // Failing to load is fine, so the next input follows.
    if (!doc) continue;
    std::vector<std::uint32_t> numbers;
    for (const auto& [number, id] : doc->get_pages()) {
      numbers.push_back(number);
      static_cast<void>(doc->get_page_fonts(id));
      // Content is decoded only where the page yields some. Decode errors are ignored, since
      // damaged operators are expected here.
      if (auto content = doc->get_page_content(id)) {
        static_cast<void>(content::Content::decode(*content));
      }
    }
    static_cast<void>(doc->extract_text(numbers));
    static_cast<void>(doc->get_toc());
    testing::LogCapture::instance().take();
  }
}

}  // namespace
}  // namespace pdfweave
