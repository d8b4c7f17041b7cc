#include "nollo/text_process/xml_events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nollo/tests/text_process_fixtures.hpp"
#include "platform/testing/assert.hpp"

namespace {

using nollo::testing::pieces_of;

using nollo::text_process::ByteSource;
using nollo::text_process::xml::Event;
using nollo::text_process::xml::EventReader;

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
      "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY e \"ent>ity\">]>"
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
