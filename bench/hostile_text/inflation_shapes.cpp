// The table of work bounded by a fixed cap rather than by the file, each shape beside plain
// input of the same size: a DOCX of empty runs and an EPUB of empty paragraphs that inflate a
// thousandfold (each refused by what its entries may inflate to beside their compressed size),
// a DOCX whose ZIP directory claims a size of 4 GiB, Markdown of one 250 MB line or a 200 MB
// heading beside 240 MB of plain lines (all past the text limit) and of 60 MB (within it), and
// an HTML page of legacy named references (each a name without ";" followed by letters) beside
// plain paragraphs and beside the same text written out, and a DOCX of words of random
// letters (measured by the tokenizer file rather than cl100k) beside plain paragraphs.
#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/hostile_text/child.hpp"
#include "nollo/text_process/heading_bounds.hpp"

namespace hostile_text {
namespace {

const char* kRatioRefusal = "100 times its";
const char* kBudgetRefusal = "the document's text is larger than the limit";

std::string docx_prose(std::size_t bytes) {
  std::string body;
  for (std::size_t at = 0; at < bytes; at += 600)
    body += "<w:p><w:r><w:t>" + prose(600, static_cast<unsigned>(at) + 1) + "</w:t></w:r></w:p>";
  return body;
}

std::string html_prose(std::size_t bytes, unsigned seed) {
  std::string body;
  for (std::size_t at = 0; at < bytes; at += 600)
    body += "<p>" + prose(600, seed + static_cast<unsigned>(at)) + "</p>";
  return "<html><body>" + body + "</body></html>";
}

// The text of html_prose / docx_prose: their paragraphs, in order.
std::string prose_text(std::size_t bytes, unsigned seed) {
  std::string text;
  for (std::size_t at = 0; at < bytes; at += 600)
    text += prose(600, seed + static_cast<unsigned>(at));
  return text;
}

void write_text(const fs::path& f, const std::string& bytes) {
  std::ofstream(f, std::ios::binary) << bytes;
}

// A DOCX whose central directory gives document.xml's size as 0xFFFFFFFF (which means "see the
// ZIP64 field") without the ZIP64 field.
void write_claiming_docx(const fs::path& f) {
  write_zip(f, {{"word/document.xml", docx_xml(docx_prose(4096))}});
  std::string bytes = read_file(f);
  const std::size_t central = bytes.find("PK\x01\x02");
  const std::uint32_t claim = 0xFFFFFFFF;
  std::memcpy(bytes.data() + central + 24, &claim, sizeof claim);
  write_text(f, bytes);
}

std::vector<Shape> archive_shapes() {
  const std::size_t runs = (256u << 20) - 4096;
  const std::size_t chapter = 250u << 20;
  return {
      {"DOCX plain", "docx", "i.docx", 0, true,
       [](const fs::path& f) {
         write_zip(f, {{"word/document.xml", docx_xml(docx_prose(1600u << 10))}});
         return Expected{prose_text(1600u << 10, 1), ""};
       }},
      {"DOCX 256 MiB empty runs", "docx", "i.docx", 0, false,
       [=](const fs::path& f) {
         write_zip(
             f, {{"word/document.xml", docx_xml("<w:p>" + repeat_to("<w:r/>", runs) + "</w:p>")}});
         return Expected{"", kRatioRefusal};
       }},
      {"DOCX size field 4 GiB", "docx", "i.docx", 0, false,
       [](const fs::path& f) {
         write_claiming_docx(f);
         return Expected{"", "ZIP64"};
       }},
      {"EPUB plain", "epub", "i.epub", 0, true,
       [](const fs::path& f) {
         std::vector<std::pair<std::string, std::string>> entries;
         std::string text;
         for (unsigned i = 0; i < 4; ++i) {
           entries.emplace_back(fmt::format("OEBPS/ch{}.xhtml", i), html_prose(1u << 20, 7 * i));
           text += prose_text(1u << 20, 7 * i);
         }
         write_zip(f, entries);
         return Expected{text, ""};
       }},
      {"EPUB 4x250 MiB empty <p>", "epub", "i.epub", 0, false,
       [=](const fs::path& f) {
         const std::string page = "<html><body>" + repeat_to("<p></p>", chapter) + "</body></html>";
         write_zip(f, {{"OEBPS/a.xhtml", page},
                       {"OEBPS/b.xhtml", page},
                       {"OEBPS/c.xhtml", page},
                       {"OEBPS/d.xhtml", page}});
         return Expected{"", kRatioRefusal};
       }},
  };
}

std::vector<Shape> markdown_line_shapes() {
  const std::size_t plain = 240'000'000;
  return {
      {"MD plain lines", "md", "m.md", plain, true,
       [=](const fs::path& f) {
         write_text(f, repeat_to(prose(2000, 3) + "\n\n", plain));
         return Expected{"", kBudgetRefusal};
       }},
      {"MD one 250 MB line", "md", "m.md", 250'000'000, false,
       [](const fs::path& f) {
         write_text(f, prose(250'000'000, 5) + "\n");
         return Expected{"", "line larger than the limit"};
       }},
      {"MD 200 MB heading", "md", "m.md", 200'000'000, false,
       [](const fs::path& f) {
         write_text(f, "# " + prose(200'000'000, 5) + "\n\nbody\n");
         return Expected{"", "line larger than the limit"};
       }},
      // Under the line limit and the text limit: read.
      {"MD plain lines", "md", "m.md", 60'000'000, true,
       [](const fs::path& f) {
         const std::string line = prose(2000, 3);
         write_text(f, repeat_to(line + "\n\n", 60'000'000));
         return Expected{
             repeat_to(line, (60'000'000 + line.size() + 1) / (line.size() + 2) * line.size()), ""};
       }},
      {"MD one 60 MB line", "md", "m.md", 60'000'000, false,
       [](const fs::path& f) {
         const std::string line = prose(60'000'000, 5);
         write_text(f, line + "\n");
         return Expected{line, ""};
       }},
      {"MD 60 MB heading", "md", "m.md", 60'000'000, false,
       [](const fs::path& f) {
         write_text(f, "# " + prose(60'000'000, 5) + "\n\nbody\n");
         return Expected{"body", "", nollo::text_process::kMaxHeadingBytes};
       }},
  };
}

// Each "&amp" without its ";" is HTML's legacy form; the letters after it make every
// reference a long run of name characters.
std::vector<Shape> reference_shapes() {
  const std::size_t bytes = 32u << 20;
  const std::string unit = "&ampabcdefghijklmnopqrstuvwxyzabcd ";
  return {
      {"HTML plain", "html", "r.html", bytes, true,
       [=](const fs::path& f) {
         write_text(f, html_prose(bytes, 11));
         return Expected{prose_text(bytes, 11), ""};
       }},
      // The text the references give, written out: words of many letters, which cl100k merges
      // pair by pair; both rows are held to plain paragraphs.
      {"HTML their text, written", "html", "r.html", bytes, false,
       [=](const fs::path& f) {
         const std::string written = "+abcdefghijklmnopqrstuvwxyzabcd ";
         write_text(f, "<html><body><p>" + repeat_to(written, bytes) + "</p></body></html>");
         return Expected{
             repeat_to(written, (bytes + written.size() - 1) / written.size() * written.size()),
             ""};
       }},
      {"HTML legacy references", "html", "r.html", bytes, false,
       [=](const fs::path& f) {
         write_text(f, "<html><body><p>" + repeat_to(unit, bytes) + "</p></body></html>");
         return Expected{repeat_to("&abcdefghijklmnopqrstuvwxyzabcd ",
                                   (bytes + unit.size() - 1) / unit.size() * (unit.size() - 3)),
                         ""};
       }},
  };
}

// Words of 20 to 40 random letters, as many of them as fill `bytes`.
std::string letter_words(std::size_t bytes, unsigned seed) {
  std::string out;
  out.reserve(bytes + 48);
  unsigned state = seed;
  while (out.size() < bytes) {
    state = state * 1103515245u + 12345u;
    for (unsigned i = 20 + (state >> 16) % 21; i > 0; --i) {
      state = state * 1103515245u + 12345u;
      out += static_cast<char>('a' + (state >> 16) % 26);
    }
    out += ' ';
  }
  return out;
}

// Words of random letters in a DOCX, whose splitter counts WordPiece tokens (many pieces to
// such a word), beside prose; both in paragraphs of about 600 bytes.
std::vector<Shape> docx_word_shapes() {
  const std::size_t bytes = 8u << 20;
  const auto paragraphs = [](const std::string& text) {
    std::string body;
    for (std::size_t at = 0; at < text.size(); at += 600)
      body += "<w:p><w:r><w:t>" + text.substr(at, 600) + "</w:t></w:r></w:p>";
    return docx_xml(body);
  };
  return {
      {"DOCX plain", "docx", "w.docx", bytes, true,
       [=](const fs::path& f) {
         const std::string text = prose_text(bytes, 13);
         write_zip(f, {{"word/document.xml", paragraphs(text)}});
         return Expected{text, ""};
       }},
      {"DOCX words of letters", "docx", "w.docx", bytes, false,
       [=](const fs::path& f) {
         const std::string text = letter_words(bytes, 17);
         write_zip(f, {{"word/document.xml", paragraphs(text)}});
         return Expected{text, ""};
       }},
  };
}

}  // namespace

bool run_inflation_shapes(const fs::path& dir) {
  bool all_met = run_shapes(dir, archive_shapes());
  all_met = run_shapes(dir, markdown_line_shapes()) && all_met;
  all_met = run_shapes(dir, reference_shapes()) && all_met;
  all_met = run_shapes(dir, docx_word_shapes()) && all_met;
  return all_met;
}

}  // namespace hostile_text
