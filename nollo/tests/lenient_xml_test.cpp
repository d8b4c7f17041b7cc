/*
 * Feeds small and deliberately broken documents to the streaming reader and compares the events it
 * reports. events_of turns the events into short strings, so a case is a document and the list
 * expected from it. Most documents also arrive in small pieces, because where the input is cut
 * must not change the events. The remaining tests cover skipped CDATA, very deep nesting, a source
 * that fails half-way and the start of a DOCTYPE.
 */
#include "nollo/text_process/lenient_xml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nollo/tests/text_process_fixtures.hpp"

namespace {

using nollo::testing::pieces_of;

using nollo::text_process::lenient_xml::Event;
using nollo::text_process::lenient_xml::Reader;

// Events as short strings: "<a", "/a", "'text", "!error", "#cdata".
std::vector<std::string> events_of(Reader& reader) {
  std::vector<std::string> out;
  // An error event does not stop the loop: the reader may go on after it, and the end of the
  // document is the one thing that ends the list.
  for (Event e = reader.next(); e.kind != Event::Kind::kEof; e = reader.next()) {
    switch (e.kind) {
      case Event::Kind::kStart:
        out.push_back("<" + std::string(e.name));
        break;
      case Event::Kind::kEnd:
        out.push_back("/" + std::string(e.name));
        break;
      case Event::Kind::kText:
        out.push_back("'" + std::string(e.raw));
        break;
      case Event::Kind::kCData:
        out.push_back("#" + std::string(e.raw));
        break;
      case Event::Kind::kError:
        // Records where an error falls but not its wording.
        out.push_back("!");
        break;
      // Other kinds, declarations among them, are dropped, so a DOCTYPE leaves no entry in the
      // expected lists.
      default:
        break;
    }
  }
  return out;
}

std::vector<std::string> events(const std::string& doc) {
  Reader reader(doc);
  return events_of(reader);
}

struct ReaderCase {
  // Becomes part of the test's name, so it has to be unique and made of letters and digits.
  const char* name;
  std::string doc;
  std::vector<std::string> events;
};
// Found by GoogleTest through the argument's type; a failure then prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class LenientXml : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(LenientXml, ReportsAndGoesOn) {
  EXPECT_EQ(events(GetParam().doc), GetParam().events);
  // The document streams in: however it is cut, the events are the same.
  for (std::size_t piece : {1, 2, 5}) {
    Reader reader(pieces_of(GetParam().doc, piece), {});
    EXPECT_EQ(events_of(reader), GetParam().events) << "pieces of " << piece;
  }
}

