// The table of headings copied into chunks, each shape beside plain input of the same size: a
// heading of 1 MiB over 4 MiB of prose in Markdown, HTML, DOCX and EPUB (every chunk carries its
// heading path; a package whose text is one repeated line is refused for what it inflates to),
// DOCX heading styles of thousands of levels beside as many flat headings, and
// Markdown fences whose long info string stands over many blank lines (a cut inside a fence
// opens it again). Each text is checked, and no chunk may carry more than one bounded heading.
#include <fmt/format.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/hostile_text/child.hpp"
#include "nollo/text_process/heading_bounds.hpp"

namespace hostile_text {
namespace {

constexpr std::string_view kWords = "Some plain words of a paragraph, written as people write.";

// kWords as often as `unit` (which holds it once) fits in `bytes`, rounded up.
std::string words_of(const std::string& unit, std::size_t bytes) {
  const std::size_t units = (bytes + unit.size() - 1) / unit.size();
  return repeat_to(std::string(kWords), units * kWords.size());
}

std::string html_page(const std::string& body) { return "<html><body>" + body + "</body></html>"; }

void write_docx(const fs::path& f, const std::string& body) {
  write_zip(f, {{"word/document.xml", docx_xml(body)}});
}

void write_epub(const fs::path& f, const std::string& chapter) {
  write_zip(f, {{"mimetype", "application/epub+zip"}, {"OEBPS/ch.xhtml", chapter}});
}

void write_text(const fs::path& f, const std::string& bytes) {
  std::ofstream(f, std::ios::binary) << bytes;
}

std::string docx_paragraph(const std::string& text, const std::string& style = "") {
  const std::string properties =
      style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
  return "<w:p>" + properties + "<w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// Paragraphs of prose of about `bytes` in all.
std::vector<std::string> paragraphs(std::size_t bytes) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < bytes; at += 600)
    out.push_back(prose(600, static_cast<unsigned>(at) + 1));
  return out;
}

std::string joined(const std::vector<std::string>& parts, const std::string& before,
                   const std::string& after) {
  std::string out;
  for (const auto& part : parts) out += before + part + after;
  return out;
}

// One heading of 1 MiB over 4 MiB of prose, and prose of the same 5 MiB, in each format; and
// the DOCX and EPUB of the report (a heading over one repeated line), which inflate past what
// their size allows.
std::vector<Shape> long_heading_shapes() {
  constexpr std::size_t kHeading = 1u << 20;
  constexpr std::size_t kBody = 4u << 20;
  const std::string heading = repeat_to("Heading words ", kHeading);
  const std::size_t limit = nollo::text_process::kMaxHeadingBytes;
  const auto all = paragraphs(kHeading + kBody);
  const auto body = paragraphs(kBody);
  const std::string all_text = joined(all, "", "");
  const std::string body_text = joined(body, "", "");
  const auto docx_body = [](const std::vector<std::string>& ps) {
    std::string out;
    for (const auto& p : ps) out += docx_paragraph(p);
    return out;
  };
  const std::string line_para = "<p>" + std::string(kWords) + "</p>";
  const std::string line_docx = docx_paragraph(std::string(kWords));
  const char* ratio = "times its compressed size";
  return {
      {"MD plain", "md", "h.md", 0, true,
       [=](const fs::path& f) {
         write_text(f, joined(all, "", "\n\n"));
         return Expected{all_text, ""};
       }},
      {"MD 1 MiB heading", "md", "h.md", 0, false,
       [=](const fs::path& f) {
         write_text(f, "# " + heading + "\n\n" + joined(body, "", "\n\n"));
         return Expected{body_text, "", limit};
       }},
      {"HTML plain", "html", "h.html", 0, true,
       [=](const fs::path& f) {
         write_text(f, html_page(joined(all, "<p>", "</p>")));
         return Expected{all_text, ""};
       }},
      {"HTML 1 MiB heading", "html", "h.html", 0, false,
       [=](const fs::path& f) {
         write_text(f, html_page("<h1>" + heading + "</h1>" + joined(body, "<p>", "</p>")));
         return Expected{body_text, "", limit};
       }},
      {"DOCX plain", "docx", "h.docx", 0, true,
       [=](const fs::path& f) {
         write_docx(f, docx_paragraph(heading) + docx_body(body));
         return Expected{heading + body_text, ""};
       }},
      {"DOCX 1 MiB heading", "docx", "h.docx", 0, false,
       [=](const fs::path& f) {
         write_docx(f, docx_paragraph(heading, "Heading1") + docx_body(body));
         return Expected{body_text, "", limit};
       }},
      {"DOCX 1 MiB heading, 1 line", "docx", "h.docx", 0, false,
       [=](const fs::path& f) {
         write_docx(f, docx_paragraph(heading, "Heading1") + repeat_to(line_docx, kBody));
         return Expected{"", ratio};
       }},
      {"EPUB plain", "epub", "h.epub", 0, true,
       [=](const fs::path& f) {
         write_epub(f, html_page("<p>" + heading + "</p>" + joined(body, "<p>", "</p>")));
         return Expected{heading + body_text, ""};
       }},
      {"EPUB 1 MiB heading", "epub", "h.epub", 0, false,
       [=](const fs::path& f) {
         write_epub(f, html_page("<h1>" + heading + "</h1>" + joined(body, "<p>", "</p>")));
         return Expected{body_text, "", limit};
       }},
      {"EPUB 1 MiB heading, 1 line", "epub", "h.epub", 0, false,
       [=](const fs::path& f) {
         write_epub(f, html_page("<h1>" + heading + "</h1>" + repeat_to(line_para, kBody)));
         return Expected{"", ratio};
       }},
  };
}

// `count` headings, each followed by a paragraph: all of level 1, or of levels 1, 2, 3, ...
// (only Word's levels 1 to 9 are headings; the others are paragraphs of their own).
Shape docx_levels(std::size_t count, bool nested) {
  std::string body;
  std::string expected;
  for (std::size_t i = 1; i <= count; ++i) {
    const std::string title = "Level " + std::to_string(i);
    body += docx_paragraph(title, nested ? "Heading" + std::to_string(i) : "Heading1");
    body += docx_paragraph("words");
    if (nested && i > 9) expected += title;
    expected += "words";
  }
  const std::string label =
      nested ? fmt::format("DOCX {} levels", count) : fmt::format("DOCX {} flat headings", count);
  return {label, "docx", "l.docx", docx_xml(body).size(), !nested, [=](const fs::path& f) {
            write_docx(f, body);
            return Expected{expected, "", 9 * nollo::text_process::kMaxHeadingBytes};
          }};
}

// A fence whose info string is `info` bytes stands over `lines` blank lines (or lines of code),
// then a fenced line and a paragraph after it; beside plain paragraphs of the same size.
std::vector<Shape> fence_shapes(std::size_t info, std::size_t lines, bool code) {
  const std::string md_para = std::string(kWords) + "\n\n";
  const std::string text = "```" + std::string(info, 'x') + "\n" +
                           repeat_to(code ? "c\n" : "\n", lines * (code ? 2 : 1)) +
                           "fenced words\n```\n\nafter words\n";
  const std::string kept = std::string(code ? lines : 0, 'c') + "fenced words after words";
  const std::string label =
      fmt::format("MD {} MiB fence, {}", info >> 20, code ? "code lines" : "blank lines");
  return {
      {"MD plain", "md", "f.md", text.size(), true,
       [=](const fs::path& f) {
         write_text(f, repeat_to(md_para, text.size()));
         return Expected{words_of(md_para, text.size()), ""};
       }},
      {label, "md", "f.md", text.size(), false,
       [=](const fs::path& f) {
         write_text(f, text);
         return Expected{kept, ""};
       }},
  };
}

}  // namespace

bool run_heading_shapes(const fs::path& dir) {
  bool all_met = run_shapes(dir, long_heading_shapes());
  all_met = run_shapes(dir, {docx_levels(20000, false), docx_levels(5000, true),
                             docx_levels(20000, true)}) &&
            all_met;
  all_met = run_shapes(dir, fence_shapes(1u << 20, 100'000, false)) && all_met;
  all_met = run_shapes(dir, fence_shapes(8u << 20, 1'000'000, false)) && all_met;
  all_met = run_shapes(dir, fence_shapes(8u << 20, 1'000'000, true)) && all_met;
  return all_met;
}

}  // namespace hostile_text
