/*
 * Checks the list that collects problems found while reading a document: equal reports merge into
 * one entry with a count, and both the number of entries and the length of a text are bounded.
 * Entries keep the order of their first report, which the tests rely on when they index them.
 */
#include "pdfweave/diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pdfweave/limits.hpp"

namespace pdfweave::diagnostics {
namespace {

// The object is part of an entry's identity: the same error at objects 4 and 5 stays two entries,
// while the repeated note without an object becomes one with count 2.
TEST(Diagnostics, RepeatsAreCountedOncePerPlace) {
  Diagnostics d;
  d.add(Severity::kNote, "pdfglean", "No state to pop");
  d.add(Severity::kNote, "pdfglean", "No state to pop");
  d.add(Severity::kError, "pdfweave::reader", "Object load error: Offset(9)", ObjectId{4, 0}, 9);
  d.add(Severity::kError, "pdfweave::reader", "Object load error: Offset(9)", ObjectId{5, 0}, 9);
  auto entries = d.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].count, 2u);
  EXPECT_EQ(entries[0].line(), "No state to pop (seen 2 times)");
  EXPECT_EQ(entries[1].located_line(), "Object load error: Offset(9) (object 4 0, offset 9)");
  EXPECT_EQ(entries[2].object, (ObjectId{5, 0}));
}

// The callback runs only for a key not seen before, so a costly text is built once in 1000
// reports, though the count still rises each time.
TEST(Diagnostics, KeyedTextIsMadeOnlyOnce) {
  Diagnostics d;
  int made = 0;
  for (int i = 0; i < 1000; ++i) {
    d.add_keyed(Severity::kNote, "pdfglean", "missing 32", [&] {
      ++made;
      return std::string("missing char 32 in a large map");
    });
  }
  EXPECT_EQ(made, 1);
  ASSERT_EQ(d.entries().size(), 1u);
  EXPECT_EQ(d.entries()[0].count, 1000u);
}

TEST(Diagnostics, TheListAndItsTextsAreCapped) {
  Diagnostics d;
  for (std::size_t i = 0; i < limits::kMaxDiagnostics + 5; ++i) {
    d.add(Severity::kWarning, "pdfglean", "damage " + std::to_string(i));
  }
  d.add(Severity::kWarning, "pdfglean", "damage 0");  // kept ones still count their repeats
  EXPECT_EQ(d.entries().size(), limits::kMaxDiagnostics);
  EXPECT_EQ(d.entries()[0].count, 2u);
  EXPECT_EQ(d.omitted(), 5u);

  Diagnostics long_text;
  // The limit falls between the two bytes of the first é. That character is dropped whole, so the
  // kept text stays valid UTF-8, and the ellipsis comes on top of the limit.
  std::string text(limits::kMaxDiagnosticText - 1, 'x');
  text += "\u00e9\u00e9";  // a two-byte character straddles the cut
  long_text.add(Severity::kNote, "pdfglean", text);
  std::string kept = long_text.entries()[0].text;
  EXPECT_EQ(kept, std::string(limits::kMaxDiagnosticText - 1, 'x') + "\u2026");
}

// Absorbing does not add counts: the warning seen twice by the second list leaves the first list's
// count at 1.
TEST(Diagnostics, AbsorbAddsOnlyWhatIsNew) {
  Diagnostics first, second;
  first.add(Severity::kWarning, "pdfweave::object", "incorrect header check", ObjectId{7, 0});
  second.add(Severity::kWarning, "pdfweave::object", "incorrect header check", ObjectId{7, 0});
  second.add(Severity::kWarning, "pdfweave::object", "incorrect header check", ObjectId{7, 0});
  second.add(Severity::kNote, "pdfglean", "No state to pop");
  first.absorb(second);
  auto entries = first.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].count, 1u);  // the same damage seen by a second reader
  EXPECT_EQ(entries[1].text, "No state to pop");
}

}  // namespace
}  // namespace pdfweave::diagnostics
