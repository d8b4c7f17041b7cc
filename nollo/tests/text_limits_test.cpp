// DOCX and EPUB documents whose text is larger than the stated limit are refused with the limit
// as the reason, before their text is held: small packages that decompress to a run (or
// chapters) of tens of megabytes, or to a markup token the XML parser would scan again and
// again.
#include <gtest/gtest.h>

#include <string>

#include "nollo/tests/text_process_fixtures.hpp"
#include "nollo/text_process/docx.hpp"
#include "nollo/text_process/epub.hpp"
#include "nollo/text_process/lenient_xml.hpp"
#include "nollo/text_process/markup_scanner.hpp"
#include "nollo/text_process/text_budget.hpp"
#include "nollo/text_process/xml_events.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

namespace tp = nollo::text_process;
using nollo::testing::test_splitter;

// Built from the constant, so the expected message follows a change of the limit.
const std::string kRefusal = "the document's text is larger than the limit of " +
                             std::to_string(tp::kMaxTextBytes) + " bytes";

// The body goes in as markup, unescaped, so callers must pass well-formed elements that use only
// the `w` prefix declared here.
std::string docx_document(const std::string& body) {
  return "<?xml version=\"1.0\"?><w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         body + "</w:body></w:document>";
}

std::string docx_body(const std::string& run_text) {
  return docx_document("<w:p><w:r><w:t>" + run_text + "</w:t></w:r></w:p>");
}

std::string chapter(const std::string& text) {
  return "<html><head><title>T</title></head><body><p>" + text + "</p></body></html>";
}

// A single run one byte past the limit, so the refusal cannot depend on adding up several runs.
TEST(DocumentTextLimit, ADocxWithOneHugeRunIsRefused) {
  platform::testing::TempDir dir;
  // Stored: deflated, so much of one letter would inflate past what its size allows.
  nollo::testing::write_zip(
      dir / "r.docx", {{"word/document.xml", docx_body(std::string(tp::kMaxTextBytes + 1, 'a'))}},
      nollo::testing::Packing::kStored);
  nollo::testing::RecordingSink recorder;
  EXPECT_ERROR_CONTAINS(
      tp::docx::process_docx((dir / "r.docx").string(), 1, test_splitter(), recorder.sink()),
      kRefusal);
  EXPECT_TRUE(recorder.calls.empty());
}

TEST(DocumentTextLimit, AnEpubWhoseChaptersTogetherPassTheLimitIsRefused) {
  platform::testing::TempDir dir;
  // Each chapter fits on its own: with a limit of 268435456 bytes, a half is 134217729 and two
  // make 268435458. The book is refused only if the count carries over from one chapter to the
  // next.
  const std::string half(tp::kMaxTextBytes / 2 + 1, 'b');
  nollo::testing::write_zip(dir / "b.epub",
                            {{"one.xhtml", chapter(half)}, {"two.xhtml", chapter(half)}},
                            nollo::testing::Packing::kStored);
  nollo::testing::RecordingSink recorder;
  EXPECT_ERROR_CONTAINS(tp::epub::process_epub((dir / "b.epub").string(), 1, recorder.sink(),
                                               [](std::int64_t, std::string_view) {}),
                        kRefusal);
  // Even the first chapter, which is within the limit by itself, must not have reached the sink.
  EXPECT_TRUE(recorder.calls.empty());
}

// A package of markup that inflates a thousandfold (no text at all) is refused by what its
// entries may inflate to, with that as the reason, before its markup is read to the end.
TEST(DocumentTextLimit, PackagesThatInflateAThousandfoldAreRefused) {
  platform::testing::TempDir dir;
  // Packed by default rather than stored, since the compression ratio is what is tested. The 4 MiB
  // of spaces stay far below the text limit, so that limit cannot be what refuses the package.
  nollo::testing::write_zip(
      dir / "r.docx",
      {{"word/document.xml", docx_document("<w:p>" + std::string(4u << 20, ' ') + "</w:p>")}});
  std::string page = "<html><body>";
  while (page.size() < (4u << 20)) page += "<p></p>";
  nollo::testing::write_zip(dir / "b.epub", {{"OEBPS/ch.xhtml", page + "</body></html>"}});
  nollo::testing::RecordingSink recorder;
  ::testing::internal::CaptureStdout();
  EXPECT_ERROR_CONTAINS(
      tp::docx::process_docx((dir / "r.docx").string(), 1, test_splitter(), recorder.sink()),
      "entry \"word/document.xml\" decompresses to more than 100 times its compressed size");
  EXPECT_ERROR_CONTAINS(tp::epub::process_epub((dir / "b.epub").string(), 2, recorder.sink(),
                                               [](std::int64_t, std::string_view) {}),
                        "entry \"OEBPS/ch.xhtml\" decompresses to more than 100 times");
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(recorder.calls.empty());
}

