// Content run again and again (forms painted many times, pages that share one content stream)
// is lexed and parsed once while its parsed form fits, and every run counts against the page's
// and the document's budgets; stray bytes between operations cost nothing but themselves.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pdfglean/extract.hpp"
#include "pdfglean/limits.hpp"
#include "pdfglean/tests/test_documents.hpp"
#include "pdfweave/testing/hostile_pdfs.hpp"
#include "pdfweave/testing/text_agreement.hpp"
#include "platform/testing/temp_dir.hpp"

namespace pdfglean {
namespace {

namespace hostile = pdfweave::testing::hostile;
using hostile::Filler;
using pdfweave::diagnostics::Diagnostic;
using testing::PdfWriter;
using testing::ref;

constexpr std::string_view kHelvetica =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// The diagnostic whose text holds `text`, or null.
const Diagnostic* find(const pdfweave::Document& doc, std::string_view text,
                       std::vector<Diagnostic>& keep) {
  keep = doc.diagnostics.entries();
  for (const auto& d : keep)
    if (d.text.find(text) != std::string::npos) return &d;
  return nullptr;
}

bool in_order(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const auto& part : parts) {
    at = text.find(part, at);
    if (at == std::string::npos) return false;
    at += part.size();
  }
  return true;
}

struct StrayCase {
  const char* name;
  std::string bytes;
  std::uint64_t skipped;  // of them, bytes that start no token
  // pdftotext reads the words too (a stray byte glued to the operators on both sides makes it
  // drop the operator that starts the next text run)
  bool peer_agrees;
};

void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.name; }

class BytesBetweenOperations : public ::testing::TestWithParam<StrayCase> {};

