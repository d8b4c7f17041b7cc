// Every chunk copies its title and heading path: in every format a heading (and a title) far
// longer than the bound is cut to it at a character boundary, the text under it is kept, and a
// path deeper than the bound keeps its outermost entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "nollo/ingest/html.hpp"
#include "nollo/tests/text_process_fixtures.hpp"
#include "nollo/text_process/chunk_records.hpp"
#include "nollo/text_process/docx.hpp"
#include "nollo/text_process/epub.hpp"
#include "nollo/text_process/heading_bounds.hpp"
#include "nollo/text_process/markdown.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/text/utf8.hpp"
#include "platform/tokenizers/cl100k.hpp"

namespace {

namespace tp = nollo::text_process;
using nollo::models::content::Content;
using nollo::testing::test_splitter;
using tp::kMaxHeadingBytes;

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Far past the bound, with two-byte characters that the cut must not split.
const std::string kHeading = "abcd" + repeat("Titl\xC3\xA9 ", 3000) + "end";
// Each unit is 14 bytes and starts with a three-byte dash. Since 1 + 73 * 14 = 1023, a cut at 1024
// bytes would keep one byte of a dash, so the title must end at 1023.
const std::string kTitle = "T" + repeat("\xE2\x80\x94long title ", 2000);
const std::vector<std::string> kBody = {"First paragraph words.", "Second paragraph words."};

const platform::tokenizers::Cl100k& encoder() {
  static const auto e = *platform::tokenizers::Cl100k::load();
  return e;
}

// The EPUB and HTML cases read this same page. The strings go in unescaped, which works because
// none of them holds a markup character.
std::string xhtml(bool with_title) {
  std::string body = "<h1>" + kHeading + "</h1>";
  for (const auto& p : kBody) body += "<p>" + p + "</p>";
  return "<html><head><title>" + (with_title ? kTitle : std::string("t")) +
         "</title></head><body>" + body + "</body></html>";
}

std::vector<Content> markdown_chunks() {
  std::string text = "# " + kHeading + "\n\n";
  for (const auto& p : kBody) text += p + "\n\n";
  auto chunks = tp::markdown::extract_chunks(text, "h.md", test_splitter());
  EXPECT_OK(chunks);
  // A gtest ASSERT needs a function that returns void, so EXPECT_OK records the failure and an
  // empty list is returned; the test body then stops at its own check for chunks.
  return chunks ? *chunks : std::vector<Content>{};
}

std::vector<Content> docx_chunks() {
  const auto paragraph = [](const std::string& text, const std::string& style) {
    // A paragraph without a style carries no properties element and so reads as body text; "Title"
    // and "Heading1" mark the other two roles.
    const std::string props =
        style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
    return "<w:p>" + props + "<w:r><w:t>" + text + "</w:t></w:r></w:p>";
  };
  std::string body = paragraph(kTitle, "Title") + paragraph(kHeading, "Heading1");
  for (const auto& p : kBody) body += paragraph(p, "");
  const std::string document =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:body>" +
      body + "</w:body></w:document>";
  auto chunks = tp::docx::extract_chunks(document, "h.docx", test_splitter());
  EXPECT_OK(chunks);
  return chunks ? *chunks : std::vector<Content>{};
}

std::vector<Content> epub_chunks() {
  return tp::epub::process_document(xhtml(true), encoder()).chunks;
}

// process_html reads from a path and answers through a sink, so the page is written to a temporary
// folder that lives until the return, and the chunks are copied out of the recorder's first call.
std::vector<Content> html_chunks() {
  platform::testing::TempDir dir;
  nollo::testing::write_file(dir / "h.html", xhtml(true));
  nollo::testing::RecordingSink recorder;
  EXPECT_OK(nollo::ingest::process_html((dir / "h.html").string(), 1, recorder.sink(),
                                        [](std::int64_t, std::string_view) {}));
  return recorder.calls.empty() ? std::vector<Content>{} : recorder.calls[0].contents;
}

struct FormatCase {
  const char* name;
  std::function<std::vector<Content>()> chunks;
  bool has_title;
};
// gtest finds this by argument-dependent lookup and prints the case's name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// What the cut of `full` must be: its start, at most the bound, short of it by less than one
// character, and well-formed.
void expect_bounded(const std::string& cut, const std::string& full) {
  EXPECT_LE(cut.size(), kMaxHeadingBytes);
  // A UTF-8 character has at most four bytes, so backing up to a boundary gives away three at
  // most: with a bound of 1024 the result has 1021 to 1024 bytes. This holds only when the full
  // string is longer than the bound.
  EXPECT_GT(cut.size(), kMaxHeadingBytes - 4);
  EXPECT_TRUE(full.starts_with(cut));
  EXPECT_TRUE(platform::text::is_valid_utf8(cut));
}

class BoundedHeadingsInChunks : public ::testing::TestWithParam<FormatCase> {};

TEST_P(BoundedHeadingsInChunks, AreCutAndTheTextIsKept) {
  const std::vector<Content> chunks = GetParam().chunks();
  ASSERT_FALSE(chunks.empty());
  std::string text;
  for (const Content& c : chunks) {
    ASSERT_EQ(c.header.size(), 1u);
    expect_bounded(c.header[0], kHeading);
    if (GetParam().has_title) expect_bounded(c.title, kTitle);
    // The space stands for the break between chunks, so for the formats that join paragraphs with
    // a space the result is the same whether the two share a chunk or not.
    text += (text.empty() ? "" : " ") + c.text;
  }
  // A newline can only come from inside a chunk, so the Markdown case also requires that both
  // paragraphs share one. The name is compared as a std::string because comparing two char
  // pointers would compare addresses.
  EXPECT_EQ(text, kBody[0] + (GetParam().name == std::string("Markdown") ? "\n" : " ") + kBody[1]);
}

INSTANTIATE_TEST_SUITE_P(Formats, BoundedHeadingsInChunks,
                         ::testing::Values(FormatCase{"Markdown", markdown_chunks, false},
                                           FormatCase{"Docx", docx_chunks, true},
                                           FormatCase{"Epub", epub_chunks, true},
                                           FormatCase{"Html", html_chunks, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AppendChunks, KeepsTheOutermostEntriesOfADeepPath) {
  Content block;
  for (std::size_t i = 0; i < tp::kMaxHeadingDepth + 8; ++i) {
    block.header.push_back("level " + std::to_string(i));
  }
  block.header[0] = kHeading;
  std::vector<Content> out;
  tp::DocumentChunks document;
  const std::vector<std::string_view> pieces = {"one", "two"};
  tp::append_chunks(out, block, pieces, document, "f");
  ASSERT_EQ(out.size(), 2u);
  for (const Content& c : out) {
    // Depth drops entries from the inner end, the opposite of the byte budget tested below, which
    // keeps the innermost ones.
    ASSERT_EQ(c.header.size(), tp::kMaxHeadingDepth);
    expect_bounded(c.header[0], kHeading);
    EXPECT_EQ(c.header.back(), "level " + std::to_string(tp::kMaxHeadingDepth - 1));
  }
}

// A document as a list of sections, written in each format.
struct Section {
  // Counted from 1, since expected_sections subtracts one from it. The tests use 1 to 6, the range
  // that Markdown and HTML headings have.
  int level;
  std::string heading;
  std::string text;  // empty: the heading is followed by a deeper one
};

std::string markdown_of(const std::vector<Section>& sections) {
  std::string out;
  for (const Section& s : sections) {
    out += std::string(static_cast<std::size_t>(s.level), '#') + " " + s.heading + "\n\n";
    if (!s.text.empty()) out += s.text + "\n\n";
  }
  return out;
}

std::string docx_of(const std::vector<Section>& sections) {
  std::string body;
  for (const Section& s : sections) {
    body += "<w:p><w:pPr><w:pStyle w:val=\"Heading" + std::to_string(s.level) +
            "\"/></w:pPr><w:r><w:t>" + s.heading + "</w:t></w:r></w:p>";
    if (!s.text.empty()) body += "<w:p><w:r><w:t>" + s.text + "</w:t></w:r></w:p>";
  }
  return "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
         "<w:body>" +
         body + "</w:body></w:document>";
}

std::string xhtml_of(const std::vector<Section>& sections) {
  std::string body;
  for (const Section& s : sections) {
    const std::string h = "h" + std::to_string(s.level);
    body += "<" + h + ">" + s.heading + "</" + h + ">";
    if (!s.text.empty()) body += "<p>" + s.text + "</p>";
  }
  return "<html><head><title>Manual</title></head><body>" + body + "</body></html>";
}

using SectionsFormat = std::function<std::vector<Content>(const std::vector<Section>&)>;

std::vector<Content> markdown_sections(const std::vector<Section>& sections) {
  auto chunks = tp::markdown::extract_chunks(markdown_of(sections), "m.md", test_splitter());
  EXPECT_OK(chunks);
  return chunks ? *chunks : std::vector<Content>{};
}

std::vector<Content> docx_sections(const std::vector<Section>& sections) {
  auto chunks = tp::docx::extract_chunks(docx_of(sections), "m.docx", test_splitter());
  EXPECT_OK(chunks);
  return chunks ? *chunks : std::vector<Content>{};
}

std::vector<Content> epub_sections(const std::vector<Section>& sections) {
  return tp::epub::process_document(xhtml_of(sections), encoder()).chunks;
}

std::vector<Content> html_sections(const std::vector<Section>& sections) {
  platform::testing::TempDir dir;
  nollo::testing::write_file(dir / "m.html", xhtml_of(sections));
  nollo::testing::RecordingSink recorder;
  EXPECT_OK(nollo::ingest::process_html((dir / "m.html").string(), 1, recorder.sink(),
                                        [](std::int64_t, std::string_view) {}));
  return recorder.calls.empty() ? std::vector<Content>{} : recorder.calls[0].contents;
}

struct SectionsCase {
  const char* name;
  SectionsFormat chunks;
};
void PrintTo(const SectionsCase& c, std::ostream* os) { *os << c.name; }

// The sections' texts, and the paths they stand under, in order.
std::vector<std::pair<std::vector<std::string>, std::string>> expected_sections(
    const std::vector<Section>& sections) {
  std::vector<std::pair<std::vector<std::string>, std::string>> out;
  std::vector<std::string> path;
  for (const Section& s : sections) {
    // Drops the headings at this level and deeper before the new one is added: with the path A, B,
    // C, a heading D of level 2 leaves A and then gives A, D. A jump from level 1 to 3 would pad
    // the path with an empty entry, so the section lists avoid it.
    path.resize(static_cast<std::size_t>(s.level - 1));
    path.push_back(s.heading);
    // A heading without text yields no row of its own; it shows up in the paths of the sections
    // under it.
    if (!s.text.empty()) out.emplace_back(path, s.text);
  }
  return out;
}

class HeadingBudgetInChunks : public ::testing::TestWithParam<SectionsCase> {};

// Five long headings above many tiny sections, each under a long heading of its own: every
// chunk would copy about 6 KiB of path for a few bytes of text.
TEST_P(HeadingBudgetInChunks, ManyTinySectionsStayWithinTheBudget) {
  std::vector<Section> sections;
  // Each of these is 7 + 78 * 13 = 1021 bytes, just under the 1024 allowed for one entry, so any
  // shortening seen below comes from the budget.
  for (int level = 1; level <= 5; ++level)
    sections.push_back({level, "level " + std::to_string(level) + repeat(" long heading", 78), ""});
  for (int i = 0; i < 400; ++i)
    sections.push_back({6, "part " + std::to_string(i) + repeat(" long heading", 78),
                        "word " + std::to_string(i)});
  const std::vector<Content> chunks = GetParam().chunks(sections);
  const auto expected = expected_sections(sections);
  // The budget takes from titles and paths alone: a section keeps its chunk and its text even when
  // no heading is left for it.
  ASSERT_EQ(chunks.size(), expected.size());
  std::uint64_t copied = 0;
  std::uint64_t text = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].text, expected[i].second);
    text += chunks[i].text.size();
    // Titles are charged to the same budget as the path entries.
    copied += chunks[i].title.size();
    for (const std::string& entry : chunks[i].header) copied += entry.size();
    // What a chunk keeps of its path is its innermost end.
    const std::vector<std::string>& full = expected[i].first;
    const std::size_t n = chunks[i].header.size();
    ASSERT_LE(n, full.size());
    // Compares from the end, because entries are lost from the front. The loop leaves out
    // header[0], which may itself be cut and is checked as a prefix instead. With 3 of 6 entries
    // kept, the last two must be equal and header[0] must be the start of full[3].
    for (std::size_t k = 1; k < n; ++k) EXPECT_EQ(chunks[i].header[n - k], full[full.size() - k]);
    if (n > 0) {
      EXPECT_TRUE(full[full.size() - n].starts_with(chunks[i].header[0]));
    }
  }
  // The texts add up to 3090 bytes (60 + 630 + 2400 for the one-, two- and three-digit numbers),
  // so the floor is the limit that counts, against roughly 2.4 MB for whole paths.
  EXPECT_LE(copied, std::max(tp::kHeadingFloorBytes, text));
  // The budget must also be used: eight full entries of slack cover more than one whole path of
  // six, while dropping the paths early would fail.
  EXPECT_GT(copied, tp::kHeadingFloorBytes - 8 * kMaxHeadingBytes);
  EXPECT_EQ(chunks.front().header, expected.front().first);
  EXPECT_TRUE(chunks.back().header.empty());
}

