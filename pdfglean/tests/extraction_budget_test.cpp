// Hostile documents: each finishes with the right text or a clear error, within the memory and
// time that its size allows, and repeated work (fonts, shared streams, diagnostics) is done once.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include "pdfglean/code_lookup.hpp"
#include "pdfglean/extract.hpp"
#include "pdfweave/testing/hostile_pdfs.hpp"

namespace pdfglean {
namespace {

namespace hostile = pdfweave::testing::hostile;
using pdfweave::diagnostics::Diagnostic;
using pdfweave::diagnostics::Diagnostics;
using pdfweave::diagnostics::Severity;

// What one extraction left behind. The text starts as an error, since a default-built expected
// would look like a successful empty text.
struct Outcome {
  std::expected<std::string, OutputError> text = std::unexpected(OutputError::pdf_error("not run"));
  std::vector<Diagnostic> diagnostics;

  // The diagnostic whose text starts with `prefix`, or null.
  const Diagnostic* find(std::string_view prefix) const {
    // The result points into this object's vector, so it must not outlive the Outcome.
    for (const auto& d : diagnostics)
      if (d.text.starts_with(prefix)) return &d;
    return nullptr;
  }
};

Outcome extract(const std::string& file) {
  Outcome out;
  // Fresh diagnostics for each call let the counts in the checks start from zero.
  Diagnostics diagnostics;
  out.text = extract_text_from_mem(file, diagnostics);
  out.diagnostics = diagnostics.entries();
  return out;
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  // Moves on by one character, not by the length of the part, so overlapping matches count too:
  // "aa" is found three times in "aaaa".
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// One hostile document with its expected result. The name serves as test name and as key of the
// file cache, so it must be unique and made of letters, digits and underscores. The maker is a
// function so that a file is built when a test needs it, not at program start. The check returns
// void because the ASSERT macros return from it early.
struct HostileCase {
  const char* name;
  std::function<std::string()> make;
  std::function<void(const Outcome&)> check;
};

// Lets the test framework print a case by name in its messages instead of dumping the bytes of the
// struct.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// The cases follow one rule: spending a page's budget cuts that page and leaves an error-level
// diagnostic, while the extraction still succeeds; spending the document's budget fails the whole
// extraction with a BudgetError.
const HostileCase kCases[] = {
    {"NestedStatesShareTheirColourSpace", [] { return hostile::icc_nested_q(); },
     [](const Outcome& o) {
       // The message after the macro is evaluated only on failure, so error() is not called while
       // a text is present.
       ASSERT_TRUE(o.text) << o.text.error().to_string();
       EXPECT_NE(o.text->find("Nested states"), std::string::npos);
     }},
    {"FormFanOutSpendsThePageBudget", [] { return hostile::form_fanout(); },
     [](const Outcome& o) {
       ASSERT_TRUE(o.text) << o.text.error().to_string();
       EXPECT_NE(o.text->find("Before the forms"), std::string::npos);
       // The page stops where its budget ran out: words before the forms stay, words after them
       // are gone.
       EXPECT_EQ(o.text->find("After the forms"), std::string::npos);
       const Diagnostic* d = o.find("page 1: content operations exceed the page's budget of ");
       ASSERT_NE(d, nullptr);
       EXPECT_EQ(d->severity, Severity::kError);
     }},
    {"FormFanOutOnManyPagesSpendsTheDocumentBudget", [] { return hostile::form_fanout(9, 10, 8); },
     [](const Outcome& o) {
       ASSERT_FALSE(o.text);
       // The kind tells a spent budget from a broken file; the message of both starts with "PDF
       // error: ".
       EXPECT_EQ(o.text.error().kind(), OutputError::Kind::BudgetError);
       EXPECT_EQ(o.text.error().to_string(),
                 "PDF error: its pages run more than 4194304 content operations, the budget for "
                 "a file of this size; it ran out on page 4");
     }},
    {"SharedContentIsStreamedForEachPage", [] { return hostile::shared_content_bomb(); },
     [](const Outcome& o) {
       ASSERT_TRUE(o.text) << o.text.error().to_string();
       EXPECT_EQ(count(*o.text, "Shared content"), 20u);
       const Diagnostic* d = o.find("decoded stream exceeds the limit of ");
       ASSERT_NE(d, nullptr);
       EXPECT_EQ(d->count, 20u);  // too large to keep: decoded again, a piece at a time, per page
       // Each page is cut at its ceiling: a failed page, named.
       const Diagnostic* cut = o.find("page 20: its content is cut at the ceiling of ");
       ASSERT_NE(cut, nullptr);
       EXPECT_EQ(cut->severity, Severity::kError);
       // One merged entry for the decoding limit, counted 20 times, plus 20 entries for the cut
       // pages, which stay apart because each names its page.
       EXPECT_EQ(o.diagnostics.size(), 21u);
     }},
    {"DistinctBombsAreStreamed", [] { return hostile::distinct_content_bombs(4, 16); },
     [](const Outcome& o) {
       ASSERT_TRUE(o.text) << o.text.error().to_string();
       for (int i = 1; i <= 4; ++i)
         EXPECT_NE(o.text->find("Bomb " + std::to_string(i)), std::string::npos);
     }},
    {"SharedContentOnManyPagesSpendsTheStreamBudget",
     [] { return hostile::shared_content_bomb(80, 64); },
     [](const Outcome& o) {
       ASSERT_FALSE(o.text);
       EXPECT_EQ(o.text.error().kind(), OutputError::Kind::BudgetError);
       // At the page ceiling of 8388608 bytes, 32 pages come to exactly 268435456, so page 33 is
       // the first to go over.
       EXPECT_EQ(o.text.error().to_string(),
                 "PDF error: its pages' content decodes to more than 268435456 bytes, the budget "
                 "for a file of this size; it ran out on page 33");
     }},
    {"PagesOfSpacesSpendTheStreamBudget", [] { return hostile::pages_of_spaces(); },
     [](const Outcome& o) {
       ASSERT_FALSE(o.text);
       EXPECT_EQ(o.text.error().kind(), OutputError::Kind::BudgetError);
       // Pages below the ceiling add up as well: running out on page 64 means an average of about
       // 4 MiB a page, half the ceiling.
       EXPECT_EQ(o.text.error().to_string(),
                 "PDF error: its pages' content decodes to more than 268435456 bytes, the budget "
                 "for a file of this size; it ran out on page 64");
     }},
    {"ManyCodeSpaceRanges", [] { return hostile::cid_codespace(40000, 20000, 40); },
     [](const Outcome& o) {
       ASSERT_TRUE(o.text) << o.text.error().to_string();
       // All 800,000 letters must come through, so the cost of looking up one code is multiplied
       // by that number.
       EXPECT_EQ(std::count(o.text->begin(), o.text->end(), 'A'), 20000 * 40);
     }},
    {"MissingCharsAreReportedOnceWithTheirCount", [] { return hostile::missing_chars(); },
     [](const Outcome& o) {
       ASSERT_TRUE(o.text) << o.text.error().to_string();
       // Every one of the 2300 codes missing from the map still gives its space through the
       // fallback encoding.
       EXPECT_NE(o.text->find("A" + std::string(2300, ' ') + "A"), std::string::npos);
       const Diagnostic* missing = o.find("missing char 32 in unicode map {");
       const Diagnostic* fallback = o.find("falling back to encoding 32 -> \" \"");
       ASSERT_NE(missing, nullptr);
       ASSERT_NE(fallback, nullptr);
       EXPECT_EQ(missing->count, 2300u);
       EXPECT_EQ(fallback->count, 2300u);
       EXPECT_EQ(missing->severity, Severity::kNote);
       // Equal messages are merged, so 2300 misses leave two entries with a count instead of 4600
       // entries.
       EXPECT_EQ(o.diagnostics.size(), 2u);
     }},
    {"ToUnicodeMapsAreBounded", [] { return hostile::tounicode_expansion(); },
     [](const Outcome& o) {
       ASSERT_TRUE(o.text) << o.text.error().to_string();
       EXPECT_NE(o.text->find("Hello"), std::string::npos);
       // The phrase may stand anywhere in the message, so this searches the whole text;
       // Outcome::find matches only at its start.
       bool refused = std::any_of(o.diagnostics.begin(), o.diagnostics.end(), [](const auto& d) {
         return d.text.find("the ToUnicode maps of this document hold more than its budget of") !=
                std::string::npos;
       });
       EXPECT_TRUE(refused);
     }},
    {"FontsAreBuiltOncePerDocument", [] { return hostile::one_line_pages(500); },
     [](const Outcome& o) {
       ASSERT_TRUE(o.text) << o.text.error().to_string();
       EXPECT_NE(o.text->find("Line 500 of the document."), std::string::npos);
       const Diagnostic* d = o.find("unknown glyph name 'notaglyph' for font Helvetica");
       ASSERT_NE(d, nullptr);
       EXPECT_EQ(d->count, 1u);  // the font's Differences were read once, not once a page
     }},
    {"FormPaintedManyTimesSpendsThePageTextBudget",
     [] { return hostile::form_painted_many_times(1000); },
     [](const Outcome& o) {
       ASSERT_TRUE(o.text) << o.text.error().to_string();
       EXPECT_NE(o.text->find("Before the paints"), std::string::npos);
       EXPECT_NE(o.text->find("form text form text"), std::string::npos);
       EXPECT_EQ(o.text->find("After the paints"), std::string::npos);
       // The cut ends with page 1: the plain page in the same document is still read.
       EXPECT_NE(o.text->find("A page of plain text"), std::string::npos);
       const Diagnostic* d = o.find("page 1: text exceeds the page's budget of ");
       ASSERT_NE(d, nullptr);
       EXPECT_EQ(d->severity, Severity::kError);
     }},
    {"FormPaintedOnManyPagesSpendsTheDocumentTextBudget",
     [] { return hostile::form_painted_many_times(1000, 64 << 10, 40); },
     [](const Outcome& o) {
       ASSERT_FALSE(o.text);
       EXPECT_EQ(o.text.error().kind(), OutputError::Kind::BudgetError);
       EXPECT_EQ(o.text.error().to_string(),
                 "PDF error: its pages give more than 4194304 bytes of text, the budget for a "
                 "file of this size; it ran out on page 21");
     }},
    {"ContentPastTheCeilingIsAFailedPage", [] { return hostile::content_past_the_ceiling(12); },
     [](const Outcome& o) {
       ASSERT_TRUE(o.text) << o.text.error().to_string();
       EXPECT_NE(o.text->find("Before the cut"), std::string::npos);
       EXPECT_EQ(o.text->find("After the cut"), std::string::npos);
       EXPECT_NE(o.text->find("A page of plain text"), std::string::npos);
       EXPECT_NE(o.find("page 1: its content is cut at the ceiling of 8388608 bytes; the rest "
                        "of the page is skipped"),
                 nullptr);
     }},
    {"UnendedStringIsCutAtTheCeiling", [] { return hostile::unended_string(12); },
     [](const Outcome& o) {
       ASSERT_TRUE(o.text) << o.text.error().to_string();
       // The string is still open when the content is cut, and the text shown before it has to
       // survive that.
       EXPECT_NE(o.text->find("Before the string"), std::string::npos);
       EXPECT_NE(o.text->find("A page of plain text"), std::string::npos);
       EXPECT_NE(o.find("page 1: its content is cut at the ceiling of 8388608 bytes"), nullptr);
     }},
    {"CryptFilterPageIsSkipped", [] { return hostile::unsupported_filter_page(); },
     [](const Outcome& o) {
       ASSERT_TRUE(o.text) << o.text.error().to_string();
       EXPECT_EQ(o.text->find("Behind the filter"), std::string::npos);
       EXPECT_NE(o.text->find("A page of plain text"), std::string::npos);
       // The stream's object number depends on how the file was written, so the message is checked
       // in two parts around it.
       const Diagnostic* d = o.find("page 1: content stream ");
       ASSERT_NE(d, nullptr);
       EXPECT_NE(d->text.find(" 0 R cannot be decoded: unsupported filter /Crypt (its data is "
                              "encrypted); its text is skipped"),
                 std::string::npos)
           << d->text;
     }},
    {"OperationPastTheLimitIsSkipped", [] { return hostile::long_operation(); },
     [](const Outcome& o) {
       ASSERT_TRUE(o.text) << o.text.error().to_string();
       EXPECT_NE(o.text->find("Before the operation"), std::string::npos);
       // Only the oversized operation is dropped and the page goes on behind it, hence a warning
       // and not the error used for cut pages.
       EXPECT_NE(o.text->find("the words after it"), std::string::npos);
       const Diagnostic* d = o.find("content stream: an operation of 300,000 values, past the "
                                    "limit of 262,144, was skipped");
       ASSERT_NE(d, nullptr);
       EXPECT_EQ(d->count, 1u);
       EXPECT_EQ(d->severity, Severity::kWarning);
       EXPECT_EQ(o.diagnostics.size(), 1u);
     }},
    {"LoaderBudgetIsAPdfError", [] { return hostile::objstm_shared_array(); },
     [](const Outcome& o) {
       ASSERT_FALSE(o.text);
       EXPECT_EQ(o.text.error().to_string().rfind("PDF error: the members of object stream", 0),
                 0u);
     }},
};

// Runs each case twice: once for its result, once under hard limits in a child process.
class HostileExtraction : public ::testing::TestWithParam<HostileCase> {
 protected:
  // Each file is written once for both tests of its case.
  static const std::string& file() {
    // The static map lives as long as the process. An insertion leaves earlier elements in place,
    // so references already returned stay valid while more cases are added.
    static std::map<std::string, std::string> files;
    auto [it, added] = files.try_emplace(GetParam().name);
    if (added) it->second = GetParam().make();
    return it->second;
  }
};

TEST_P(HostileExtraction, GivesTheRightTextOrAClearError) { GetParam().check(extract(file())); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers map far more address space than the cap below allows, so the capped test is skipped
// under them.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Extracts `file` with the address space and processor time capped, and ends the process:
// with status 0 when the extraction ran to its end.
[[noreturn]] void extract_capped(const std::string& file) {
  // One GiB of address space and 15 seconds of processor time. Soft and hard limits are equal, and
  // they hold for the whole process from here on, so this may run only in a child.
  rlimit memory{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
  rlimit cpu{15, 15};
  setrlimit(RLIMIT_AS, &memory);
  setrlimit(RLIMIT_CPU, &cpu);
  Diagnostics diagnostics;
  (void)extract_text_from_mem(file, diagnostics);
  // Leaves at once, without running static destructors or exit handlers, so the status speaks for
  // the extraction alone.
  std::_Exit(0);
}

// In a child process: far more memory and time than the case needs, far less than what it
// costs when a budget is missing.
TEST_P(HostileExtraction, FitsInBoundedMemoryAndTime) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve address space of their own";
  // This style starts the test program anew for the child, which therefore doesn't inherit the
  // memory already used by earlier cases.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // file() is evaluated in the child before the limits are set, but the processor time and memory
  // spent on it still count towards them. A crash or a kill by signal is not exit status 0 and
  // fails the test.
  EXPECT_EXIT(extract_capped(file()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileExtraction, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Overlapping CID ranges: the first in the CMap's order wins, later ones fill the gaps.
TEST(CodeLookup, AnswersAsTheListsInOrder) {
  CodeMapping mapping;
  // Entries are code length, lowest and highest code. The length is part of the key: 0x41 is
  // covered as a one-byte code but not as a two-byte one.
  mapping.code_space = {{1, 0x00, 0x7F}, {2, 0x8140, 0x9FFC}, {2, 0x9000, 0xA0FF}, {1, 0x80, 0x80}};
  mapping.cid_ranges = {
      {0x20, 0x7E, 1}, {0x8140, 0x817E, 633}, {0x8100, 0x81FF, 5000}, {0x30, 0x39, 900}};
  CodeLookup lookup(mapping);
  EXPECT_TRUE(lookup.covers(1, 0x41));
  EXPECT_TRUE(lookup.covers(1, 0x80));
  EXPECT_FALSE(lookup.covers(1, 0x81));
  EXPECT_TRUE(lookup.covers(2, 0xA0FF));  // two ranges that overlap merge
  EXPECT_FALSE(lookup.covers(2, 0x41));
  EXPECT_FALSE(lookup.covers(3, 0x41));
  // CID is the range's first CID plus the distance from its low end: 1 + (0x41 - 0x20) = 34.
  EXPECT_EQ(lookup.cid(0x41), 34u);
  // 0x35 - 0x20 + 1 = 22; the hidden range would have given 905.
  EXPECT_EQ(lookup.cid(0x35), 22u);  // the later range 0x30..0x39 is hidden by the first
  EXPECT_EQ(lookup.cid(0x8141), 634u);
  EXPECT_EQ(lookup.cid(0x8100), 5000u);  // the later range fills around the earlier one
  // The distance counts from the range's own start at 0x8100, not from the gap after 0x817E: 5000
  // + 128.
  EXPECT_EQ(lookup.cid(0x8180), 5128u);
  EXPECT_EQ(lookup.cid(0x1F), std::nullopt);
  // The code lies in the code space 0x8140 to 0x9FFC, but no CID range holds it; being covered
  // doesn't imply having a CID.
  EXPECT_EQ(lookup.cid(0x8200), std::nullopt);
}

}  // namespace
}  // namespace pdfglean
