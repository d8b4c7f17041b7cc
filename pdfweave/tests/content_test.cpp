/*
 * Checks the reading of page content streams at three levels: Content::decode and OperationReader,
 * which turn bytes into operations; Document::decode_text, which maps string bytes to UTF-8; and
 * Document::extract_text, which joins both over the pages of a loaded document. Most cases sit in
 * tables of a name, an input and the expected result, run by one parameterized test per table. The
 * ops helper renders decoded operations as short strings, so a table row shows operators and
 * operands together. Malformed input is expected to cost as little as possible: stray bytes are
 * skipped and counted, an oversized operation is dropped, and an unclosed string or array ends
 * decoding with the earlier operations kept.
 */
#include "pdfweave/content.hpp"

#include <gtest/gtest.h>

#include "pdfweave/document.hpp"
#include "pdfweave/tests/doc_helpers.hpp"
#include "pdfweave/tests/test_documents.hpp"
#include "platform/testing/assert.hpp"

namespace pdfweave {
namespace {

using content::Content;

// Each operation as "operator(operand operand ...)".
std::vector<std::string> ops(BytesView bytes) {
  auto decoded = Content::decode(bytes);
  EXPECT_TRUE(decoded);
  std::vector<std::string> out;
  // An operation renders its operands joined by single spaces: "/F1 12 Tf" becomes "Tf(/F1 12)",
  // and an operator without operands keeps empty parentheses, as in "q()". The operand text comes
  // from debug_string, so a change of that format alters the expectations of both decode tables.
  for (const auto& op : decoded->operations) {
    std::string text = op.operator_ + "(";
    for (std::size_t i = 0; i < op.operands.size(); ++i) {
      if (i > 0) text += ' ';
      text += op.operands[i].debug_string();
    }
    out.push_back(text + ")");
  }
  return out;
}

using Ops = std::vector<std::string>;

// One input stream and its expected operations. The name becomes part of the test's name, so it
// must be unique within the table and made of letters and digits.
struct DecodeCase {
  const char* name;
  std::string bytes;
  Ops expected;
};

class ContentDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ContentDecode, ReadsOperations) { EXPECT_EQ(ops(GetParam().bytes), GetParam().expected); }

// Several rows show where a token ends. In "10 0 d0 q" the digit is no part of the operator, so d
// takes 10 and 0, and the 0 after it becomes the operand of q. "nullx" splits likewise into the
// operand null and the operator x. The NUL row gives its length of 4, since a plain literal would
// stop at the first NUL, and "ET\xE9" "BT" is written in two pieces because the B would otherwise
// be read as a third hex digit. For an inline image, the entries between BI and ID become the
// operands of ID.
INSTANTIATE_TEST_SUITE_P(
    Streams, ContentDecode,
    ::testing::Values(
        DecodeCase{"Empty", "", {}}, DecodeCase{"StrayByteBeforeAnOperator", ")q", {"q()"}},
        DecodeCase{
            "TextObject", "BT /F1 12 Tf (A) Tj ET", {"BT()", "Tf(/F1 12)", "Tj((A))", "ET()"}},
        DecodeCase{"CommentLine", "q\n% note\nQ", {"q()", "Q()"}},
        DecodeCase{"IndentedAfterComment", "q\n% note\n  Q", {"q()", "Q()"}},
        DecodeCase{"CommentBetweenOperands", "1 % one\n2 w", {"w(1 2)"}},
        DecodeCase{"CommentToTheEnd", "q\n% no line end", {"q()"}},
        DecodeCase{
            "CarriageReturns", "q\r\n1 0 0 1 5 5 cm\r\nQ", {"q()", "cm(1 0 0 1 5 5)", "Q()"}},
        DecodeCase{"FormFeedIsSpace", "q 1\x0C 2 w\x0CQ", {"q()", "w(1 2)", "Q()"}},
        DecodeCase{"NulIsSpace", std::string("q\0\0Q", 4), {"q()", "Q()"}},
        DecodeCase{"StrayBytesInsideAnOperation", "1 \x01\x7F 2\xE9 w Q", {"w(1 2)", "Q()"}},
        DecodeCase{"StrayByteGluedToAnOperator", "ET\xE9" "BT", {"ET()", "BT()"}},
        DecodeCase{"StrayClosingDelimiters", "q ]) } > Q", {"q()", "Q()"}},
        DecodeCase{"SignThatBeginsNoNumber", "q - 3 w . Q", {"q()", "w(3)", "Q()"}},
        DecodeCase{"UnendedStringEndsDecoding", "q (never closed Q", {"q()"}},
        DecodeCase{"UnendedArrayEndsDecoding", "q [1 2 Q", {"q()"}},
        DecodeCase{"OperandsWithoutOperatorAtTheEnd", "q 1 2", {"q()"}},
        DecodeCase{"TopLevelReference", "1 0 R", {"R(1 0)"}},
        DecodeCase{"ReferenceInsideArray", "[(a) 1 0 R] TJ", {"TJ([(a) 1 0 R])"}},
        DecodeCase{"DigitsAreNotOperatorBytes", "10 0 d0 q", {"d(10 0)", "q(0)"}},
        DecodeCase{"QuoteOperators", "(x) ' 1 2 (y) \" T*", {"'((x))", "\"(1 2 (y))", "T*()"}},
        DecodeCase{"KeywordPrefixes", "nullx truey", {"x(null)", "y(true)"}},
        DecodeCase{"RealsAndHex", "0.5 -.25 <4142> Tz", {"Tz(0.5 -0.25 <4142>)"}},
        DecodeCase{"InlineImageDataIsSkipped",
                   "q BI /W 1 /H 1 ID \x01\x02 EI Q",
                   {"q()", "BI()", "ID(/W 1 /H 1)", "EI()", "Q()"}},
        DecodeCase{
            "DictionaryOperand", "/Span <</MCID 0>> BDC EMC", {"BDC(/Span <</MCID 0>>)", "EMC()"}}),
    [](const auto& info) { return info.param.name; });

// A hundred thousand open brackets must end decoding like an unclosed array, without exhausting
// the stack; the q before them is kept, and the Q after them is not reached.
TEST(ContentDecode, DeepOperandNestingEndsDecoding) {
  std::string deep = "q " + std::string(100000, '[') + " Q";
  EXPECT_EQ(ops(deep), (Ops{"q()"}));
}

// "0 0 ... " of `n` zeros.
std::string zeros(std::size_t n) {
  std::string out;
  // Each zero takes two bytes, the digit and a space, so one reservation covers the hundreds of
  // thousands of values the limit tests ask for.
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) out += "0 ";
  return out;
}