// Text loses the white space at its ends but keeps it inside, as in "hello  world". `<b/>` gives a
// start and an end. Unterminated markup gives one error and then nothing more, so `<a>x<b` ends
// without "/a".
INSTANTIATE_TEST_SUITE_P(
    Cases, LenientXml,
    ::testing::Values(
        ReaderCase{"TrimmedText", "<p>  hello  world \n</p>", {"<p", "'hello  world", "/p"}},
        ReaderCase{"WhiteSpaceOnlyTextIsNotReported", "<a> \n <b/> </a>", {"<a", "<b", "/b", "/a"}},
        ReaderCase{
            "AttributesWithAngleBrackets", "<a href=\"x>y\" t='/'>t</a>", {"<a", "'t", "/a"}},
        ReaderCase{"MarkupThatIsNotElements",
                   "<?xml version=\"1.0\"?><!DOCTYPE html [<!ENTITY x \"y\">]><!-- c -- c "
                   "--><a><![CDATA[<raw>]]></a>",
                   {"<a", "#<raw>", "/a"}},
        ReaderCase{"EndTagClosesInnerElements",
                   "<body><p>a<b>b</body>",
                   {"<body", "<p", "'a", "<b", "'b", "/b", "/p", "/body"}},
        ReaderCase{"UnmatchedEndTagIsAnError", "<a>x</i>y</a>", {"<a", "'x", "!", "'y", "/a"}},
        ReaderCase{"UnterminatedTagEndsTheDocument", "<a>x<b", {"<a", "'x", "!"}},
        ReaderCase{"UnterminatedCommentEndsTheDocument", "<a><!-- never", {"<a", "!"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LenientXml, EndTagsOrderInnermostFirst) {
  // Elements left open end from the inside out, before the element the tag names.
  EXPECT_EQ(events("<a><b><c></a>"),
            (std::vector<std::string>{"<a", "<b", "<c", "/c", "/b", "/a"}));
}

TEST(LenientXml, SkippedCDataIsReportedEmpty) {
  // At 4096 bytes a piece the section spans about 25 pieces. Its event still appears, with empty
  // text, so its place between the tags is not lost.
  const std::string doc = "<a><![CDATA[" + std::string(100000, 'c') + "]]>t</a>";
  Reader reader(pieces_of(doc, 4096), {.keep_cdata = false});
  EXPECT_EQ(events_of(reader), (std::vector<std::string>{"<a", "#", "'t", "/a"}));
}

// Nesting past what is tracked keeps the outer structure: the body still ends.
TEST(LenientXml, DeepNestingKeepsTheOuterElements) {
  std::string doc = "<html><body>";
  // The reader tracks fewer than 5000 open elements. The first end tags close the tracked ones and
  // the surplus ones are errors, which is why "!" comes just before "<p".
  for (int i = 0; i < 5000; ++i) doc += "<div>";
  doc += "deep";
  for (int i = 0; i < 5000; ++i) doc += "</div>";
  doc += "<p>after</p></body></html>";
  const auto got = events(doc);
  // Needed before stepping six events back from the end.
  ASSERT_GE(got.size(), 6u);
  // The end tags of untracked elements match nothing once the tracked ones are closed.
  EXPECT_EQ(std::vector<std::string>(got.end() - 6, got.end()),
            (std::vector<std::string>{"!", "<p", "'after", "/p", "/body", "/html"}));
}

TEST(LenientXml, ASourceErrorEndsTheEventsAndIsKept) {
  int calls = 0;
  Reader reader(
      [&calls](char* buffer, std::size_t) -> nollo::Result<std::size_t> {
        // The first call delivers the seven bytes of `<p>text`, the next one fails.
        if (calls++ == 0) {
          std::string("<p>text").copy(buffer, 7);
          return 7;
        }
        return std::unexpected(nollo::Error("Could not read ZIP entry: CRC error"));
      },
      {});
  // The text already received is still reported, but there is neither "/p" nor "!". The events
  // look like an ordinary end, so a caller has to ask source_error() to learn that the document
  // was cut short.
  EXPECT_EQ(events_of(reader), (std::vector<std::string>{"<p", "'text"}));
  ASSERT_TRUE(reader.source_error().has_value());
  EXPECT_EQ(reader.source_error()->message(), "Could not read ZIP entry: CRC error");
}

// A DOCTYPE tells which entities the document declares: its start is reported, however the
// document is cut, and a long internal subset streams past.
TEST(LenientXml, TheStartOfADeclarationIsReported) {
  const std::string start = "DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"x.dtd\" [";
  const std::string subset(5000, 'e');
  const std::string doc = "<!" + start + subset + "]><a>t</a>";
  for (std::size_t piece : {1, 7, 4096}) {
    Reader reader(pieces_of(doc, piece), {});
    // Taken by hand, since events_of would drop the declaration.
    const Event e = reader.next();
    ASSERT_EQ(e.kind, Event::Kind::kDeclaration);
    // The text starts after `<!` and is capped at 1024 bytes: the 57 of `start` and the first 967
    // of the subset. The rest is passed over without an event.
    EXPECT_EQ(std::string(e.raw), (start + subset).substr(0, 1024)) << "pieces of " << piece;
    EXPECT_EQ(events_of(reader), (std::vector<std::string>{"<a", "'t", "/a"}));
  }
}

}  // namespace
