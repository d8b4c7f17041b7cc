/*
 * Builds the list of benchmark cases, pairing a writer of a hostile PDF with a writer of its plain
 * twin. Building the list writes no file: a case holds closures, and hostile bytes are generated
 * when its write is called. A generated case needs write to run first, because write_plain takes
 * the size of the file it produced. Sparse cases refer to a table that lives as long as the
 * process.
 */
#include "bench/pdf_hostile/beside_plain.hpp"

#include <fmt/format.h>

#include <fstream>

#include "bench/pdf_hostile/sparse_files.hpp"
#include "pdfweave/testing/hostile_pdfs.hpp"

namespace bench::pdf_hostile {
namespace {

namespace fs = std::filesystem;
namespace hostile = pdfweave::testing::hostile;
using hostile::Filler;

// The stream is a temporary, closed at the end of the statement, so the file's size can be read
// once this returns.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The closure keeps its own copy of make and calls it afresh on each write, so the documents are
// not held in memory along with the list.
BesidePlain generated(std::string name, std::function<std::string()> make,
                      std::string expected = "", Reader reader = Reader::kExtraction) {
  return {std::move(name), [make](const fs::path& path) { write_file(path, make()); },
          [](const fs::path& path, std::uint64_t size) {
            write_file(path, hostile::plain_text_document(static_cast<std::size_t>(size)));
          },
          reader, std::move(expected)};
}

// Keeps a reference to file, which must outlive the case, but copies hole. The twin ignores the
// size it is handed, because writing the same hole out already gives the same length. write_dense
// must not be null here.
BesidePlain sparse(const SparseFile& file, std::uint64_t hole) {
  return {file.name, [&file, hole](const fs::path& path) { file.write(path, hole); },
          [&file, hole](const fs::path& path, std::uint64_t) { file.write_dense(path, hole); },
          Reader::kExtraction, file.expected};
}

// Chains of forms and shared page content, one of each filler.
void add_repeated_content(std::vector<BesidePlain>& cases) {
  struct Chain {
    Filler leaf;
    int depth;
    int bytes;
    int fan;
    const char* expected;  // the last words shown, or the first when the page runs out
  };
  // Depth has to be in the file name: two chains share the filler and the fan of 2, and only 12
  // against 21 keeps their names apart.
  for (Chain c : {Chain{Filler::kComments, 12, 9 << 10, 2, "After the forms"},
                  Chain{Filler::kSpaces, 12, 9 << 10, 2, "After the forms"},
                  Chain{Filler::kBigOperands, 12, 9 << 10, 2, "After the forms"},
                  Chain{Filler::kTjNumbers, 8, 4 << 10, 8, "Before the forms"},
                  Chain{Filler::kComments, 21, 9 << 10, 2, "Before the forms"}}) {
    // Captured by value, since the loop variable is gone by the time the case is written.
    cases.push_back(generated(
        fmt::format("form-chain-{}-fan-{}-{}.pdf", c.depth, c.fan, hostile::filler_name(c.leaf)),
        [c] { return hostile::form_chain(c.depth, c.leaf, c.bytes, c.fan); }, c.expected));
  }
  for (Filler f : {Filler::kComments, Filler::kSpaces, Filler::kBigOperands}) {
    cases.push_back(generated(fmt::format("pages-4000-sharing-{}.pdf", hostile::filler_name(f)),
                              [f] { return hostile::pages_sharing_content(4000, f); },
                              "Shared page"));
  }
}

void add_shared_resources(std::vector<BesidePlain>& cases) {
  cases.push_back(generated("fonts-1000-sharing-widths.pdf",
                            [] { return hostile::fonts_sharing_widths(); }, "Shared"));
  cases.push_back(generated("fonts-1000-sharing-cmap.pdf",
                            [] { return hostile::fonts_sharing_cmap(); }, "Shared"));
  cases.push_back(generated("fonts-100-sharing-program.pdf",
                            [] { return hostile::fonts_sharing_font_program(); }, "Shared"));
  cases.push_back(generated("fonts-1000-sharing-differences.pdf",
                            [] { return hostile::fonts_sharing_differences(); }, "Shared"));
  cases.push_back(generated("fonts-10000-sharing-differences.pdf",
                            [] { return hostile::fonts_sharing_differences(10000, 2000); },
                            "Shared"));
  cases.push_back(generated("tounicode-bomb.pdf", [] { return hostile::tounicode_bomb(); },
                            "decodes to a flood"));
  cases.push_back(generated("font-file-bomb.pdf", [] { return hostile::font_file_bomb(); },
                            "decodes to a flood"));
  cases.push_back(generated("xref-index-pairs.pdf", [] { return hostile::xref_index_pairs(); },
                            "Many subsections"));
}

void add_stray_bytes(std::vector<BesidePlain>& cases) {
  struct Stray {
    const char* name;
    std::string bytes;
  };
  // The zero byte needs the count constructor: built from a literal, the string would stop at the
  // terminator and come out empty.
  for (const Stray& s : {Stray{"nul", std::string(1, '\0')}, Stray{"form-feed", "\x0C"},
                         Stray{"del", "\x7F"}, Stray{"0x01", "\x01"}, Stray{"0xe9", "\xE9"}}) {
    cases.push_back(generated(fmt::format("byte-{}-between-operations.pdf", s.name),
                              [b = s.bytes] { return hostile::bytes_between_operations(b); },
                              "the words after it"));
  }
}

}  // namespace

std::vector<BesidePlain> beside_plain(std::uint64_t sparse_bytes) {
  // No expected text is passed, so the output of these is not checked. 1 << 20 is 1,048,576 bytes,
  // the 1 MiB of the name.
  std::vector<BesidePlain> cases = {
      generated("form-painted-100.pdf", [] { return hostile::form_painted_many_times(100); }),
      generated("form-painted-1000.pdf", [] { return hostile::form_painted_many_times(1000); }),
      generated("form-1MiB-painted-250000.pdf",
                [] { return hostile::form_painted_many_times(250000, 1 << 20); })};
  add_repeated_content(cases);
  add_shared_resources(cases);
  add_stray_bytes(cases);
  cases.push_back(
      generated("content-past-the-ceiling.pdf", [] { return hostile::content_past_the_ceiling(); }));
  cases.push_back(generated("unended-string.pdf", [] { return hostile::unended_string(); }));
  for (const char* filter : {"Crypt", "FooDecode", "DCTDecode", "JBIG2Decode", "JPXDecode",
                             "CCITTFaxDecode"}) {
    cases.push_back(generated(fmt::format("{}-filter-page.pdf", filter),
                              [f = std::string(filter)] {
                                return hostile::unsupported_filter_page(f);
                              }));
  }
  cases.push_back(generated("outline-near-matches.pdf",
                            [] { return hostile::outline_near_matches(); }, "Section1",
                            Reader::kPipeline));
  cases.push_back(generated("outline-title-1MiB-over-4MiB.pdf",
                            [] { return hostile::long_outline_title(); }, "words",
                            Reader::kPipeline));
  cases.push_back(generated("outline-title-64KiB-over-4MiB.pdf",
                            [] { return hostile::long_outline_title(64 << 10); }, "words",
                            Reader::kPipeline));
  // Static because sparse captures references to these elements, which would dangle if a local
  // vector died on return. The hole size is copied into each case, so a later call may pass
  // another sparse_bytes.
  static const std::vector<SparseFile> files = sparse_files();
  for (const SparseFile& file : files) {
    // Of the five sparse files, just the two with the hole inside page content have a dense writer
    // and become cases.
    if (file.write_dense != nullptr) cases.push_back(sparse(file, sparse_bytes));
  }
  return cases;
}

}  // namespace bench::pdf_hostile