// Like DecodeCase, with the value counts the decoder must report for what it dropped. An empty
// over_limit means that no operation was skipped for its size, even if the stream broke off early.
struct OverLimitCase {
  const char* name;
  std::string bytes;
  Ops expected;
  std::vector<std::uint64_t> over_limit;  // the values of each operation skipped
};

class ContentDecodeOverLimit : public ::testing::TestWithParam<OverLimitCase> {};

// An operation of more values than the limit is skipped whole, counted; the rest is read.
TEST_P(ContentDecodeOverLimit, SkipsTheOperationAndReadsOn) {
  // The stream is decoded twice: here for the list of skipped sizes, and again inside ops for the
  // operations that remain.
  ASSERT_OK_AND_ASSIGN(Content content, Content::decode(GetParam().bytes));
  EXPECT_EQ(content.over_limit, GetParam().over_limit);
  EXPECT_EQ(ops(GetParam().bytes), GetParam().expected);
}

// Rows built on this constant follow the limit when it changes. The rows with a literal 300000
// need the limit to stay below that number.
constexpr std::size_t kLimit = limits::kMaxOperationValues;

// An array counts as one value besides its elements, so kLimit zeros in brackets make kLimit + 1.
// In the dictionary row the ten extra values are /K, the outer dictionary, the string, the array
// of /B with its three elements, the 2 inside the nested array, the dictionary of /C and its 3.
// The array [1 0 R] adds three, so a reference inside it weighs more than one value here. A count
// is reported only once an operator ends the operation: the last two rows hold too many values but
// never reach one, and report nothing.
INSTANTIATE_TEST_SUITE_P(
    Operations, ContentDecodeOverLimit,
    ::testing::Values(
        OverLimitCase{"Numbers", "q " + zeros(300000) + "re Q", {"q()", "Q()"}, {300000}},
        OverLimitCase{"OneArray", "q [" + zeros(kLimit) + "] TJ Q", {"q()", "Q()"}, {kLimit + 1}},
        // Keys are no values; a dictionary, an array and a string each are one, and so is each
        // element and entry value. Brackets inside strings close nothing.
        OverLimitCase{"DictionaryPastTheLimit",
                      "/K " + zeros(kLimit) + "<< /A (x ] >>) /B [1 <41> [2]] /C << /D 3 >> >> " +
                          "BDC EMC",
                      {"EMC()"},
                      {kLimit + 10}},
        OverLimitCase{"ReferencesInsideAnArray", zeros(kLimit) + "[1 0 R] Do Q", {"Q()"},
                      {kLimit + 3}},
        OverLimitCase{"TwoInARow", zeros(kLimit + 1) + "re " + zeros(kLimit + 2) + "re Q",
                      {"Q()"},
                      {kLimit + 1, kLimit + 2}},
        OverLimitCase{"StrayBytesAndCommentsAreNoValues",
                      zeros(kLimit) + "\x01 % note\n 1 re Q", {"Q()"}, {kLimit + 1}},
        OverLimitCase{"UnendedArrayEndsDecoding", "q " + zeros(kLimit) + "[1 2 Q", {"q()"}, {}},
        OverLimitCase{"WithoutOperatorAtTheEnd", "q " + zeros(kLimit + 1), {"q()"}, {}}),
    [](const auto& info) { return info.param.name; });