// A manual of many sections under short headings: every path is whole.
TEST_P(HeadingBudgetInChunks, ARealDocumentsPathsAreWhole) {
  // One root, 30 chapters and 600 sections. The root has no text, so 630 chunks are expected.
  // Their paths take over 40 KB against about 16 KB of text, so they stay whole because of the
  // floor; a budget equal to the text would cut them.
  std::vector<Section> sections = {{1, "Reference Manual", ""}};
  for (int chapter = 1; chapter <= 30; ++chapter) {
    sections.push_back({2, "Chapter " + std::to_string(chapter) + ": Installing and configuring",
                        "Overview of chapter " + std::to_string(chapter) + "."});
    for (int s = 1; s <= 20; ++s)
      sections.push_back({3, std::to_string(chapter) + "." + std::to_string(s) + " Options",
                          "Set the option to a value."});
  }
  const std::vector<Content> chunks = GetParam().chunks(sections);
  const auto expected = expected_sections(sections);
  ASSERT_EQ(chunks.size(), expected.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].header, expected[i].first);
    EXPECT_EQ(chunks[i].text, expected[i].second);
    EXPECT_EQ(chunks[i].chunk_number, static_cast<std::int64_t>(i));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, HeadingBudgetInChunks,
                         ::testing::Values(SectionsCase{"Markdown", markdown_sections},
                                           SectionsCase{"Docx", docx_sections},
                                           SectionsCase{"Epub", epub_sections},
                                           SectionsCase{"Html", html_sections}),
                         [](const auto& info) { return std::string(info.param.name); });

