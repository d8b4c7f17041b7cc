#include "nollo/text_process/xml_events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nollo/tests/text_process_fixtures.hpp"
#include "nollo/text_process/markup_scanner.hpp"
#include "platform/testing/assert.hpp"

namespace {

using nollo::testing::pieces_of;

using nollo::text_process::ByteSource;
using nollo::text_process::xml::Event;
using nollo::text_process::xml::EventReader;
using nollo::text_process::xml::MarkupScanner;

// Events as short strings: "<a", "<a/", "/a", "'text", "#cdata", "!error".
std::vector<std::string> events(EventReader& reader) {
  std::vector<std::string> out;
  while (true) {
    auto next = reader.next();
    if (!next) {
      out.push_back("!" + next.error().message());
      return out;
    }
    if (!*next) return out;
    const Event& e = **next;
    switch (e.kind) {
      case Event::Kind::kStart:
        out.push_back("<" + e.name);
        break;
      case Event::Kind::kEmpty:
        out.push_back("<" + e.name + "/");
        break;
      case Event::Kind::kEnd:
        out.push_back("/" + e.name);
        break;
      case Event::Kind::kText:
        out.push_back("'" + e.text);
        break;
      case Event::Kind::kCData:
        out.push_back("#" + e.text);
        break;
    }
  }
}

// However the input is cut, the events are those of the whole document: a text split by a
// piece boundary is still one event, and the error comes after the events before it. (The
// parser is handed whole markup tokens, whatever their kind, wherever the cuts fall.)
TEST(XmlEvents, PiecesOfAnySizeGiveTheSameEvents) {
  const std::string document =
      "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!-- don't ] > --><!ENTITY e \"ent>ity\">]>"
      "<w:document><w:p a=\"1\" b='x>y' c=\"&amp;&#233;\"><w:r><w:t xml:space=\"preserve\">  two"
      " words &amp; more  </w:t></w:r><w:br/><![CDATA[raw <x> ]] ]>]]>tail &e; &#x41;</w:p>"
      "<!-- a > b - c --><?pi x > y?\?><w:p/><w:p>caf\xC3\xA9</w:q></w:document>";
  EventReader whole(document);
  const auto expected = events(whole);
  ASSERT_THAT(expected, ::testing::Contains("'  two words & more  "));
  ASSERT_THAT(expected, ::testing::Contains("#raw <x> ]] ]>"));
  ASSERT_THAT(expected, ::testing::Contains("'tail ent>ity A"));
  ASSERT_THAT(expected.back(), ::testing::StartsWith("!XML error"));
  for (std::size_t piece : {1, 2, 3, 7, 64, 65536}) {
    EventReader reader(pieces_of(document, piece));
    EXPECT_EQ(events(reader), expected) << "pieces of " << piece;
  }
}

// The scanner holds back a token until its last byte, whatever it holds that looks like an end.
struct TokenCase {
  const char* name;
  std::string token;
};
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class MarkupTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(MarkupTokens, EndAtTheirLastByte) {
  const std::string& token = GetParam().token;
  for (const std::size_t piece : {std::size_t{1}, token.size()}) {
    MarkupScanner scanner;
    const std::string text = "text ";
    ASSERT_TRUE(scanner.scan(text));
    for (std::size_t at = 0; at + 1 < token.size(); at += piece) {
      ASSERT_TRUE(scanner.scan(token.substr(at, std::min(piece, token.size() - 1 - at))));
      EXPECT_EQ(scanner.whole(), text.size()) << "after " << at + piece << " bytes";
    }
    ASSERT_TRUE(scanner.scan(token.substr(token.size() - 1)));
    EXPECT_EQ(scanner.whole(), text.size() + token.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkupTokens,
    ::testing::Values(TokenCase{"QuotedAngleBrackets", "<w:p a=\"x>y\" b='>'>"},
                      TokenCase{"EndTag", "</w:p >"},
                      TokenCase{"Comment", "<!-- a > b - c -> d --->"},
                      TokenCase{"Instruction", "<?pi x > y ? z ?>"},
                      TokenCase{"CDataOpening", "<![CDATA["},
                      TokenCase{"Doctype", "<!DOCTYPE d [<!-- don't ] > --><!ENTITY e \"a>]\">]>"},
                      // The internal subset as XML's grammar reads it: quotes open literals only
                      // inside a declaration or the external identifier, never in a processing
                      // instruction, a comment or between declarations.
                      TokenCase{"DoctypeInstructionWithAnApostrophe", "<!DOCTYPE d [<?p it's?>]>"},
                      TokenCase{"DoctypeInstructionWithBracketsAndQuotes",
                                "<!DOCTYPE d [<?p ] > \"x' ?><!ELEMENT d ANY>]>"},
                      TokenCase{"DoctypeCommentWithQuotes",
                                "<!DOCTYPE d [<!-- it's \"q ]> - --><!ATTLIST d a CDATA 'x'>]>"},
                      TokenCase{"DoctypeLiteralHoldingACommentOpening",
                                "<!DOCTYPE d [<!ENTITY e \"<!-- ]> '\"><!ENTITY f 'a\"]>'>]>"},
                      TokenCase{"DoctypeExternalIdentifierWithABracket",
                                "<!DOCTYPE d SYSTEM \"a[b>.dtd\" [<!ELEMENT d ANY>] >"},
                      TokenCase{"DoctypeParameterEntityReference",
                                "<!DOCTYPE d [<!ENTITY % p \"\"> %p; <?q?> <!--x--> ]>"},
                      TokenCase{"Reference", "&eacute;"}),
    [](const auto& info) { return std::string(info.param.name); });

// A document whose internal subset holds a processing instruction with an apostrophe: the text
// after the declaration is text, not part of a quote that never ends.
TEST(XmlEvents, AnInstructionInTheInternalSubsetOpensNoQuote) {
  const std::string text(2u << 20, 'w');
  const std::string document = "<!DOCTYPE d [<?p it's?>]><d>" + text + "</d>";
  for (const std::size_t piece : {std::size_t{4096}, document.size()}) {
    EventReader reader(pieces_of(document, piece));
    EXPECT_EQ(events(reader), (std::vector<std::string>{"<d", "'" + text, "/d"})) << piece;
  }
}

TEST(MarkupTokens, TextAndCDataAreNotHeldBack) {
  MarkupScanner scanner;
  const std::string document = "<a>some text<![CDATA[raw <x> ]] data";
  ASSERT_TRUE(scanner.scan(document));
  EXPECT_EQ(scanner.whole(), document.size());
}

TEST(XmlEvents, ASourceErrorEndsTheEvents) {
  int calls = 0;
  EventReader reader([&calls](char* buffer, std::size_t) -> nollo::Result<std::size_t> {
    if (calls++ == 0) {
      std::string("<a><b>x").copy(buffer, 7);
      return 7;
    }
    return std::unexpected(nollo::Error("Could not read ZIP entry: CRC error"));
  });
  EXPECT_EQ(events(reader),
            (std::vector<std::string>{"<a", "<b", "'x", "!Could not read ZIP entry: CRC error"}));
}

}  // namespace