// The limit is inclusive: exactly kLimit operands still make a normal operation, and one more
// would drop it.
TEST(ContentDecode, AnOperationAtTheLimitIsKept) {
  ASSERT_OK_AND_ASSIGN(Content content, Content::decode(zeros(kLimit) + "re Q"));
  ASSERT_EQ(content.operations.size(), 2u);
  EXPECT_EQ(content.operations[0].operands.size(), kLimit);
  EXPECT_TRUE(content.over_limit.empty());
}

// The reader still returns true for an oversized operation and names its operator, so a caller
// must look at over_limit() to tell it from one that really has no operands. The figure belongs to
// the latest operation: it is 0 after q, 300000 after re, and 0 again after Q.
TEST(OperationReader, GivesTheSkippedOperationWithoutItsOperands) {
  const std::string bytes = "q " + zeros(300000) + "re Q";
  content::OperationReader reader(bytes);
  content::Operation op;
  ASSERT_TRUE(reader.next(op));
  EXPECT_EQ(reader.over_limit(), 0u);
  ASSERT_TRUE(reader.next(op));
  EXPECT_EQ(op.operator_, "re");
  EXPECT_TRUE(op.operands.empty());
  EXPECT_EQ(reader.over_limit(), 300000u);
  EXPECT_EQ(reader.values(), 300000u);  // the work of reading them all the same
  ASSERT_TRUE(reader.next(op));
  EXPECT_EQ(op.operator_, "Q");
  EXPECT_EQ(reader.over_limit(), 0u);
}

// Digits are grouped in threes from the right, which the second number shows with a leading group
// of two: 12345678 becomes 12,345,678. The limit is spelled out in the expected text, so changing
// it means changing this test.
TEST(ContentDecode, OverLimitTextGroupsItsDigits) {
  EXPECT_EQ(content::over_limit_text(300000),
            "content stream: an operation of 300,000 values, past the limit of 262,144, was "
            "skipped");
  EXPECT_EQ(content::over_limit_text(12345678), "content stream: an operation of 12,345,678 "
                                                "values, past the limit of 262,144, was skipped");
}

// Each name carries its operand count, so "Tf2" is Tf with two operands. The lone closing
// parenthesis is the one skipped byte, and the unclosed string ends the reading. A further call to
// next must return false again rather than resume inside that string.
TEST(OperationReader, ReadsWhatDecodeReads) {
  const std::string bytes = "  BT /F1 12 Tf (A) Tj ET ) junk (never closed";
  content::OperationReader reader(bytes);
  content::Operation op;
  std::vector<std::string> names;
  while (reader.next(op)) names.push_back(op.operator_ + std::to_string(op.operands.size()));
  EXPECT_EQ(names, (std::vector<std::string>{"BT0", "Tf2", "Tj1", "ET0", "junk0"}));
  EXPECT_FALSE(reader.next(op));
  EXPECT_EQ(reader.skipped(), 1u);
}

// The count is per byte and not per run: two bytes before the 1 and one after it give 3. The 1
// still reaches w as its operand although a stray byte stands between them.
TEST(ContentDecode, CountsTheStrayBytesItSkips) {
  ASSERT_OK_AND_ASSIGN(auto content, Content::decode("q \x01\x02 1 \xFF w Q"));
  EXPECT_EQ(content.operations.size(), 3u);
  EXPECT_EQ(content.skipped, 3u);
}

