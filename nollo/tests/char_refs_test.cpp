// Character references expanded as each kind of document's reader expands them, and never a
// text lost for a reference its reader does not know.
#include "nollo/text_process/char_refs.hpp"

#include <gtest/gtest.h>

#include <string>

#include "nollo/text_process/html_entities.hpp"

namespace {

using nollo::text_process::char_refs::declares_html_entities;
using nollo::text_process::char_refs::expand;
using nollo::text_process::char_refs::Names;

// One input and its expected result under the rules that names selects. name becomes part of the
// test's name, so it must be unique and hold only letters, digits or underscores.
struct ExpandCase {
  const char* name;
  Names names;
  std::string raw;
  std::string text;
};
// Found by GoogleTest through argument-dependent lookup; failures then show the case's name and
// not the bytes of the struct.
void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.name; }

class CharRefs : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(CharRefs, ExpandAsTheDocumentsReaderWould) {
  std::string out;
  // True even when a reference is unknown and stays as written; the cases of false are tested
  // further down.
  ASSERT_TRUE(expand(GetParam().raw, GetParam().names, out));
  EXPECT_EQ(out, GetParam().text);
}

// The same reference can end differently by rule set. In HTML the longest known name wins:
// "&notin;" is one sign, while "&notit;" matches only the legacy "not" and leaves "it;". The
// number 1114112 is 0x110000, one past the last code point, so HTML yields U+FFFD; XML and XHTML
// keep impossible numbers such as "&#0;" as written. "&#233" without a semicolon expands in HTML
// but not in XHTML, and "&#X41;" stays in XML, which takes only a small x.
INSTANTIATE_TEST_SUITE_P(
    Cases, CharRefs,
    ::testing::Values(
        // An HTML page: what a browser shows.
        ExpandCase{"HtmlNamed", Names::kHtml, "Wait&mdash;a&nbsp;caf&eacute;",
                   "Wait\u2014a\u00A0caf\u00E9"},
        ExpandCase{"HtmlUnknownKept", Names::kHtml, "a &bogus; b", "a &bogus; b"},
        ExpandCase{"HtmlLegacyWithoutSemicolon", Names::kHtml, "Tom &amp Jerry &copy 2024",
                   "Tom & Jerry \u00A9 2024"},
        ExpandCase{"HtmlOtherNamesNeedTheSemicolon", Names::kHtml, "a&mdash b", "a&mdash b"},
        ExpandCase{"HtmlLongestMatch", Names::kHtml, "&notin; &notit; &ampx",
                   "\u2209 \u00ACit; &x"},
        ExpandCase{"HtmlLegacyBeforeARunOfLetters", Names::kHtml,
                   "&ampabcdefghijklmnopqrstuvwxyzabcd &middotted &copyright",
                   "&abcdefghijklmnopqrstuvwxyzabcd \u00B7ted \u00A9right"},
        ExpandCase{"HtmlTwoCodePoints", Names::kHtml, "&NotEqualTilde;", "\u2242\u0338"},
        ExpandCase{"HtmlBareAmpersands", Names::kHtml, "a & b &; &# &#x; &", "a & b &; &# &#x; &"},
        ExpandCase{"HtmlNumbers", Names::kHtml, "&#233 &#xE9; &#X1F600;",
                   "\u00E9 \u00E9 \U0001F600"},
        ExpandCase{"HtmlNumbersMended", Names::kHtml, "&#0;&#xD800;&#1114112;&#99999999999;",
                   "\uFFFD\uFFFD\uFFFD\uFFFD"},
        ExpandCase{"HtmlC1AsWindows1252", Names::kHtml, "&#128;&#x97;&#x81;", "\u20AC\u2014\u0081"},
        ExpandCase{"HtmlNameLongerThanAnyIsKept", Names::kHtml, "&" + std::string(40, 'a') + ";",
                   "&" + std::string(40, 'a') + ";"},
        // An XHTML document whose DOCTYPE declares HTML's entities: each written in full.
        ExpandCase{"XhtmlNamed", Names::kXhtml, "a&nbsp;b&mdash;&amp;", "a\u00A0b\u2014&"},
        ExpandCase{"XhtmlNeedsTheSemicolon", Names::kXhtml, "&amp x &notit;", "&amp x &notit;"},
        ExpandCase{"XhtmlNumbersMustBeWellFormed", Names::kXhtml, "&#233; &#233 &#0;",
                   "\u00E9 &#233 &#0;"},
        // XML: its five names only.
        ExpandCase{"XmlPredefined", Names::kXml, "&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
        ExpandCase{"XmlHtmlNamesKept", Names::kXml, "a&nbsp;b &mdash;", "a&nbsp;b &mdash;"},
        ExpandCase{"XmlNumbers", Names::kXml, "&#233;&#xE9; &#X41; &#xD800; &#0;",
                   "\u00E9\u00E9 &#X41; &#xD800; &#0;"},
        ExpandCase{"XmlBareAmpersand", Names::kXml, "a & b &amp", "a & b &amp"}),
    [](const auto& info) { return std::string(info.param.name); });

// A lone E9 byte is an e with an acute accent in Latin-1 but an unfinished sequence in UTF-8, and
// FF never occurs in UTF-8. The second input shows that a good reference before the bad byte does
// not save the text.
TEST(CharRefs, NotUtf8IsUndecodable) {
  for (const Names names : {Names::kXml, Names::kXhtml, Names::kHtml}) {
    std::string out;
    EXPECT_FALSE(expand("caf\xE9", names, out));
    EXPECT_FALSE(expand("&amp;\xFF", names, out));
  }
}

// The generated table: every name is found, with and (for the legacy names) without its
// semicolon.
TEST(CharRefs, EveryNameOfTheTableExpands) {
  const auto table = nollo::text_process::html_entities::named_references();
  // Keeps the loop from passing on an empty or cut-off table.
  ASSERT_GT(table.size(), 2000u);
  std::size_t bare = 0;
  for (const auto& reference : table) {
    std::string out;
    ASSERT_TRUE(expand("&" + std::string(reference.name) + ";", Names::kHtml, out));
    EXPECT_EQ(out, reference.value) << reference.name;
    // A space stands where the semicolon would. For a name that is not bare only success is
    // checked, as a shorter legacy name may still match at its start: "&notin " becomes the not
    // sign followed by "in ".
    ASSERT_TRUE(expand("&" + std::string(reference.name) + " ", Names::kHtml, out));
    if (reference.bare) {
      ++bare;
      EXPECT_EQ(out, std::string(reference.value) + " ") << reference.name;
    }
  }
  // Shows that the comparison for bare names really ran, and for more than a few.
  EXPECT_GT(bare, 100u);
}

// declaration is the text inside the markup, without the angle brackets and the exclamation mark.
struct DoctypeCase {
  const char* name;
  const char* declaration;
  bool declares;
};
void PrintTo(const DoctypeCase& c, std::ostream* os) { *os << c.name; }

class CharRefsDoctype : public ::testing::TestWithParam<DoctypeCase> {};

TEST_P(CharRefsDoctype, DeclaresHtmlEntities) {
  EXPECT_EQ(declares_html_entities(GetParam().declaration), GetParam().declares);
}

// The public identifier decides. An XHTML one counts in either kind of quotes and with any system
// name after it, here "strict.dtd". The same identifier after SYSTEM does not count, nor does one
// in an ENTITY declaration, and HTML's own doctypes give false.
INSTANTIATE_TEST_SUITE_P(
    Cases, CharRefsDoctype,
    ::testing::Values(
        DoctypeCase{"Xhtml11",
                    "DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                    "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\"",
                    true},
        DoctypeCase{"Xhtml10StrictSingleQuotes",
                    "DOCTYPE html PUBLIC '-//W3C//DTD XHTML 1.0 Strict//EN' 'strict.dtd'", true},
        DoctypeCase{"Html5", "DOCTYPE html", false},
        DoctypeCase{"Html401", "DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"", false},
        DoctypeCase{"SystemOnly", "DOCTYPE html SYSTEM \"-//W3C//DTD XHTML 1.1//EN\"", false},
        DoctypeCase{"NotADoctype", "ENTITY x \"-//W3C//DTD XHTML 1.1//EN\"", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