// A byte glued to the end of one operation loses nothing of the page: NUL and form feed are
// space, any other byte that starts no token is skipped and counted. pdftotext, when present,
// reads the same words where it reads them at all.
TEST_P(BytesBetweenOperations, KeepTheWordsAfterThem) {
  const std::string file = hostile::bytes_between_operations(GetParam().bytes);
  auto doc = testing::load(file);
  auto text = extract_document_text(doc);
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  EXPECT_TRUE(in_order(text->text, {"Before the byte", "the words after it"})) << text->text;
  EXPECT_TRUE(text->failed_pages.empty());
  std::vector<Diagnostic> kept;
  const Diagnostic* skipped = find(doc, "bytes that start no token were skipped", kept);
  if (GetParam().skipped == 0) {
    EXPECT_EQ(skipped, nullptr);
  } else {
    ASSERT_NE(skipped, nullptr);
    EXPECT_EQ(skipped->text, "content stream: " + std::to_string(GetParam().skipped) +
                                 " bytes that start no token were skipped");
  }
  if (!GetParam().peer_agrees) return;
  platform::testing::TempDir dir;
  std::ofstream(dir / "f.pdf", std::ios::binary) << file;
  if (auto theirs = pdfweave::testing::pdftotext(dir / "f.pdf")) {
    EXPECT_TRUE(in_order(*theirs, {"Before the byte", "the words after it"})) << *theirs;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, BytesBetweenOperations,
    ::testing::Values(StrayCase{"Nul", std::string(1, '\0'), 0, true},
                      StrayCase{"FormFeed", "\x0C", 0, true}, StrayCase{"Delete", "\x7F", 1, false},
                      StrayCase{"ControlByte", "\x01", 1, false},
                      StrayCase{"Latin1Byte", "\xE9", 1, false},
                      StrayCase{"SeparatedControlByte", "\n\x01\n", 1, true},
                      StrayCase{"SeveralStrays", "\x01\x02\xFF)]", 5, true},
                      StrayCase{"HoleOfNuls", std::string(std::size_t{4} << 20, '\0'), 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A chain of forms, each painting the next `fan` times, down to a leaf that holds `leaf`.
std::string chain(const std::string& leaf, int depth, int fan) {
  PdfWriter w;
  std::uint32_t font = w.add(std::string(kHelvetica));
  std::uint32_t next = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", leaf);
  std::string paints;
  for (int i = 0; i < fan; ++i) paints += "/X Do\n";
  for (int level = 0; level < depth; ++level) {
    next = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject "
                        "<< /X " + ref(next) + " >> >>",
                        paints);
  }
  return testing::one_page_pdf(
      w, "BT /F1 12 Tf 72 700 Td (Before the forms) Tj ET /X Do "
         "BT /F1 12 Tf 72 680 Td (After the forms) Tj ET",
      "<< /Font << /F1 " + ref(font) + " >> /XObject << /X " + ref(next) + " >> >>");
}

// The leaf is painted 1,024 times and read once: what reading it reports is said once.
TEST(RepeatedContent, AFormIsReadOnceHoweverOftenItIsPainted) {
  auto doc = testing::load(chain(hostile::filler(Filler::kComments, 8 << 10) + "\x01 0 0 m S", 10, 2));
  auto text = extract_document_text(doc);
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  EXPECT_TRUE(in_order(text->text, {"Before the forms", "After the forms"})) << text->text;
  std::vector<Diagnostic> kept;
  const Diagnostic* skipped = find(doc, "bytes that start no token were skipped", kept);
  ASSERT_NE(skipped, nullptr);
  EXPECT_EQ(skipped->count, 1u);
  EXPECT_EQ(find(doc, "exceed the page's budget", kept), nullptr);
}

struct SpentCase {
  const char* name;
  std::function<std::string()> make;
  const char* diagnostic;
};

void PrintTo(const SpentCase& c, std::ostream* os) { *os << c.name; }

class RepeatedPaints : public ::testing::TestWithParam<SpentCase> {};

// Every paint counts its operations (each element of a TJ array one more) and, where it is read
// again, its bytes: the page stops at its budget and keeps what came before.
TEST_P(RepeatedPaints, SpendThePagesBudget) {
  auto doc = testing::load(GetParam().make());
  auto text = extract_document_text(doc);
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  EXPECT_NE(text->text.find("Before the forms"), std::string::npos);
  EXPECT_EQ(text->text.find("After the forms"), std::string::npos);
  std::vector<Diagnostic> kept;
  EXPECT_NE(find(doc, GetParam().diagnostic, kept), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RepeatedPaints,
    ::testing::Values(
        SpentCase{"MillionsOfPaints", [] { return hostile::form_chain(20, Filler::kComments, 64); },
                  "page 1: content operations exceed the page's budget of "},
        SpentCase{"ManyTjNumbers",
                  [] { return hostile::form_chain(6, Filler::kTjNumbers, 4 << 10, 8); },
                  "page 1: content operations exceed the page's budget of "},
        // Too large to keep parsed: each paint reads its 17 MiB again. (The file is padded to
        // 1 MB, whose limits decode the form whole but keep no more than 16 MiB parsed.)
        SpentCase{"FormReadAgainAtEachPaint",
                  [] {
                    std::string big = "(" + std::string(std::size_t{17} << 20, 'x') + ") pop";
                    PdfWriter w;
                    w.add_stream("", std::string(std::size_t{1} << 20, ' '));
                    std::uint32_t form = w.add_stream(
                        "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Filter /FlateDecode",
                        pdfweave::testing::deflate(big));
                    std::uint32_t font = w.add(std::string(kHelvetica));
                    std::string paints;
                    for (int i = 0; i < 40; ++i) paints += "/X Do\n";
                    return testing::one_page_pdf(
                        w,
                        "BT /F1 12 Tf 72 700 Td (Before the forms) Tj ET " + paints +
                            "BT /F1 12 Tf 72 680 Td (After the forms) Tj ET",
                        "<< /Font << /F1 " + ref(font) + " >> /XObject << /X " + ref(form) +
                            " >> >>");
                  },
                  "page 1: content read exceeds the page's budget of "}),
    [](const auto& info) { return std::string(info.param.name); });

// `pages` pages that each show one shared stream of 3 MiB of comments and its text (small enough
// to be kept decoded), and, when `own` is set, a content stream of their own beside it.
std::string sharing_pages(int pages, bool own) {
  PdfWriter w;
  std::uint32_t font = w.add(std::string(kHelvetica));
  std::uint32_t shared =
      w.add_stream("/Filter /FlateDecode",
                   pdfweave::testing::deflate("BT /F1 12 Tf 72 700 Td (Shared page) Tj ET\n" +
                                              hostile::filler(Filler::kComments, 3 << 20)));
  std::uint32_t tree = w.reserve();
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    std::string contents = ref(shared);
    if (own) contents = "[" + contents + " " + ref(w.add_stream("", "q Q")) + "]";
    kids += ref(w.add("<< /Type /Page /Parent " + ref(tree) + " /Contents " + contents + " >>")) +
            " ";
  }
  w.put(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                  " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + ref(font) +
                  " >> >> >>");
  return w.build(w.add("<< /Type /Catalog /Pages " + ref(tree) + " >>"));
}

// Shown alone, the shared stream is read once and run again from its parsed form for every
// page; beside content of each page's own it is read again for each page, and those reads
// count against the document's budget.
TEST(RepeatedContent, PagesSharingOneStreamReadItOnce) {
  auto alone = testing::load(sharing_pages(100, /*own=*/false));
  auto text = extract_document_text(alone);
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  std::size_t shown = 0;
  for (std::size_t at = text->text.find("Shared page"); at != std::string::npos;
       at = text->text.find("Shared page", at + 1))
    ++shown;
  EXPECT_EQ(shown, 100u);

  auto beside = testing::load(sharing_pages(100, /*own=*/true));
  auto refused = extract_document_text(beside);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "PDF error: its pages read more than " +
                std::to_string(limits::document_read_budget_for(beside.source_size)) +
                " bytes of content, the budget for a file of this size; it ran out on page 86");
}

}  // namespace
}  // namespace pdfglean