// An absent encoding stands for a font that names none, which differs from an encoding whose name
// is unknown: the former is read as StandardEncoding, the latter as UTF-8.
struct TextCase {
  const char* name;
  std::optional<std::string> encoding;
  std::string bytes;
  std::string text;
};

class DecodeText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DecodeText, MapsBytes) {
  EXPECT_EQ(Document::decode_text(GetParam().encoding, GetParam().bytes), GetParam().text);
}

// Codes without a character in StandardEncoding vanish, while malformed UTF-16 or UTF-8 gives
// U+FFFD. WinAnsi turns the no-break space and the soft hyphen into a plain space and hyphen. The
// UCS-2 rows accept either byte order mark, a UTF-8 mark, or none, which means big-endian; those
// with a zero byte give their length, as a literal would be cut there. An encoding name may use
// U+2212 for its hyphens, and surrogates are joined: D83D DE00 gives U+1F600. Identity-H yields a
// fixed text, even for no bytes.
INSTANTIATE_TEST_SUITE_P(
    Encodings, DecodeText,
    ::testing::Values(
        TextCase{"NoEncodingIsStandard", std::nullopt, "'A",
                 "\xE2\x80\x99"
                 "A"},
        TextCase{"StandardDropsEmptyCodes", "StandardEncoding",
                 "a\x80"
                 "b",
                 "ab"},
        TextCase{"StandardHighHalf", "StandardEncoding", "\xAE\xD0", "\xEF\xAC\x81\xE2\x80\x94"},
        TextCase{"WinAnsiEuro", "WinAnsiEncoding", "\x80", "\xE2\x82\xAC"},
        TextCase{"WinAnsiLatin1", "WinAnsiEncoding", "\xE9\xA0\xAD", "\xC3\xA9 -"},
        TextCase{"MacRomanSpace", "MacRomanEncoding", "\xCA", " "},
        TextCase{"MacRomanApple", "MacRomanEncoding", "\xF0\x8E", "\xEF\xA3\xBF\xC3\xA9"},
        TextCase{"MacExpert", "MacExpertEncoding", "\x56\x47\x7B\x21",
                 "\xEF\xAC\x80\xC2\xBC\xE2\x82\xA1\xEF\x9C\xA1"},
        TextCase{"IdentityH", "Identity-H", "\x00\x41", "?Identity-H Unimplemented?"},
        TextCase{"IdentityHEmpty", "Identity-H", "", "?Identity-H Unimplemented?"},
        TextCase{"Ucs2WithMark", "UniGB-UCS2-H", std::string("\xFE\xFF\x00\x41", 4), "A"},
        TextCase{"Ucs2WithoutMark", "UniGB-UCS2-H", std::string("\x00\x41", 2), "A"},
        TextCase{"Ucs2OddByte", "UniGB-UCS2-H", "A", "\xEF\xBF\xBD"},
        TextCase{"Ucs2LittleEndian", "UniGB-UCS2-H", std::string("\xFF\xFE\x41\x00", 4), "A"},
        TextCase{"Ucs2Utf8Mark", "UniGB-UCS2-H", "\xEF\xBB\xBFok", "ok"},
        TextCase{"Ucs2MinusSignName", "UniGB\xE2\x88\x92UTF16\xE2\x88\x92H",
                 std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80"},
        TextCase{"OtherNameIsUtf8", "Custom", "caf\xC3\xA9\xFF", "caf\xC3\xA9\xEF\xBF\xBD"}),
    [](const auto& info) { return info.param.name; });

// Takes one content stream per page, so page n of a test is element n - 1 of its list.
Document text_document(const std::vector<std::string>& pages) {
  std::string file = testing::simple_document(pages);
  auto doc = Document::load_mem(file);
  EXPECT_TRUE(doc) << doc.error().to_string();
  return std::move(*doc);
}

TEST(ExtractText, CollectsShownStringsPerPage) {
  // On the second page the -120 in the array becomes a space and the -50 does not, one more space
  // follows the array, and the repeated ET adds no second line end. On the third page the string
  // shown by the ' operator is not collected.
  Document doc = text_document({
      "BT /F1 12 Tf (Hi) Tj ET",
      "BT /F1 12 Tf [(Hel) -120 (lo) -50 (!)] TJ ET ET",
      "BT (\x27q) Tj /F9 1 Tf (\x27) Tj (x) ' ET",
      "BT /F1 1 Tf (\x80) Tj ET",
  });
  std::vector<std::uint32_t> all{1, 2, 3, 4};
  ASSERT_OK_AND_ASSIGN(std::string text, doc.extract_text(all));
  // Page 3 has no Tf before its first string and an unknown font after: StandardEncoding.
  EXPECT_EQ(text, "Hi\nHel lo! \n\xE2\x80\x99q\xE2\x80\x99\n\xE2\x82\xAC\n");
  // Pages come out in the order asked for, and a page listed twice is extracted twice; the list is
  // neither sorted nor made unique.
  std::vector<std::uint32_t> twice{2, 1, 1};
  EXPECT_EQ(doc.extract_text(twice).value(), "Hel lo! \nHi\nHi\n");
  EXPECT_EQ(doc.extract_text({}).value(), "");
}

// Pages 1 and 2 each hold a faulty Tf, one without operands and one whose first operand is a
// number, while page 3 is sound. Lists that start with page 3 show that a later failure fails the
// whole call: the text already gathered is not returned. Page numbers start at 1, so 0 is missing
// like 4.
TEST(ExtractText, Errors) {
  Document doc = text_document({"BT Tf ET", "BT 12 Tf ET", "BT (x) Tj ET"});
  std::vector<std::uint32_t> zero{0};
  auto missing = doc.extract_text(zero);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Page number 0 could not be found");
  std::vector<std::uint32_t> past{3, 4};
  EXPECT_ERROR_CODE(doc.extract_text(past), ErrorKind::PageNumberNotFound);
  std::vector<std::uint32_t> first{3, 1};
  auto no_operand = doc.extract_text(first);
  ASSERT_FALSE(no_operand);
  EXPECT_EQ(no_operand.error().to_string(), "Syntax error: missing font operand");
  std::vector<std::uint32_t> second{2};
  EXPECT_ERROR_CODE(doc.extract_text(second), ErrorKind::Type);
}

TEST(ExtractText, SharedContentCannotMultiplyTheWork) {
  // Every page decodes the same 40-byte stream; together they pass the document's limit.
  std::vector<std::string> pages(10, "BT /F1 1 Tf (0123456789012345678) Tj ET");
  Document doc = text_document(pages);
  std::vector<std::uint32_t> all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_OK(doc.extract_text(all));
  // The budget covers one call: the full extraction above does not count against it. At about 40
  // bytes a page, seven pages fit into 300 bytes and the eighth passes them, hence the page named
  // in the message.
  doc.decode_limit = 300;
  auto limited = doc.extract_text(all);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().to_string(),
            "its pages' content decodes to more than 300 bytes, the budget for a file of this "
            "size; it ran out on page 8");
}

}  // namespace
}  // namespace pdfweave

