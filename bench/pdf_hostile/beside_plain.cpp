#include "bench/pdf_hostile/beside_plain.hpp"

#include <fstream>

#include "bench/pdf_hostile/sparse_files.hpp"
#include "pdfweave/testing/hostile_pdfs.hpp"

namespace bench::pdf_hostile {
namespace {

namespace fs = std::filesystem;
namespace hostile = pdfweave::testing::hostile;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

BesidePlain generated(std::string name, std::function<std::string()> make) {
  return {std::move(name), [make](const fs::path& path) { write_file(path, make()); },
          [](const fs::path& path, std::uint64_t size) {
            write_file(path, hostile::plain_text_document(static_cast<std::size_t>(size)));
          }};
}

BesidePlain sparse(const SparseFile& file, std::uint64_t hole) {
  return {file.name, [&file, hole](const fs::path& path) { file.write(path, hole); },
          [&file, hole](const fs::path& path, std::uint64_t) { file.write_dense(path, hole); }};
}

}  // namespace

std::vector<BesidePlain> beside_plain(std::uint64_t sparse_bytes) {
  std::vector<BesidePlain> cases = {
      generated("form-painted-100.pdf", [] { return hostile::form_painted_many_times(100); }),
      generated("form-painted-1000.pdf", [] { return hostile::form_painted_many_times(1000); }),
      generated("form-1MiB-painted-250000.pdf",
                [] { return hostile::form_painted_many_times(250000, 1 << 20); }),
      generated("content-past-the-ceiling.pdf", [] { return hostile::content_past_the_ceiling(); }),
      generated("unended-string.pdf", [] { return hostile::unended_string(); }),
      generated("crypt-filter-page.pdf", [] { return hostile::unsupported_filter_page(); }),
      generated("unknown-filter-page.pdf",
                [] { return hostile::unsupported_filter_page("FooDecode"); })};
  static const std::vector<SparseFile> files = sparse_files();
  for (const SparseFile& file : files) {
    if (file.write_dense != nullptr) cases.push_back(sparse(file, sparse_bytes));
  }
  return cases;
}

}  // namespace bench::pdf_hostile
