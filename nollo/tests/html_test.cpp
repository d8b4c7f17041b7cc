// HTML pages: their text as a browser shows it, character references included.
#include "nollo/ingest/html.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nollo/tests/section_rows.hpp"
#include "nollo/tests/text_process_fixtures.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using Row = nollo::testing::SectionRow;

struct StatusRecorder {
  std::vector<std::string> set;
  nollo::text_process::StatusSink sink() {
    return [this](std::int64_t, std::string_view status) { set.emplace_back(status); };
  }
};

// HTML's named references are not XML's five: every text that holds one is kept, decoded, and
// a reference HTML does not know stays as written.
TEST(ProcessHtml, NamedReferencesAreDecodedAsABrowserWould) {
  platform::testing::TempDir dir;
  nollo::testing::write_file(
      dir / "page.html",
      "<!DOCTYPE html>\n<html><head><title>Caf&eacute; notes</title></head><body>"
      "<h1>Menu&nbsp;&mdash;&nbsp;today</h1><p>Wait&mdash;what?</p>"
      "<p>Cr&egrave;me br&ucirc;l&eacute;e&nbsp;for two</p><p>Ask for &bogus; at the bar</p>"
      "<p>Tom &amp Jerry &copy 2024</p></body></html>\n");
  nollo::testing::RecordingSink recorder;
  StatusRecorder statuses;
  ASSERT_OK(nollo::ingest::process_html((dir / "page.html").string(), 4, recorder.sink(),
                                        statuses.sink()));
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(nollo::testing::rows(recorder.calls[0].contents),
            (std::vector<Row>{{"Caf\u00E9 notes",
                               {"Menu\u00A0\u2014\u00A0today"},
                               "Wait\u2014what? Cr\u00E8me br\u00FBl\u00E9e for two Ask for "
                               "&bogus; at the bar Tom & Jerry \u00A9 2024"}}));
  EXPECT_TRUE(statuses.set.empty());
}

// A rule is a thematic break: the paragraph after it is kept, and the paragraphs on either side
// stay apart.
TEST(ProcessHtml, ARuleEndsNoTextAndCapturesNone) {
  platform::testing::TempDir dir;
  nollo::testing::write_file(dir / "page.html",
                             "<html><body><p>before the rule</p><hr><p>after the rule words</p>"
                             "<h2>Next</h2><p>words</p><hr><p>more</p></body></html>");
  nollo::testing::RecordingSink recorder;
  StatusRecorder statuses;
  ASSERT_OK(nollo::ingest::process_html((dir / "page.html").string(), 4, recorder.sink(),
                                        statuses.sink()));
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(nollo::testing::rows(recorder.calls[0].contents),
            (std::vector<Row>{{"", {}, "before the rule after the rule words"},
                              {"", {"Next"}, "words more"}}));
}

// A page of many sections keeps every heading: each section's text is a chunk of its own
// under its path.
TEST(ProcessHtml, EverySectionKeepsItsHeading) {
  std::string page = "<!DOCTYPE html><html><head><title>Guide</title></head><body><h1>Guide</h1>";
  std::vector<Row> expected;
  for (int i = 1; i <= 8; ++i) {
    const std::string n = std::to_string(i);
    page += "<h2>Section " + n + "</h2><p>Text of section " + n + ".</p><p>More " + n + ".</p>";
    expected.push_back(
        {"Guide", {"Guide", "Section " + n}, "Text of section " + n + ". More " + n + "."});
  }
  platform::testing::TempDir dir;
  nollo::testing::write_file(dir / "page.html", page + "</body></html>");
  nollo::testing::RecordingSink recorder;
  StatusRecorder statuses;
  ASSERT_OK(nollo::ingest::process_html((dir / "page.html").string(), 4, recorder.sink(),
                                        statuses.sink()));
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(nollo::testing::rows(recorder.calls[0].contents), expected);
  for (std::size_t i = 0; i < recorder.calls[0].contents.size(); ++i)
    EXPECT_EQ(recorder.calls[0].contents[i].chunk_number, static_cast<std::int64_t>(i));
}

}  // namespace
