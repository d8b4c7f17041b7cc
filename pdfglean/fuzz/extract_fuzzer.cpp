// libFuzzer target: text extraction of arbitrary bytes must neither crash nor hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdfglean/cmap_reader.hpp"
#include "pdfglean/extract.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)pdfglean::extract_text_from_mem(bytes);
  (void)pdfglean::read_to_unicode(bytes);
  (void)pdfglean::read_code_mapping(bytes);
  return 0;
}