// A book's documents share one budget: each alone stays within the floor, together they would
// copy several times it.
TEST(HeadingBudgetInABook, IsSharedByItsDocuments) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int d = 0; d < 8; ++d) {
    std::vector<Section> sections;
    for (int level = 1; level <= 5; ++level) {
      // These headings are 1027 bytes and are cut to 1024 each, so with whole paths a chunk copies
      // about 5 KiB: 180 chunks come to about 900 KiB for one document and about 7 MiB for the
      // eight.
      sections.push_back({level,
                          "doc " + std::to_string(d) + " level " + std::to_string(level) +
                              repeat(" long heading", 78),
                          ""});
    }
    for (int i = 0; i < 180; ++i)
      sections.push_back({6, "part " + std::to_string(i), "word " + std::to_string(i)});
    entries.emplace_back("OEBPS/ch" + std::to_string(d) + ".xhtml", xhtml_of(sections));
  }
  platform::testing::TempDir dir;
  nollo::testing::write_zip(dir / "b.epub", entries);
  nollo::testing::RecordingSink recorder;
  ::testing::internal::CaptureStdout();
  // Standard output is captured around the call and thrown away, so that nothing printed by it
  // mixes with the test's own output.
  EXPECT_OK(tp::epub::process_epub((dir / "b.epub").string(), 1, recorder.sink(),
                                   [](std::int64_t, std::string_view) {}));
  ::testing::internal::GetCapturedStdout();
  // The book arrives in one call to the sink, so the sums below cover the eight documents
  // together; a budget restarted for each document would exceed the limit checked here.
  ASSERT_EQ(recorder.calls.size(), 1u);
  std::uint64_t copied = 0;
  std::uint64_t text = 0;
  for (const Content& c : recorder.calls[0].contents) {
    text += c.text.size();
    copied += c.title.size();
    for (const std::string& entry : c.header) copied += entry.size();
  }
  EXPECT_EQ(recorder.calls[0].contents.size(), 8u * 180u);
  EXPECT_LE(copied, std::max(tp::kHeadingFloorBytes, text));
  EXPECT_GT(copied, tp::kHeadingFloorBytes - 8 * kMaxHeadingBytes);
}

}  // namespace
