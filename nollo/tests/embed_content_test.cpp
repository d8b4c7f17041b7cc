// The embed action over a catalogue and vector table of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nollo/ingest/actions.hpp"
#include "nollo/logging.hpp"
#include "nollo/tests/retrieval_fixture.hpp"
#include "platform/testing/log_capture.hpp"

namespace nollo::ingest {
namespace {

using ::testing::HasSubstr;

// Adds to the retrieval fixture what the action needs: a source for the embedding service, a way
// to queue chunks, and a run with its output captured.
class EmbedContentTest : public testing::RetrievalTest {
 protected:
  // The action gets a function that builds the service, not the service itself, so a test can make
  // the building fail. The lambda holds this and must not outlive the test.
  SemanticSource source() {
    return [this]() -> Result<semantic::semantic::Semantic> { return semantic(); };
  }

  // Runs the action; returns its result and what it printed on standard output.
  std::pair<nodrin::Result<nodrin::ValueMap>, std::string> run() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Both streams are captured around the action. Standard error is thrown away, and standard
    // output is returned for the tests that read the progress lines.
    auto result = embed_content(pool(), source(), {});
    (void)::testing::internal::GetCapturedStderr();
    return {std::move(result), ::testing::internal::GetCapturedStdout()};
  }

  // Source ids go round 1000 to 1006, so neighbouring rows differ and a mix-up would show. The
  // count starts at 0 on each call, so a second call adds the same texts again under new ids.
  std::vector<std::int64_t> add_chunks(int count) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i)
      ids.push_back(add_content(fmt::format("chunk {} of the document", i), 1000 + i % 7));
    return ids;
  }

  static std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search goes on one character after each match, so overlapping matches count as well.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

TEST_F(EmbedContentTest, EmbedsEveryWaitingChunkInSlicesOf250) {
  // 600 chunks make slices of 250, 250 and 100, hence the three batch lines below.
  const auto ids = add_chunks(600);
  // The log capture is one shared instance, so it is emptied before the run to keep earlier
  // messages out of the counts.
  auto& log = platform::testing::LogCapture::instance();
  (void)log.take();
  auto [result, printed] = run();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_TRUE(result->empty());
  EXPECT_THAT(printed, HasSubstr("Chunk size: 250\n"));
  EXPECT_EQ(count_of(printed, "Embedding batch done in: "), 3u);
  EXPECT_EQ(count_of(printed, "threads: "), 3u);  // one model call per slice
  // The fetched texts only at debug level, under the target of the user's text.
  EXPECT_EQ(printed.find("of the document"), std::string::npos) << printed;
  const auto texts = log.take_messages(logging::kDocumentTextTarget, platform::log::Level::kDebug);
  ASSERT_EQ(texts.size(), 600u);
  EXPECT_EQ(texts[0], fmt::format("Chunk {} to embed: \"chunk 0 of the document\"", ids[0]));
  const auto rows = table_rows();
  ASSERT_EQ(rows.size(), 600u);
  // Rows come in the order the chunks were added, and the source id is worked out as in
  // add_chunks: row 599 has 599 % 7 = 4 and so 1004.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, ids[i]);
    EXPECT_EQ(rows[i].source_id, 1000 + static_cast<std::int64_t>(i % 7));
    EXPECT_EQ(rows[i].vector.size(), 384u);
  }
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content WHERE status = 'ContentEmbedded'"), 600);
  // A second run finds nothing waiting.
  auto [again, printed_again] = run();
  ASSERT_TRUE(again.has_value());
  // The printed size is the smaller of 250 and the number waiting, so here it is 0.
  EXPECT_THAT(printed_again, HasSubstr("Chunk size: 0\n"));
  EXPECT_EQ(table_rows().size(), 600u);
}

TEST_F(EmbedContentTest, FewChunksMakeOneSliceOfTheirNumber) {
  add_chunks(40);
  // Has its final status already, so it is neither counted nor embedded: 40 and not 41 in the size
  // and in the table.
  add_content("already embedded", 1, "ContentEmbedded");
  auto [result, printed] = run();
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(printed, HasSubstr("Chunk size: 40\n"));
  EXPECT_EQ(count_of(printed, "Embedding batch done in: "), 1u);
  EXPECT_EQ(table_rows().size(), 40u);
}