// A document for both readers, with the budget in bytes and whether its text exceeds it.
struct BudgetCase {
  const char* name;
  std::string document;
  std::uint64_t limit;
  bool refused;
};
void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

// The limit is inclusive: 4 + 4 = 8 bytes pass under a limit of 8, while 4 + 5 = 9 do not,
// although each text alone would. The third document passes its limit inside one text of 100000
// bytes, which is longer than a 4096-byte piece of input.
const BudgetCase kBudgetCases[] = {
    {"TextsWithinTheLimit", "<r><t>abcd</t><t>efgh</t></r>", 8, false},
    {"TextsTogetherPastTheLimit", "<r><t>abcd</t><t>efghi</t></r>", 8, true},
    {"OneTextPastTheLimit", "<r><t>" + std::string(100000, 'x') + "</t></r>", 65536, true},
};

class ReaderTextBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(ReaderTextBudget, StrictReaderStopsWithTheBudgetsError) {
  const BudgetCase& c = GetParam();
  tp::TextBudget budget(c.limit);
  tp::xml::EventReader reader(nollo::testing::pieces_of(c.document, 4096), &budget);
  // Starts as success and changes only if next() fails, so reaching the end normally leaves it so.
  nollo::Result<void> outcome;
  while (true) {
    auto event = reader.next();
    if (!event) {
      outcome = std::unexpected(event.error());
      break;
    }
    // An empty optional is the end of the document, not an error.
    if (!*event) break;
  }
  if (!c.refused) {
    EXPECT_OK(outcome);
    return;
  }
  EXPECT_ERROR_CONTAINS(outcome, "larger than the limit of " + std::to_string(c.limit));
}

