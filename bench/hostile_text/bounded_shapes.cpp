// The tables of huge markup tokens and of NUL bytes, each shape beside plain input of the same
// size (packages stored, so that what they hold is read rather than refused for what it
// inflates to): a DOCX whose one attribute value, element name or comment is tens of megabytes (and
// the same tokens in an EPUB chapter and an HTML page, which read them as they stream past), and
// Markdown and HTML files that are mostly NUL bytes (sparse files), a Markdown file with fewer
// NULs than text, and a sparse Markdown file far past the size limit.
#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/hostile_text/child.hpp"
#include "nollo/text_process/text_budget.hpp"

namespace hostile_text {
namespace {

constexpr const char* kWords = "Some plain words of a paragraph, written as people write.";

// The text of `unit` (a paragraph of kWords) repeated to `bytes`, or the budget's refusal when
// that is larger.
Expected plain_expected(const std::string& unit, std::size_t bytes) {
  const std::size_t paragraphs = (bytes + unit.size() - 1) / unit.size();
  if (paragraphs * std::string_view(kWords).size() > nollo::text_process::kMaxTextBytes)
    return {"", "the document's text is larger than the limit"};
  return {repeat_to(kWords, paragraphs * std::string_view(kWords).size()), ""};
}

const char* kTokenRefusal = "the document holds a";

std::vector<Shape> token_shapes(std::size_t mib) {
  const std::size_t n = mib << 20;
  const std::string docx_run = "<w:p><w:r><w:t>" + std::string(kWords) + "</w:t></w:r></w:p>";
  const std::string para = "<p>" + std::string(kWords) + "</p>";
  const auto page = [](const std::string& body) {
    return "<html><body>" + body + "</body></html>";
  };
  const auto docx = [](const fs::path& f, const std::string& body) {
    write_zip(f, {{"word/document.xml", docx_xml(body)}}, /*stored=*/true);
  };
  const auto epub = [](const fs::path& f, const std::string& chapter) {
    write_zip(f, {{"mimetype", "application/epub+zip"}, {"OEBPS/ch.xhtml", chapter}},
              /*stored=*/true);
  };
  const auto html = [](const fs::path& f, const std::string& text) {
    std::ofstream(f, std::ios::binary) << text;
  };
  const std::string kept = "<w:p><w:r><w:t>kept</w:t></w:r></w:p>";
  return {
      {"DOCX plain", "docx", "t.docx", n, true,
       [=](const fs::path& f) {
         docx(f, repeat_to(docx_run, n));
         return plain_expected(docx_run, n);
       }},
      {"DOCX attribute value", "docx", "t.docx", n, false,
       [=](const fs::path& f) {
         docx(f, "<w:p><w:r w:rsidR=\"" + std::string(n, 'a') + "\"><w:t>kept</w:t></w:r></w:p>");
         return Expected{"", kTokenRefusal};
       }},
      {"DOCX element name", "docx", "t.docx", n, false,
       [=](const fs::path& f) {
         docx(f, "<w:" + std::string(n, 'n') + "/>" + kept);
         return Expected{"", kTokenRefusal};
       }},
      {"DOCX comment", "docx", "t.docx", n, false,
       [=](const fs::path& f) {
         docx(f, "<!--" + std::string(n, 'c') + "-->" + kept);
         return Expected{"", kTokenRefusal};
       }},
      // Tokens within the limit are handed to the parser whole: no piece is scanned twice.
      {"DOCX 512 KiB attributes", "docx", "t.docx", n, false,
       [=](const fs::path& f) {
         const std::string run = "<w:p><w:r w:rsidR=\"" + std::string(512u << 10, 'a') +
                                 "\"><w:t>kept</w:t></w:r></w:p>";
         const std::size_t count = (n + run.size() - 1) / run.size();
         docx(f, repeat_to(run, n));
         // Attribute values and texts count against the budget alike.
         if (count * ((512u << 10) + 4) > nollo::text_process::kMaxTextBytes)
           return Expected{"", "the document's text is larger than the limit"};
         return Expected{repeat_to("kept", 4 * count), ""};
       }},
      {"EPUB plain", "epub", "t.epub", n, true,
       [=](const fs::path& f) {
         epub(f, page(repeat_to(para, n)));
         return plain_expected(para, n);
       }},
      {"EPUB attribute value", "epub", "t.epub", n, false,
       [=](const fs::path& f) {
         epub(f, page("<p class=\"" + std::string(n, 'a') + "\">kept</p>"));
         return Expected{"kept", ""};
       }},
      {"EPUB comment", "epub", "t.epub", n, false,
       [=](const fs::path& f) {
         epub(f, page("<!--" + std::string(n, 'c') + "--><p>kept</p>"));
         return Expected{"kept", ""};
       }},
      {"HTML plain", "html", "t.html", n, true,
       [=](const fs::path& f) {
         html(f, page(repeat_to(para, n)));
         return plain_expected(para, n);
       }},
      {"HTML attribute value", "html", "t.html", n, false,
       [=](const fs::path& f) {
         html(f, page("<p class=\"" + std::string(n, 'a') + "\">kept</p>"));
         return Expected{"kept", ""};
       }},
      {"HTML comment", "html", "t.html", n, false,
       [=](const fs::path& f) {
         html(f, page("<!--" + std::string(n, 'c') + "--><p>kept</p>"));
         return Expected{"kept", ""};
       }},
  };
}

const char* kNotText = "not text:";
const char* kBudgetRefusal = "the document's text is larger than the limit";

std::vector<Shape> nul_shapes() {
  const std::size_t big = 255ull << 20;
  const std::size_t mid = 48ull << 20;
  const std::string line = std::string(kWords) + "\n";
  const std::string para = "<p>" + std::string(kWords) + "</p>\n";
  const auto write = [](const fs::path& f, const std::string& bytes) {
    std::ofstream(f, std::ios::binary) << bytes;
  };
  return {
      {"MD plain", "md", "n.md", big, true,
       [=](const fs::path& f) {
         write(f, repeat_to(line, big));
         return Expected{"", kBudgetRefusal};
       }},
      {"MD NUL bytes (sparse)", "md", "n.md", big, false,
       [=](const fs::path& f) {
         write_sparse(f, "", big, "");
         return Expected{"", kNotText};
       }},
      {"MD 8 KiB text, NUL hole", "md", "n.md", big, false,
       [=](const fs::path& f) {
         write_sparse(f, repeat_to(line, 8192), big, "");
         return Expected{"", kNotText};
       }},
      {"MD plain", "md", "n.md", mid, true,
       [=](const fs::path& f) {
         write(f, repeat_to(line, mid));
         return Expected{repeat_to(line, mid), ""};
       }},
      {"MD 40% NUL bytes", "md", "n.md", mid, false,
       [=](const fs::path& f) {
         write(f, repeat_to(line + std::string(line.size() * 2 / 3, '\0'), mid));
         return Expected{"", kBudgetRefusal};
       }},
      {"HTML plain", "html", "n.html", 64ull << 20, true,
       [=](const fs::path& f) {
         const std::string page = "<html><body>" + repeat_to(para, 64ull << 20) + "</body></html>";
         write(f, page);
         return plain_expected(para, 64ull << 20);
       }},
      {"HTML NUL bytes (sparse)", "html", "n.html", 64ull << 20, false,
       [=](const fs::path& f) {
         write_sparse(f, "<html><body><p>", 64ull << 20, "</p></body></html>");
         return Expected{"", kNotText};
       }},
      {"MD 8 GiB (sparse)", "md", "n.md", 8ull << 30, false,
       [=](const fs::path& f) {
         write_sparse(f, "# Notes\n", 8ull << 30, "");
         return Expected{"", "larger than the limit of"};
       }},
  };
}

}  // namespace

bool run_token_shapes(const fs::path& dir) {
  bool all_met = true;
  for (const std::size_t mib : {32, 64, 128})
    all_met = run_shapes(dir, token_shapes(mib)) && all_met;
  return all_met;
}

bool run_nul_shapes(const fs::path& dir) { return run_shapes(dir, nul_shapes()); }

}  // namespace hostile_text