TEST_F(EmbedContentTest, AnOverLongChunkIsEmbeddedFromItsFirstTokensAndTheRunGoesOn) {
  add_chunks(260);
  std::string long_text = "a";
  // Comes after 260 others and so falls in the second slice. One chunk over the limit must not
  // cost the rest of its slice: all 260 + 1 + 250 = 511 are stored.
  for (int i = 0; i < 2000; ++i) long_text += " a";
  const std::int64_t long_id = add_content(long_text);  // more tokens than the context holds
  add_chunks(250);
  auto [result, printed] = run();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(table_rows().size(), 511u);
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content WHERE status = 'ContentEmbedded'"), 511);
  EXPECT_EQ(scalar(fmt::format("SELECT count(*) AS n FROM content WHERE id = {} AND status = "
                               "'ContentEmbedded'",
                               long_id)),
            1);
}

TEST_F(EmbedContentTest, ASliceThatStillFailsMarksItsOwnChunksAndTheRunGoesOn) {
  auto& log = platform::testing::LogCapture::instance();
  (void)log.take();
  add_chunks(260);
  const std::int64_t bad = add_content("bad text");  // in the second slice
  // The byte FF never occurs in UTF-8, and a cast from a blob puts it into the text column
  // unchanged. That makes the tokenizer fail on this row.
  exec(fmt::format("UPDATE content SET text = CAST(X'626164ff' AS TEXT) WHERE id = {}", bad));
  add_chunks(250);
  auto [result, printed] = run();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  // Slices one and three are stored; the second's chunks stay findable, marked failed.
  EXPECT_EQ(table_rows().size(), 261u);
  // The bad row has id 261, in the slice of ids 251 to 500. The whole slice is marked, not just
  // the one row, which leaves 250 + 11 = 261 of the 511 embedded.
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content WHERE status = 'ContentEmbedded'"), 261);
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content WHERE status = 'EmbeddingFailed'"), 250);
  EXPECT_EQ(scalar("SELECT min(id) AS n FROM content WHERE status = 'EmbeddingFailed'"), 251);
  // No chunk may keep the waiting status, or every later run would take the failing slice again.
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content WHERE status = 'InitialWrite'"), 0);
  const auto warnings = log.take_messages("Could not embed");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("the 250 chunks of ids 251 to 500"));
  EXPECT_THAT(warnings[0], HasSubstr("Failed to tokenize line"));
  // A later run does not take them again.
  auto [again, printed_again] = run();
  ASSERT_TRUE(again.has_value());
  EXPECT_THAT(printed_again, HasSubstr("Chunk size: 0\n"));
}

TEST_F(EmbedContentTest, ARunAfterALostStatusUpdateStoresNoDuplicates) {
  const auto ids = add_chunks(30);
  ASSERT_TRUE(run().first.has_value());
  // The status update of the slice was lost (the process died after the append).
  exec("UPDATE content SET status = 'InitialWrite'");
  // All 30 chunks are waiting again although their vectors are stored, so the second run must
  // leave one row for each id instead of appending another.
  ASSERT_TRUE(run().first.has_value());
  const auto rows = table_rows();
  ASSERT_EQ(rows.size(), 30u);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, ids[i]);
}

TEST_F(EmbedContentTest, AServiceThatCannotBeBuiltFailsTheRun) {
  add_chunks(1);
  ::testing::internal::CaptureStdout();
  // The error of the source has to come back as the result of the action, with its message
  // unchanged.
  auto result = embed_content(
      pool(),
      [] { return Result<semantic::semantic::Semantic>(std::unexpected(Error("no model here"))); },
      {});
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "no model here");
}

TEST(FormatElapsed, KeepsTheNumberReadable) {
  using std::chrono::nanoseconds;
  // The largest unit that gives at least 1 is used and trailing zeros are dropped: 845,200,000 ns
  // is 845.2ms, and two full seconds are "2s", not "2.000s". Zero falls to nanoseconds. The two
  // escaped bytes are the micro sign in UTF-8.
  const std::pair<std::int64_t, const char*> cases[] = {
      {1'234'000'000, "1.234s"}, {845'200'000, "845.2ms"},
      {12'000, "12\xC2\xB5s"},   {100, "100ns"},
      {2'000'000'000, "2s"},     {0, "0ns"}};
  for (const auto& [ns, text] : cases) EXPECT_EQ(format_elapsed(nanoseconds(ns)), text);
}

}  // namespace
}  // namespace nollo::ingest