// Unlike the strict reader, this one returns kEof both at the end of the document and when the
// budget stops it. Only source_error() tells the two apart, so it has to be checked after the
// loop.
TEST_P(ReaderTextBudget, LenientReaderEndsWithTheBudgetsError) {
  const BudgetCase& c = GetParam();
  tp::TextBudget budget(c.limit);
  tp::lenient_xml::Reader reader(nollo::testing::pieces_of(c.document, 4096),
                                 {.keep_cdata = true, .budget = &budget});
  std::size_t longest = 0;
  for (auto e = reader.next(); e.kind != tp::lenient_xml::Event::Kind::kEof; e = reader.next()) {
    longest = std::max(longest, e.raw.size());
  }
  // No event may be longer than the budget: handing out the 100000-byte text whole and refusing
  // afterwards would fail here against 65536.
  EXPECT_LE(longest, c.limit);
  ASSERT_EQ(reader.source_error().has_value(), c.refused);
  if (c.refused) {
    EXPECT_NE(reader.source_error()->to_string().find("larger than the limit"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderTextBudget, ::testing::ValuesIn(kBudgetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The strict reader hands out attribute values as well: they count.
TEST(ReaderTextBudget, StrictReaderCountsAttributeValues) {
  // The text is only 4 bytes and would fit in 64; the 100-byte attribute value is what exceeds the
  // budget.
  const std::string document = "<r a=\"" + std::string(100, 'v') + "\"><t>abcd</t></r>";
  tp::TextBudget budget(64);
  tp::xml::EventReader reader(tp::bytes_of(document), &budget);
  nollo::Result<std::optional<tp::xml::Event>> event;
  // Stops on an error or at the end; `event` keeps the last result, so the error is still there to
  // check below.
  while ((event = reader.next()) && *event) {
  }
  EXPECT_ERROR_CONTAINS(event, "larger than the limit of 64 bytes");
}

// One markup token of a DOCX past the limit refuses the document (the parser would scan it
// again for every piece of input); a large one within the limit is read.
struct TokenCase {
  const char* name;
  // Builds body markup holding one token of at least `bytes` bytes, a little more once its
  // delimiters are counted.
  std::string (*paragraph)(std::size_t bytes);
  // What the refusal calls the token.
  const char* kind;
};
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

// The attributes are joined straight onto the element's name, so they must be empty or begin with
// a space.
std::string text_run(const std::string& attributes) {
  return "<w:p><w:r" + attributes + "><w:t>kept</w:t></w:r></w:p>";
}

// Every case but Reference also holds the run "kept", which shows that reading went on after the
// large token.
const TokenCase kTokenCases[] = {
    {"AttributeValue",
     [](std::size_t n) { return text_run(" w:rsidR=\"" + std::string(n, 'a') + "\""); },
     "tag (an element's name and attributes)"},
    {"ManyAttributes",
     [](std::size_t n) {
       std::string attributes;
       // Names are numbered because XML forbids repeating an attribute on an element. Each
       // attribute is only about 1000 bytes, so it is the tag as a whole that reaches `n`,
       // overshooting it by less than one attribute.
       for (std::size_t i = 0; attributes.size() < n; ++i)
         attributes += " a" + std::to_string(i) + "=\"" + std::string(1000, 'v') + "\"";
       return text_run(attributes);
     },
     "tag (an element's name and attributes)"},
    {"ElementName",
     [](std::size_t n) {
       // An empty-element tag, so the long name appears in one token and needs no matching end
       // tag.
       const std::string name = "w:" + std::string(n, 'n');
       return "<" + name + "/>" + text_run("");
     },
     "tag (an element's name and attributes)"},
    {"Comment", [](std::size_t n) { return "<!--" + std::string(n, 'c') + "-->" + text_run(""); },
     "comment"},
    {"ProcessingInstruction",
     [](std::size_t n) { return "<?pi " + std::string(n, 'p') + "?>" + text_run(""); },
     "processing instruction"},
    {"Reference",
     [](std::size_t n) { return "<w:p><w:r><w:t>&" + std::string(n, 'r') + ";</w:t></w:r></w:p>"; },
     "reference"},
};

class DocxMarkupLimit : public ::testing::TestWithParam<TokenCase> {};

TEST_P(DocxMarkupLimit, ATokenPastTheLimitIsRefused) {
  platform::testing::TempDir dir;
  // A good paragraph comes first, so the test also shows that text read before the refusal is not
  // delivered. The token's content alone is as long as the limit, and its delimiters take it past:
  // a comment adds 7 bytes. Stored, so that the compression ratio does not refuse the package
  // first.
  nollo::testing::write_zip(
      dir / "t.docx",
      {{"word/document.xml", docx_document("<w:p><w:r><w:t>before</w:t></w:r></w:p>" +
                                           GetParam().paragraph(tp::xml::kMaxMarkupBytes))}},
      nollo::testing::Packing::kStored);
  nollo::testing::RecordingSink recorder;
  ::testing::internal::CaptureStdout();
  auto done =
      tp::docx::process_docx((dir / "t.docx").string(), 1, test_splitter(), recorder.sink());
  ::testing::internal::GetCapturedStdout();
  EXPECT_ERROR_CONTAINS(done, std::string("the document holds a ") + GetParam().kind +
                                  " larger than the limit of " +
                                  std::to_string(tp::xml::kMaxMarkupBytes) + " bytes");
  EXPECT_TRUE(recorder.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DocxMarkupLimit, ::testing::ValuesIn(kTokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DocxMarkup, TokensWithinTheLimitAreRead) {
  for (const TokenCase& c : kTokenCases) {
    if (std::string(c.kind) == "reference") continue;  // no entity has a name that long
    // The margin of 4096 leaves room for what the builders add beyond the size asked for, such as
    // delimiters or the last of many attributes.
    const std::string document = docx_document(c.paragraph(tp::xml::kMaxMarkupBytes - 4096));
    // However the input is cut.
    for (std::size_t piece : {std::size_t{4093}, std::size_t{1} << 20}) {
      tp::xml::EventReader reader(nollo::testing::pieces_of(document, piece));
      ASSERT_OK_AND_ASSIGN(auto contents,
                           tp::docx::extract_chunks(reader, "t.docx", test_splitter()));
      // One row holding just "kept" means the large token neither leaked into the text nor cost
      // the run that comes with it.
      ASSERT_EQ(contents.size(), 1u) << c.name;
      EXPECT_EQ(contents[0].text, "kept") << c.name;
    }
  }
}

}  // namespace
