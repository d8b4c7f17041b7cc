// libFuzzer target: loads arbitrary bytes as a PDF and reads every page's text, fonts and the
// table of contents. Any crash, hang or runaway allocation is a bug of the loader or queries.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdfweave/content.hpp"
#include "pdfweave/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = pdfweave::Document::load_mem(std::span<const std::uint8_t>(data, size));
  if (!doc) return 0;
  std::vector<std::uint32_t> numbers;
  std::uint64_t budget = doc->decode_limit;  // the same total that extract_text allows
  for (const auto& [number, id] : doc->get_pages()) {
    numbers.push_back(number);
    static_cast<void>(doc->get_page_fonts(id));
    auto content = doc->get_page_content(id);
    if (!content || content->size() > budget) continue;
    budget -= content->size();
    static_cast<void>(pdfweave::content::Content::decode(*content));
  }
  static_cast<void>(doc->extract_text(numbers));
  static_cast<void>(doc->get_toc());
  return 0;
}
