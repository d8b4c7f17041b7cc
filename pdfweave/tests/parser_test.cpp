#include "pdfweave/parser.hpp"

#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"

namespace pdfweave::parser {
namespace {

struct DirectCase {
  const char* name;
  const char* input;
  std::optional<std::string> debug;  // none: does not parse
  const char* rest = "";
};

class DirectObject : public ::testing::TestWithParam<DirectCase> {};

TEST_P(DirectObject, ParsesAsExpected) {
  const DirectCase& c = GetParam();
  auto parsed = _direct_object(c.input);
  if (!c.debug) {
    EXPECT_FALSE(parsed) << parsed->first.debug_string();
    return;
  }
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first.debug_string(), *c.debug);
  EXPECT_EQ(parsed->second, c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, DirectObject,
    ::testing::Values(
        DirectCase{"Null", "null", "null"},
        DirectCase{"NullLeavesFollowingBytes", "nullx", "null", "x"},
        DirectCase{"False", "false ", "false"}, DirectCase{"Reference", "12 0 R", "12 0 R"},
        DirectCase{"ReferenceWithoutSpaceBeforeR", "1 0R", "1 0 R"},
        DirectCase{"ObjectNumberPastU32IsAnInteger", "4294967296 0 R", "4294967296", "0 R"},
        DirectCase{"GenerationPastU16IsNotAReference", "1 65536 R", "1", "65536 R"},
        DirectCase{"RealWithTrailingDot", "5.", "5"},
        DirectCase{"RealWithoutLeadingDigit", "-.5", "-0.5"},
        DirectCase{"RealWithPlus", "+1.25", "1.25"},
        DirectCase{"HugeReal", "1000000000000000000000000000000000000000000000.0", "inf"},
        DirectCase{"IntegerWithPlus", "+17", "17"}, DirectCase{"NegativeZero", "-0", "0"},
        DirectCase{"IntegerPastInt64IsAReal", "9223372036854775808", "9223372000000000000"},
        DirectCase{"IntegerPastUint64IsAReal", "18446744073709551616", "18446744000000000000"},
        DirectCase{"NegativeIntegerPastInt64IsAReal", "-9223372036854775809",
                   "-9223372000000000000"},
        DirectCase{"IntegerPastFloatIsInfinite", "10000000000000000000000000000000000000000",
                   "inf"},
        DirectCase{"HugeIntegerKeepsItsDictionary", "<</A 99999999999999999999/B 2>>",
                   "<</A 100000000000000000000/B 2>>"},
        DirectCase{"HugeIntegerKeepsItsArray", "[1 -99999999999999999999 3]",
                   "[1 -100000000000000000000 3]"},
        DirectCase{"MinimumInteger", "-9223372036854775808", "-9223372036854775808"},
        DirectCase{"NameEscape", "/A#20B", "/A B"},
        DirectCase{"NameBrokenEscape", "/A#2", "/A", "#2"}, DirectCase{"EmptyName", "/ ", "/"},
        DirectCase{"NestedParentheses", "(a(b)c)", "(a(b)c)"},
        DirectCase{"EscapedParenthesis", "(a\\)b)", "(a)b)"},
        DirectCase{"OctalEscape", "(\\101)", "(A)"},
        DirectCase{"OctalEscapeTakesThreeDigits", "(\\0053)",
                   "(\x05"
                   "3)"},
        DirectCase{"OctalEscapeWraps", "(\\777)", "(\xEF\xBF\xBD)"},
        DirectCase{"LineContinuation", "(ab\\\r\ncd)", "(abcd)"},
        DirectCase{"LineBreakKept", "(ab\r\ncd)", "(ab\r\ncd)"},
        DirectCase{"BackslashAtEnd", "(ab\\", std::nullopt},
        DirectCase{"UnbalancedString", "(ab(c)", std::nullopt},
        DirectCase{"HexString", "<48 65 6C6C 6F>", "<48656c6c6f>"},
        DirectCase{"OddHexString", "<901FA>", "<901fa0>"},
        DirectCase{"HexWithBadDigit", "<4G>", std::nullopt},
        DirectCase{"ArrayWithReference", "[1 0 R 2]", "[1 0 R 2]"},
        DirectCase{"ArrayReadsReferenceGreedily", "[1 2 R]", "[1 2 R]"},
        DirectCase{"ArrayWithComment", "[1 % note\n 2]", "[1 2]"},
        DirectCase{"Dictionary", "<</Type/Page>>", "<</Type /Page>>"},
        DirectCase{"DictionaryRepeatedKey", "<</A 1/B 2/A 3>>", "<</B 2/A 3>>"},
        DirectCase{"DictionaryMissingValue", "<</A>>", std::nullopt},
        DirectCase{"TrailingSpaceAndCommentConsumed", "1 % c\r\n x", "1", "x"}),
    [](const auto& info) { return info.param.name; });

TEST(DirectObject, StringNestingBudgetIsOneHundred) {
  std::string ok = std::string(101, '(') + std::string(101, ')');
  std::string deep = std::string(102, '(') + std::string(102, ')');
  EXPECT_TRUE(_direct_object(ok));
  EXPECT_FALSE(_direct_object(deep));
}

TEST(DirectObject, DeepNestingFailsInsteadOfOverflowing) {
  for (const char* open : {"[", "<</A "}) {
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += open;
    EXPECT_FALSE(_direct_object(nested)) << open;
  }
  std::string within;
  for (std::size_t i = 0; i < limits::kMaxNesting; ++i) within += "[";
  within += std::string(limits::kMaxNesting, ']');
  EXPECT_TRUE(_direct_object(within));
  EXPECT_FALSE(_direct_object("[" + within + "]"));
}

class IndirectObject : public ::testing::Test {
 protected:
  Result<std::pair<ObjectId, Object>> parse(const std::string& text, std::uint64_t offset = 0,
                                            std::optional<ObjectId> expected = std::nullopt) {
    file_ = text;
    context_ = ParseContext{file_, nullptr, {}, {}};
    return indirect_object(context_, offset, expected);
  }
  std::string file_;
  ParseContext context_;
};

TEST_F(IndirectObject, StreamWithDirectLength) {
  ASSERT_OK_AND_ASSIGN(auto obj,
                       parse("12 0 obj\n<</Length 5>>\nstream\nhello\nendstream\nendobj"));
  EXPECT_EQ(obj.first, (ObjectId{12, 0}));
  const Stream* s = obj.second.if_stream();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->content, "hello");
  EXPECT_FALSE(s->start_position);
}

struct StreamEndCase {
  const char* name;
  std::string text;
  std::string content;
};

class StreamEnd : public ::testing::TestWithParam<StreamEndCase> {
 protected:
  ParseContext context_;
};

// The data ends where Length says when "endstream" follows after optional white space;
// otherwise at the next "endstream", without the end of line before it.
TEST_P(StreamEnd, FindsTheData) {
  std::string file = GetParam().text;
  context_.file = file;
  ASSERT_OK_AND_ASSIGN(auto obj, parser::indirect_object(context_, 0, std::nullopt));
  const Stream* s = obj.second.if_stream();
  ASSERT_NE(s, nullptr) << obj.second.debug_string();
  EXPECT_EQ(s->content, GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamEnd,
    ::testing::Values(StreamEndCase{"SpaceBeforeEndstream",
                                    "1 0 obj <</Length 5>> stream\nhello endstream", "hello"},
                      StreamEndCase{"NothingBeforeEndstream",
                                    "1 0 obj <</Length 5>> stream\nhelloendstream", "hello"},
                      StreamEndCase{"LengthTooLong",
                                    "12 0 obj\n<</Length 50>>\nstream\nhello\nendstream\nendobj",
                                    "hello"},
                      StreamEndCase{"LengthTooShort",
                                    "1 0 obj <</Length 2>> stream\r\nhello\r\nendstream", "hello"}),
    [](const auto& info) { return info.param.name; });

TEST_F(IndirectObject, StreamWithoutEndstreamIsReadAsItsDictionary) {
  ASSERT_OK_AND_ASSIGN(auto obj, parse("1 0 obj <</Length 2>> stream\r\nhello endobj"));
  EXPECT_EQ(obj.second.kind(), ObjectKind::Dictionary);
}

TEST_F(IndirectObject, NegativeStreamLengthFails) {
  auto obj = parse("12 0 obj\n<</Length -1>>\nstream\nhello\nendstream\nendobj", 0);
  EXPECT_ERROR_CODE(obj, ErrorKind::Parse);
}

TEST_F(IndirectObject, UnknownLengthKeepsTheDataStart) {
  // A length by reference with no table, or no Length at all: empty content and the offset of
  // the first data byte from the object's first byte.
  for (const char* dict : {"<</Length 9 0 R>>", "<</Filter /X>>"}) {
    std::string text = std::string("7 0 obj ") + dict + " stream\r\nDATA";
    ASSERT_OK_AND_ASSIGN(auto obj, parse(text));
    const Stream* s = obj.second.if_stream();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->content.empty());
    ASSERT_TRUE(s->start_position);
    EXPECT_EQ(text.substr(*s->start_position), "DATA");
    EXPECT_EQ(s->dict.debug_string(), dict) << "Length is kept as written";
  }
}

TEST_F(IndirectObject, LengthByReferenceThroughTheTable) {
  std::string text = "1 0 obj <</Length 2 0 R>> stream\nabc\nendstream endobj\n2 0 obj 3 endobj\n";
  file_ = text;
  xref::Xref table;
  table.insert(2, xref::Normal{static_cast<std::uint32_t>(text.find("2 0 obj")), 0});
  context_ = ParseContext{file_, &table, {}, {}};
  ASSERT_OK_AND_ASSIGN(auto obj, indirect_object(context_, 0, std::nullopt));
  EXPECT_EQ(obj.second.if_stream()->content, "abc");

  // A generation that differs from the table's entry gives no length.
  table.insert(2, xref::Normal{static_cast<std::uint32_t>(text.find("2 0 obj")), 1});
  ASSERT_OK_AND_ASSIGN(auto pending, indirect_object(context_, 0, std::nullopt));
  EXPECT_TRUE(pending.second.if_stream()->start_position);
}

TEST_F(IndirectObject, LengthReferenceLoopEnds) {
  // Object 1's length is object 2, a stream whose length is object 1.
  std::string text =
      "1 0 obj <</Length 2 0 R>> stream\nabc\nendstream endobj\n"
      "2 0 obj <</Length 1 0 R>> stream\nxyz\nendstream endobj\n";
  file_ = text;
  xref::Xref table;
  table.insert(1, xref::Normal{0, 0});
  table.insert(2, xref::Normal{static_cast<std::uint32_t>(text.find("2 0 obj")), 0});
  context_ = ParseContext{file_, &table, {}, {}};
  ASSERT_OK_AND_ASSIGN(auto obj, indirect_object(context_, 0, std::nullopt));
  EXPECT_TRUE(obj.second.if_stream()->start_position);
}

TEST_F(IndirectObject, HeaderErrors) {
  EXPECT_ERROR_CODE(parse(" 1 0 obj null endobj"), ErrorKind::Parse);
  auto mismatch = parse("1 0 obj null endobj", 0, ObjectId{2, 0});
  EXPECT_ERROR_CODE(mismatch, ErrorKind::ObjectIdMismatch);
  auto at = parse("xx 1 0 obj null", 3);
  ASSERT_OK(at);
  auto bad = parse("1 0 obj ) endobj", 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().debug_string(), "Parse { offset: 0 }");
  EXPECT_ERROR_CODE(parse("1 0 obj", 99), ErrorKind::Parse);
}

TEST(Header, ReadsTheVersionLine) {
  EXPECT_EQ(header("%PDF-1.7\n%\xE2\xE3\n1 0 obj"), "1.7");
  EXPECT_EQ(header("%PDF-2.0\r\n"), "2.0");
  EXPECT_FALSE(header("%PDF-1.7"));
  EXPECT_FALSE(header("%PDX-1.7\n"));
  EXPECT_FALSE(header("%PDF-\xFF\n"));
}

TEST(XrefStart, NeedsLineEndsAroundTheNumber) {
  EXPECT_EQ(xref_start("startxref\n123\n%%EOF"), 123);
  EXPECT_EQ(xref_start("startxref\r\n-5\r%%EOF\n"), -5);
  EXPECT_FALSE(xref_start("startxref 123\n%%EOF"));
  EXPECT_FALSE(xref_start("startxref\n 123\n%%EOF"));
  EXPECT_FALSE(xref_start("startxref\n123\n%%EO"));
}

class XrefSection : public ::testing::Test {
 protected:
  Result<std::pair<xref::Xref, Dictionary>> parse(const std::string& text) {
    file_ = text;
    context_ = ParseContext{file_, nullptr, {}, {}};
    return xref_and_trailer(context_, 0);
  }
  std::string file_;
  ParseContext context_;
};

TEST_F(XrefSection, TableWithSubsections) {
  ASSERT_OK_AND_ASSIGN(auto section, parse("xref\n0 3\n0000000000 65535 f\r\n0000000017 00000 n\r\n"
                                           "18 2 n \n5 1\n99 70000 n\r\n"
                                           "trailer\n<< /Size 3 /Root 1 0 R >>\n"));
  auto& [table, trailer] = section;
  EXPECT_EQ(table.size, 3u);
  ASSERT_EQ(table.entries.size(), 2u);
  EXPECT_EQ(std::get<xref::Normal>(*table.get(1)), (xref::Normal{17, 0}));
  EXPECT_EQ(std::get<xref::Normal>(*table.get(2)), (xref::Normal{18, 2}));
  EXPECT_EQ(table.get(5), nullptr) << "generation above 65535 is skipped";
  EXPECT_TRUE(trailer.has("Root"));
}

TEST_F(XrefSection, CountIsNotUsed) {
  ASSERT_OK_AND_ASSIGN(auto section,
                       parse("xref\n4294967295 1\n10 0 n\r\n20 0 n\r\ntrailer <</Size 1>>"));
  EXPECT_EQ(std::get<xref::Normal>(*section.first.get(4294967295u)).offset, 10u);
  EXPECT_EQ(std::get<xref::Normal>(*section.first.get(0)).offset, 20u) << "numbers wrap";
}

TEST_F(XrefSection, Failures) {
  EXPECT_ERROR_CODE(parse("xref\n0 1\n0000000000 65535 f\n trailer <</Size 1>>"),
                    ErrorKind::Trailer);
  EXPECT_ERROR_CODE(parse("xref\n0 0\ntrailer <</Root 1 0 R>>"), ErrorKind::Trailer);
  EXPECT_ERROR_CODE(parse("xref\n0 0\ntrailer <</Size 1.0>>"), ErrorKind::Trailer);
  EXPECT_ERROR_CODE(parse("garbage"), ErrorKind::Trailer);
  auto not_stream = parse("1 0 obj <</Type /XRef>> endobj");
  ASSERT_FALSE(not_stream);
  EXPECT_EQ(not_stream.error().to_string(), "Invalid cross-reference table (could not parse xref)");
}

TEST_F(XrefSection, SizeWrapsModulo32Bits) {
  ASSERT_OK_AND_ASSIGN(auto section, parse("xref\n0 0\ntrailer <</Size 4294967297>>"));
  EXPECT_EQ(section.first.size, 1u);
}

}  // namespace
}  // namespace pdfweave::parser