namespace pdfweave {
namespace {

struct InlineImageCase {
  const char* name;
  std::string content;
};

// The three operations of the image and the Tj after it must come out in order. Data taken for
// content would add operators to that list or lose the Tj.
class InlineImage : public ::testing::TestWithParam<InlineImageCase> {};

// The image's data is skipped, whatever bytes it holds, and the operations after it are read.
TEST_P(InlineImage, DataIsSkipped) {
  ASSERT_OK_AND_ASSIGN(content::Content c, content::Content::decode(GetParam().content));
  std::string ops;
  for (const auto& op : c.operations) ops += op.operator_ + " ";
  EXPECT_EQ(ops, "BI ID EI Tj ");
}

// Unfiltered data has a computable length: 2 x 2 pixels of one 8-bit component take 4 bytes, and
// one RGB pixel takes 3, so an EI inside is passed over. Filtered data has no such length, and the
// end is searched for instead: the " EI" followed by X does not count, the one followed by a line
// end does.
INSTANTIATE_TEST_SUITE_P(
    Contents, InlineImage,
    ::testing::Values(
        // 2 x 2 gray pixels, one of them holding " EI": the size tells where the data ends.
        InlineImageCase{"SizedDataHoldingEI",
                        "BI /W 2 /H 2 /CS /G /BPC 8 ID  EI\x01\nEI (after) Tj"},
        InlineImageCase{"FilteredDataEndsAtEI",
                        "BI /W 9 /H 9 /F /DCT ID \xFF\xD8(]\xFF EIX\xD9 EI\n(after) Tj"},
        InlineImageCase{"RgbByLongNames",
                        "BI /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 ID " +
                            std::string(3, '\0') + " EI (after) Tj"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pdfweave
